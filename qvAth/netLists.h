// The network lists (list_ssid): the scan list, the show list and the save
// list of Wi-Fi networks in one fixed pool of 100 nodes, and the signal
// level of the station link.
//
// - scan list ("SCANLIST"): one entry per SSID of the recent scans;
// - show list ("SHOWLIST"): what the phone is shown, rebuilt after each
//   requested scan: no hidden networks, the saved networks in range first
//   (save-list order), the others by falling signal;
// - save list ("SAVELIST"): the saved networks, most recently used first,
//   kept as a salted SSID hash and a passphrase cipher.
//
// Entries are handed out as pointers into the pool; a pointer stays valid
// until its entry is removed. The wpa_supplicant reply thread runs the scan
// pass and the show-list rebuild while the main thread runs the rest: every
// operation takes the lists' lock, and a caller that walks a list or keeps
// an entry across calls holds ListLock for the whole walk. No operation
// blocks or allocates.
#pragma once

#include <cstdint>
#include <mutex>

#include "athState.h"
#include "qvCrypto.h"

constexpr int LIST_POOL_SIZE = 100;
constexpr int SAVE_LIST_MAX = 50;
constexpr int NET_ENTRY_SIZE = 96;
constexpr int SSID_FIELD = 33;
constexpr int BSSID_FIELD = 18;

// Kinds of a network.
constexpr uint8_t NET_KIND_OPEN = 0;
constexpr uint8_t NET_KIND_PSK = 1;
constexpr uint8_t NET_KIND_UNSUPPORTED = 0x11;

// Show flags (network_management.EnumScanEntryFlags and bit 3).
constexpr uint8_t SCAN_FLAG_AUTHENTICATED = 0x01;
constexpr uint8_t SCAN_FLAG_CONFIGURED = 0x02;
constexpr uint8_t SCAN_FLAG_BEST_SSID = 0x04;
constexpr uint8_t SCAN_FLAG_ASSOCIATED = 0x08;
constexpr uint8_t SCAN_FLAG_UNSUPPORTED_TYPE = 0x10;

// Probation flags of a saved entry.
constexpr uint8_t SAVE_FLAG_UNVALIDATED = 0x80;
constexpr uint8_t SAVE_FLAG_REPORT = 0x40;

// Hidden networks are named "<NULL SSID> %d" by the scan reader.
constexpr const char* NULL_SSID_TAG = "<NULL SSID>";

// One network of the scan and show lists: the daemon's network record.
// Its first 96 bytes are a wire format (net_entry_pack): tag (size, 96),
// enc (kind; a show entry sent in an answer holds its show flags here),
// bars, ssid[33], pass[33] (the salted SSID hash in the scan list, zero in
// the show list, the passphrase in TLV arguments and in the attempt
// record), bssid[18], spare (age: scans since last seen), dbm (i32 LE),
// freq (i32 LE). The show flags and hash of a show entry are kept beside it.
using NetEntry = athNet;

struct SavedEntry {
  uint8_t kind;
  uint8_t flags;
  uint8_t hash[QV_DIGEST_SIZE];
  uint8_t cipher[QV_CIPHER_LEN];
  char ssid[SSID_FIELD];  // plain SSID, empty until known
};

// The salted hash of a scan entry (its pass field).
inline const uint8_t* net_entry_hash(const NetEntry* e) {
  return reinterpret_cast<const uint8_t*>(e->pass);
}

// The 96 wire bytes of an entry and back (unpack terminates the texts).
void net_entry_pack(const NetEntry* e, uint8_t out[NET_ENTRY_SIZE]);
void net_entry_unpack(const uint8_t in[NET_ENTRY_SIZE], NetEntry* e);
// The passphrase field (offset 36): at most 32 characters, terminated.
void net_entry_passphrase(const NetEntry* e, char out[SSID_FIELD]);
// True when the SSID names a hidden network.
bool net_entry_hidden(const NetEntry* e);
// Bars 0-3 of a signal in dBm.
uint8_t signal_bars(int32_t dbm);

// The lists' lock (recursive: operations take it too).
std::recursive_mutex& list_ssid_mutex();
using ListLock = std::lock_guard<std::recursive_mutex>;

void list_ssid_init();
uint16_t list_free_count();

// Scan list.
int scan_list_add(const char* ssid, const char* bssid, uint8_t kind, int32_t freq, int32_t signal,
                  const char* flags);
void scan_list_age();
void scan_list_clear_by_age();
void scan_list_clear();
NetEntry* scan_list_find_hash(const NetEntry* after, const uint8_t* hash);
NetEntry* scan_list_find_bssid(const char* bssid);
NetEntry* scan_list_find_best_prefix(const char* prefix, const char* exclude);
NetEntry* scan_list_next(const NetEntry* e);
uint16_t scan_list_count();

// Show list.
// Show flags of a show entry.
uint8_t show_list_flags(const NetEntry* e);
void show_list_rebuild();
void show_list_clear();
void show_list_add(const char* ssid, const char* bssid, uint8_t kind, int32_t freq, int32_t signal,
                   const uint8_t* hash);
void show_list_mark_configured();
void show_list_mark_connected(bool on, const char* ssid);
NetEntry* show_list_find_ssid(const char* ssid);
NetEntry* show_list_next(const NetEntry* e);
uint16_t show_list_count();

// Save list.
void save_list_add_head(const uint8_t* hash, const uint8_t* cipher, uint8_t kind, uint8_t flags,
                        const char* ssid);
void save_list_add_tail(const uint8_t* hash, const uint8_t* cipher, uint8_t kind, uint8_t flags,
                        const char* ssid);
void save_list_remove(const uint8_t* hash);
SavedEntry* save_list_promote(const uint8_t* hash, const char* ssid);
SavedEntry* save_list_find(const uint8_t* hash);
void save_list_clear();
SavedEntry* save_list_next(const SavedEntry* e);
int save_list_count();

// Link signal level.
void set_signal_thresholds(int t1, int t2, int t3, int t4);
uint8_t signal_average(int sample);
int signal_level(uint8_t average, int previous);
// Thresholds back to 8, 10, 23, 30 and the samples to 0.
void signal_reset();
