// The saved-network document, the one-time import file, the attempt record
// and the validation of newly saved networks.
//
// The save list (netLists.h) is stored by the network manager as a JSON
// document sent in "ND" chunks (ndChunk.h):
//   {"random": 32 hex digits of the IV,
//    "List": [{"cnt": "1", "ssid": 64 hex digits of the salted hash,
//              "pass": 128 hex digits of the cipher, "type": kind}, ...]}
// in save-list order; all values are strings. Entries on probation (flag
// 0x80) are never written. The reader also accepts "flag" ("0x%02x") and
// "ssid_clear".
//
// A network saved by a provisioning command is on probation (0xC0) until
// its first outcome: association and EULA pass keep it, failure or EULA
// block remove it. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

#include "netLists.h"

constexpr const char* SAVE_IMPORT_FILE = "/tmp/fuse_b/ap_list.txt";
// Longest passphrase the station is configured with.
constexpr int ATTEMPT_PASS_MAX = 63;

// The attempt record, the network the station tries next, is the daemon's
// g_sta_net: the scan entry with the passphrase in its pass field (the
// first 32 characters, as the wire entry has room for) and, in saved, the
// saved entry it was built from (none for the remote control's network).
// The whole passphrase, up to 63 characters, is kept beside it for the
// station configuration.
athNet* save_list_attempt();
const char* save_list_attempt_passphrase();

// Builds the document and sends it to the network manager. Returns its
// length, or -1 when it could not be built.
int save_list_store();
// The document text as save_list_store sends it (caller frees with free()).
char* save_list_document();
// Replaces the save list by the document's entries and the IV by its
// "random". Entries with a missing or short field are skipped. A text that
// is not a JSON object leaves list and IV as they were: -1; else the
// number of entries loaded.
int save_list_load(const char* text);
// Reads the import file (lines "SSID, passphrase, kind"), appends its
// networks and deletes it. Returns the number imported, -1 without a file.
int save_list_import();
int save_list_import_from(const char* path);
// The lines of an open import file; returns the number imported.
int save_list_import_lines(FILE* f);
// Decrypts the saved passphrase with the scan entry's SSID and fills the
// attempt; 0 failed (attempt untouched), 1 decrypted, 2 decrypted after a
// repair of the cipher (the caller then stores the list).
int save_list_make_attempt(athNet* attempt, SavedEntry* saved, const NetEntry* scan);
// Applies a connection or EULA outcome to the attempt's saved entry; 1 when
// the caller must report the outcome.
int save_list_validated(int op_state, athNet* attempt);

// The salted hash and the cipher of a network, with their log lines.
void save_list_hash(const char* ssid, uint8_t hash[QV_DIGEST_SIZE]);
void save_list_encrypt(const char* ssid, const char* passphrase, uint8_t cipher[QV_CIPHER_LEN]);
