/*
 * Connects two directions of calls: athb_wire_needs fills the table through which the modules
 * reach the daemon, and the functions below it give the daemon its own names for list, hash and
 * mDNS operations. They hold no state and mainly adapt types, argument order and return values.
 */
#include "athbBridge.h"

#include "athCmds.h"
#include "athDriver.h"
#include "athDrvEvents.h"
#include "athEvents.h"
#include "athNeeds.h"
#include "athShellOps.h"
#include "athSta.h"
#include "athState.h"
#include "mdnsAdvert.h"
#include "netLists.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "qvCrypto.h"
#include "savedNetworks.h"

namespace {

// The table entry has an unsigned length and the event function takes an int, so the length is
// converted here.
void sendCi(uint8_t key, uint32_t len, const void* value) {
  ATsendCI_event(key, static_cast<int>(len), value);
}
void sendWa(uint8_t kind, const char* ssid) {
  ATsendWA_event(kind, ssid);
}
int startScan() {
  return start_scan();
}
void disableSta() {
  disable_sta_mode();
}
void startDhcpc() {
  start_dhcpc();
}

}  // namespace

// Sets only the entries named here; send_qvnet, run and sleep_ms keep what they held. An entry
// replaced before this call is overwritten, so substitutes have to be put in afterwards.
void athb_wire_needs() {
  AthNeeds& n = ath_needs();
  n.respond = ath_respond_to_qvmsg;
  n.send_ci = sendCi;
  n.send_wa = sendWa;
  n.start_scan = startScan;
  n.start_sta_mode = start_or_defer_sta_mode;
  n.stop_sta_mode = stop_sta_mode;
  n.disable_sta_mode = disableSta;
  n.start_timed_scan = start_timed_scan;
  n.stop_timed_scan = stop_timed_scan;
  n.start_dhcpc = startDhcpc;
  n.change_ap_freq = change_ap_freq;
  n.search_and_connect = search_and_connect_sta_mode;
  n.read_ap_rssi = read_ap_rssi;
}

void lists_init() {
  list_ssid_init();
}

void scan_list_empty() {
  scan_list_clear();
}

void client_list_empty() {
  show_list_clear();
}

athNet* scan_list_best_prefix(const char* prefix, const char* exclude) {
  return scan_list_find_best_prefix(prefix, exclude);
}

athNet* scan_list_next_by_hash(athNet* from, const uint8_t* hash) {
  return scan_list_find_hash(from, hash);
}

// The cast picks the overload for SavedEntry; with a plain void* this function would call itself
// without end.
void* save_list_next(void* entry) {
  return save_list_next(static_cast<const SavedEntry*>(entry));
}

// A null entry gives a null hash, so callers must test the result before comparing.
const uint8_t* save_list_hash(void* entry) {
  return entry != nullptr ? static_cast<SavedEntry*>(entry)->hash : nullptr;
}

int save_list_match(void* entry, const athNet* scan) {
  return save_list_make_attempt(&g_sta_net, static_cast<SavedEntry*>(entry), scan);
}

// The constant 0 carries no result of the insertion.
int save_list_add(const uint8_t* hash, const uint8_t* encrypted, uint8_t has_pass, uint8_t flags,
                  const char* ssid) {
  save_list_add_head(hash, encrypted, has_pass, flags, ssid);
  return 0;
}

// Reduces the result to two values: -7 becomes -1, and 0 or 5 becomes 0.
int save_list_send() {
  return save_list_store() < 0 ? -1 : 0;
}

void send_cz_event(int outcome, athNet* net) {
  ATsendCZ_event(static_cast<uint8_t>(outcome), net);
}

// The output comes first here but last in the function called; qv_crypto_encrypt below also swaps
// passphrase and SSID.
void qv_crypto_ssid_hash(uint8_t* out32, const char* ssid) {
  save_list_hash(ssid, out32);
}

void qv_crypto_encrypt(uint8_t* out64, const char* pass, const char* ssid) {
  save_list_encrypt(ssid, pass, out64);
}

void mdns_announce() {
  qvAth_mDNS_send();
}
