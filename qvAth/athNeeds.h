// What the Wi-Fi manager's loop, command table, access point and station
// code call of the daemon's other concerns: the station state machine, the
// network lists, the passphrase crypto, the network commands, suspend and
// chip set-up, the reply thread, the netlink receivers and mDNS. The bodies
// are in athbBridge.cpp and the libraries it joins.
#pragma once

#include <cstdint>

#include "ndTransfer.h"
#include "provisionPb.h"
#include "provisionTlv.h"

struct athNet;
struct nl_cb;
struct nl_sock;

// Station state machine.
void sm_post_event(int event);
void sta_sm_run();

// Radio start: 1 when up, 0 when the QCA9377 driver could not be loaded.
int init_wireless();
int start_scan();

// Network lists. Scan entries and saved entries are opaque handles.
void lists_init();
void scan_list_empty();
void client_list_empty();
// Scan entry whose 17-character BSSID text equals bssid, or null.
athNet* scan_list_find_bssid(const char* bssid);
// Strongest scan entry whose SSID begins with prefix and differs from
// exclude (first 32 characters); first met on equal signal; or null.
athNet* scan_list_best_prefix(const char* prefix, const char* exclude);
// Next scan entry after `from` (null: from the first) whose salted SSID
// hash equals hash[32], or null.
athNet* scan_list_next_by_hash(athNet* from, const uint8_t* hash);
int save_list_count();
// Saved entry after `entry` (null: the first), null after the last.
void* save_list_next(void* entry);
// The salted SSID hash of a saved entry (32 bytes).
const uint8_t* save_list_hash(void* entry);
// Decrypts the saved passphrase with the scan entry's SSID; on success copies
// the scan entry, the passphrase and the link into g_sta_net. 0 no match,
// 1 match, 2 match and the entry must be stored again.
int save_list_match(void* entry, const athNet* scan);
int save_list_add(const uint8_t* hash, const uint8_t* encrypted, uint8_t has_pass, uint8_t flags,
                  const char* ssid);
int save_list_send();
int save_list_validated(int outcome, athNet* net);
// The whole passphrase (up to 63 characters) of the network being joined.
const char* save_list_attempt_passphrase();
void send_cz_event(int outcome, athNet* net);

// Passphrase crypto.
void qv_crypto_ssid_hash(uint8_t* out32, const char* ssid);
void qv_crypto_encrypt(uint8_t* out64, const char* pass, const char* ssid);

// Command handlers of the table (message, length, capacity, row).
int ATsetWS(uint8_t* msg, int len, int cap, int row);
int ATsetMD(uint8_t* msg, int len, int cap, int row);
int ATsetWI(uint8_t* msg, int len, int cap, int row);
int ATrspRR(uint8_t* msg, int len, int cap, int row);
// The network handlers (ATsetND, TLC*, PRB*) are declared by the headers
// included above.

// Loop sources and per-tick duties.
int init_netlink(struct nl_cb** cb, struct nl_sock** sock);
void nl_ip_receive(int route_fd);
void check_wlan0_present();
// Descriptor of the driver recovery socket, -1 while it is not open.
int fw_recovery_fd();
void fw_recovery_receive(int fd);
void report_ap_signal();
void mdns_announce();
