/*
 * Turns the progress of Wi-Fi scans and connection attempts into messages, and decides what a use,
 * add or delete request does to the saved networks. A request first records its sender and
 * transport in g_prov. The ATsend functions for scan-complete and result events later read that
 * transport to choose between a plain TLV message and a protobuf payload wrapped in "PN".
 * prov_connect and prov_delete change the save list and return what the caller should answer. Each
 * message leaves through ath_send_msg.
 */
#include "provisionEvents.h"

#include <cstring>

#include "athState.h"
#include "networkManagement/EnumProvisioning.pb-c.h"
#include "networkManagement/EnumScanning.pb-c.h"
#include "networkManagement/NotifProvisioningState.pb-c.h"
#include "networkManagement/NotifStartScanning.pb-c.h"
#include "opState.h"
#include "provisionNeeds.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "savedNetworks.h"

namespace {

constexpr uint8_t kFeatureNetwork = 2;
constexpr uint8_t kNotifStartScan = 11;
constexpr uint8_t kNotifProvisState = 12;

ProvisionState g_prov;

bool logOn() {
  return qvDebugOnTopic(32, ATH_DBG_NET);
}

// The field must hold PROV_REQUESTER_MAX + 1 bytes. strncpy leaves a name of 23 or more characters
// unterminated, so the last byte is set by hand.
void copyName(char* field, const char* name) {
  std::strncpy(field, name, PROV_REQUESTER_MAX);
  field[PROV_REQUESTER_MAX] = '\0';
}

// The packed protobuf travels in TLV_RSPARG, and the two context bytes, feature and command,
// identify which message it is. The arg bytes go separately as the command argument.
void sendPn(const uint8_t* packed, int len, uint8_t command, const void* arg, int arglen, const char* to) {
  uint8_t context[2] = {kFeatureNetwork, command};
  AthElem extra[] = {{TLV_CONTEXT, context, 2}, {TLV_RSPARG, packed, len}};
  ath_send_msg("PN", CAT_WIFI_CMD, arg, arglen, extra, 2, to);
}

}  // namespace

ProvisionState& prov_state() {
  return g_prov;
}

// Assigning a fresh struct zeroes both scan identifiers and the pending mark and selects PROV_TLV,
// which is 0. The names must be copied afterwards or they would be wiped too.
void prov_state_reset() {
  g_prov = ProvisionState{};
  copyName(g_prov.tlv_requester, QVMBOXtoQVNET);
  copyName(g_prov.pb_requester, QVMBOXtoBLE);
}

namespace {
// The start values hold from the first use on.
struct ProvInit {
  // Runs during static initialization, after g_prov because that is defined earlier in the same
  // file. Events sent before a request has named its sender therefore still have a destination.
  ProvInit() { prov_state_reset(); }
} g_provInit;
}  // namespace

// The name is checked completely before the field is touched, so a refusal keeps the previous
// requester. Only a bad length is logged; a missing element is refused silently.
bool prov_take_requester(char* field, const uint8_t* msg) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_SRC, 1, PROV_REQUESTER_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (in[0].state == TLV_SLOT_MISSING) {
    return false;
  }
  int n = in[0].len;
  if (in[0].state == TLV_SLOT_BADLEN) {
    QV_DMSG(8, "requester name of %d characters refused\n", n);
    return false;
  }
  const uint8_t* v = in[0].value;
  // A zero byte inside the value would make the stored string shorter than its stated length, so
  // such a name is refused.
  if (std::memchr(v, 0, static_cast<size_t>(n)) != nullptr) {
    return false;
  }
  std::memcpy(field, v, static_cast<size_t>(n));
  field[n] = '\0';
  return true;
}

// The transport changes only after its requester name was accepted, so a refused request cannot
// redirect later events to the other transport.
bool prov_take_transport(ProvTransport transport, const uint8_t* msg) {
  char* field = transport == PROV_PROTOBUF ? g_prov.pb_requester : g_prov.tlv_requester;
  if (!prov_take_requester(field, msg)) {
    return false;
  }
  g_prov.transport = transport;
  return true;
}

// The policy admits an empty argument, so the caller must check *len before reading a byte. *len
// is written only on success.
const uint8_t* prov_required_arg(const uint8_t* msg, int* len) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0))) {
    return nullptr;
  }
  *len = in[0].len;
  return in[0].value;
}

// Checks presence only: an empty name passes here, though prov_take_requester refuses it.
bool prov_has_source(const uint8_t* msg) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_SRC, 0, TLV_NAME_MAX}};
  const qvTlvRead in(msg, kPolicy);
  return SNTLV_REQUIRE(in.slot, sntlv_row(0));
}

bool prov_config_allowed(const uint8_t* msg, bool* allowed) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CFG_ALLOWED, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  // The policy lets an empty element through, so the length test has to come before value[0] is
  // read. Any nonzero byte counts as allowed.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(0)) || !QV_CHECK(in[0].len >= 1)) {
    return false;
  }
  *allowed = in[0].value[0] != 0;
  return true;
}

uint8_t get_requested_scan_id() {
  return g_prov.requested_scan_id;
}

// prov_request_scan counts on from this value and PRBsendNS_event reports it, so it must be set
// before the scan-complete event goes out.
void set_scan_id(uint8_t id) {
  g_prov.current_scan_id = id;
}

int prov_visible_count() {
  // Held for the whole walk, because a rebuild on the reply thread could otherwise remove the
  // entry the loop is standing on.
  ListLock lock(list_ssid_mutex());
  int n = 0;
  for (const NetEntry* e = show_list_next(nullptr); e != nullptr; e = show_list_next(e)) {
    if (!net_entry_hidden(e)) {
      ++n;
    }
  }
  return n;
}

// States without a case of their own, such as OP_STARTED, become PROVISIONING_UNKNOWN.
// OP_COMPLETE_OK maps to a new access point here; the "old" form is set only by prov_connect when
// it promotes a saved network.
int prov_provisioning_state(uint8_t op_state) {
  switch (op_state) {
    case OP_ABORTED:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_CANCELLED_BY_USER;
    case OP_COMPLETE_OK:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_SUCCESS_NEW_AP;
    case OP_UNSUPPORTED_TYPE:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ERROR_UNSUPPORTED_TYPE;
    case OP_FAILED_ASSOC:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ERROR_FAILED_TO_ASSOCIATE;
    case OP_BAD_PASSWORD:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ERROR_PASSWORD_AUTH;
    default:
      return NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_UNKNOWN;
  }
}

// The TLV form carries just the state byte, without the scan identifier or the counts that the
// protobuf form adds.
void TLCsendNS_event() {
  uint8_t arg = OP_COMPLETE_OK;
  ath_send_msg("NS", CAT_WIFI_CMD, &arg, 1, nullptr, 0, g_prov.tlv_requester);
}

void PRBsendNS_event() {
  int count = prov_visible_count();
  int saved = save_list_count();
  if (logOn()) {
    qvDebugTag("", "PB /nw/ Scan Complete Event. id=%d, ssid_found=%d, configured=%d\n",
               g_prov.current_scan_id, count, saved);
  }
  NetworkManagement__NotifStartScanning n = NETWORK_MANAGEMENT__NOTIF_START_SCANNING__INIT;
  n.scanning_state = NETWORK_MANAGEMENT__ENUM_SCANNING__SCANNING_SUCCESS;
  // protobuf-c packs an optional scalar only when its has_ flag is set; without these flags the
  // identifier and the entry count would be left out.
  n.has_scan_id = 1;
  n.scan_id = g_prov.current_scan_id;
  n.has_total_entries = 1;
  n.total_entries = count;
  n.total_configured_ssid = saved;
  uint8_t packed[64];
  // The pack call does not check the buffer's size, so the size is measured first. A message over
  // 64 bytes is dropped.
  if (network_management__notif_start_scanning__get_packed_size(&n) > sizeof packed) {
    return;
  }
  int len = static_cast<int>(network_management__notif_start_scanning__pack(&n, packed));
  static const char kArg[3] = {'N', 'S', '\0'};
  // sizeof counts the terminator, so the command argument is three bytes long.
  sendPn(packed, len, kNotifStartScan, kArg, sizeof kArg, g_prov.pb_requester);
}

void ATsendNS_event() {
  if (g_prov.transport == PROV_PROTOBUF) {
    PRBsendNS_event();
  } else {
    TLCsendNS_event();
  }
}

void TLCsendCZ_event(uint8_t op_state, const NetEntry* entry) {
  if (!QV_CHECK(op_state < OP_MAX)) {
    return;
  }
  if (logOn()) {
    qvDebugTag(QVMBOXtoWIF, "CZ /nw/ Network Result. %s\n", op_state_name(op_state));
  }
  // The entry goes as it was tried, its passphrase too: the network
  // manager hands it on to the real-time side unchanged.
  uint8_t arg[1 + NET_ENTRY_SIZE];
  // The state takes byte 0 and the entry starts at offset 1, giving 97 bytes in all.
  arg[0] = op_state;
  net_entry_pack(entry, arg + 1);
  ath_send_msg("CZ", CAT_WIFI_CMD, arg, sizeof arg, nullptr, 0, QVMBOXtoWIF);
}

// Goes to the fixed QVMBOXtoBLE mailbox, not to the recorded pb_requester that the scan event
// uses. The command argument holds the raw operation state, while the packed message holds its
// translation.
void PRBsendCZ_event(uint8_t op_state) {
  if (!QV_CHECK(op_state < OP_MAX)) {
    return;
  }
  NetworkManagement__NotifProvisioningState n = NETWORK_MANAGEMENT__NOTIF_PROVISIONING_STATE__INIT;
  n.provisioning_state = static_cast<NetworkManagement__EnumProvisioning>(prov_provisioning_state(op_state));
  uint8_t packed[16];
  int len = static_cast<int>(network_management__notif_provisioning_state__pack(&n, packed));
  if (logOn()) {
    qvDebugTag(QVMBOXtoBLE, "CZ /nw/ protobuf Network Result. %s\n", op_state_name(op_state));
  }
  sendPn(packed, len, kNotifProvisState, &op_state, 1, QVMBOXtoBLE);
}

// The pending mark is cleared before anything is sent, so it is gone even when the TLV branch then
// refuses a null entry. The protobuf branch does not use the entry.
void ATsendCZ_event(uint8_t op_state, const NetEntry* entry) {
  g_prov.result_pending = 0;
  if (g_prov.transport == PROV_PROTOBUF) {
    PRBsendCZ_event(op_state);
    return;
  }
  if (!QV_CHECK(entry != nullptr)) {
    return;
  }
  TLCsendCZ_event(op_state, entry);
}

// Since ATsendCZ_event clears the mark, a second call for the same attempt sends nothing.
void ATsendCZ_event_pending(uint8_t op_state, const NetEntry* entry, bool flag) {
  if (flag && g_prov.result_pending != 0) {
    ATsendCZ_event(op_state, entry);
  }
}

// Ignores the recorded transport and requester: the destination is fixed.
void ATsendCY_event(uint8_t op_state) {
  if (logOn()) {
    qvDebugTag(QVMBOXtoQVNET, "CY /nw/ EULA Request\n");
  }
  ath_send_msg("CY", CAT_WIFI_CMD, &op_state, 1, nullptr, 0, QVMBOXtoQVNET);
}

uint8_t prov_request_scan() {
  // The identifier wraps in eight bits, so 255 is followed by 0. Two requests made before
  // set_scan_id runs share one identifier: with 4 current, both get 5.
  g_prov.requested_scan_id = static_cast<uint8_t>(g_prov.current_scan_id + 1);
  ath_needs().start_scan();
  set_scan_requested(1);
  return g_prov.requested_scan_id;
}

const char* prov_enc_flag(uint8_t flags) {
  // Unsupported needs both bits of 0x11. For example 0x13 masks to 0x11 and gives "x", 0x03 masks
  // to 0x01 and gives "Y", and 0x02 masks to 0 and gives "n".
  uint8_t k = flags & NET_KIND_UNSUPPORTED;
  return k == NET_KIND_UNSUPPORTED ? "x" : (k == NET_KIND_PSK ? "Y" : "n");
}

// The tests run in a fixed order: permission, salt, presence in the show list, promotion of a
// saved network, supported kind, then passphrase. The first that applies decides the outcome. When
// with_pass is set, pass must be a valid string, as its length is measured.
ConnectOutcome prov_connect(bool with_pass, bool allowed, const char* ssid, const char* pass) {
  using NM = NetworkManagement__EnumProvisioning;
  // These defaults describe a refusal. Later branches overwrite only what differs, so `now` stays
  // true except for a newly saved network.
  ConnectOutcome o = {OP_ABORTED, "in use",
                      "Open",     true,
                      IFMODES_NC, NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ABORTED_BY_SYSTEM};
  if (!allowed) {
    return o;
  }
  if (g_crypto_salt_flag == 0) {
    // Without the camera's identity nothing can be saved or found.
    o.text = "not ready";
    return o;
  }
  // The disassociation messages below name the network of the current attempt, not the requested
  // one.
  const char* attemptSsid = save_list_attempt()->ssid;
  uint8_t byte1 = 0;
  {
    ListLock lock(list_ssid_mutex());
    const NetEntry* shown = show_list_find_ssid(ssid);
    if (shown == nullptr) {
      ath_needs().send_wa(WA_NET_DISASSOC, attemptSsid);
      o.op_state = OP_FAILED_ASSOC;
      o.text = "not seen";
      o.pb_state = NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_NEVER_STARTED;
      return o;
    }
    // Copied out while the lock is held, since the entry may be removed once it is released. This
    // also keeps the lock from being held by this function during the one-second sleep below.
    byte1 = shown->enc;
  }
  uint8_t kind = byte1 & NET_KIND_UNSUPPORTED;
  o.enc_text = kind == NET_KIND_UNSUPPORTED ? "BadEncryption" : (kind == NET_KIND_PSK ? "Encrypted" : "Open");
  uint8_t hash[QV_DIGEST_SIZE];
  save_list_hash(ssid, hash);
  // Comes before the kind test, so a network that is already saved is promoted whatever its kind.
  // With a passphrase this step is skipped and the network is saved anew.
  if (!with_pass && save_list_promote(hash, ssid) != nullptr) {
    ath_needs().sleep_ms(1000);
    o.op_state = OP_COMPLETE_OK;
    o.text = "promoted";
    o.pb_state = NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_SUCCESS_OLD_AP;
    return o;
  }
  if (kind == NET_KIND_UNSUPPORTED) {
    ath_needs().send_wa(WA_NET_DISASSOC, attemptSsid);
    o.op_state = OP_UNSUPPORTED_TYPE;
    o.text = "not supported";
    o.pb_state = NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ERROR_UNSUPPORTED_TYPE;
    return o;
  }
  // With a passphrase only its length counts: seven characters give "short passwd", eight are
  // accepted. Without one, only an open network passes, and an encrypted one that is not saved
  // gives "need pw".
  bool saveNow = with_pass ? std::strlen(pass) >= 8 : kind == NET_KIND_OPEN;
  if (!saveNow) {
    ath_needs().send_wa(WA_NET_DISASSOC, attemptSsid);
    o.op_state = OP_BAD_PASSWORD;
    o.text = with_pass ? "short passwd" : "need pw";
    o.pb_state = NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_ERROR_PASSWORD_AUTH;
    return o;
  }
  uint8_t cipher[QV_CIPHER_LEN];
  save_list_encrypt(ssid, pass, cipher);
  // The new entry goes to the head, the most recently used place, and starts on probation with
  // both flags set (0xC0).
  save_list_add_head(hash, cipher, byte1, SAVE_FLAG_UNVALIDATED | SAVE_FLAG_REPORT, ssid);
  o.op_state = OP_COMPLETE_OK;
  o.text = with_pass ? "ok" : "new-open";
  // OP_COMPLETE_OK only says that the request was accepted. The connection is still to be tried,
  // so the result event must wait.
  o.now = false;
  o.ifmode = IFMODES_BOUNCE_UP;
  o.pb_state = static_cast<NM>(NETWORK_MANAGEMENT__ENUM_PROVISIONING__PROVISIONING_STARTED);
  return o;
}

uint8_t prov_delete(const char* ssid) {
  if (g_crypto_salt_flag == 0) {
    return IFMODES_NC;
  }
  uint8_t hash[QV_DIGEST_SIZE];
  save_list_hash(ssid, hash);
  save_list_remove(hash);
  size_t n = std::strlen(ssid);
  const char* attempt = save_list_attempt()->ssid;
  // The length test matters because strncmp over zero characters reports equality, so an empty
  // name would match whatever network is being tried.
  return n > 0 && std::strncmp(ssid, attempt, n) == 0 ? IFMODES_BOUNCE_IF : IFMODES_NC;
}
