// The bond store: one JSON document (normally "/tmp/fuse_b/fernwick.json")
// with the camera's LE root keys, up to 25 LE bonds as a ring, the
// auto-connect setting and up to 10 classic bonds, plus a backup copy at the
// path with ".bak" appended. Every change is a transaction: check the file,
// copy it to the backup, mark it invalid, rewrite it valid with a CRC-16 of
// its printed text. A damaged or missing file is recovered from the backup
// at start; only then is a fresh document (without bonds or keys) written.
//
// Files are written whole (temporary file, fsync, rename) with mode 0600:
// they hold keys. No key ever reaches a log line. Changes are serialised by
// a lock of this module; every function returns 0 or a code below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fwkErr.h"

constexpr int BOND_ERR_BTC_LIST = -13;
constexpr int FERNWICK_ERROR_NO_RECOVER_FILE = -100;
constexpr int BOND_ERR_BACKUP_INVALID = -101;
constexpr int BOND_ERR_NO_FILE = -102;
constexpr int BOND_ERR_INVALID = -103;
constexpr int BOND_ERR_IO = -108;
constexpr int BOND_ERR_VERSION = -111;
constexpr int BOND_ERR_CRC = -112;

constexpr int BOND_MAX_LE = 25;
constexpr int BOND_MAX_BTC = 10;
constexpr int BOND_READ_MAX = 9215;
constexpr int BOND_VERSION = 2;
constexpr uint32_t BOND_ATTRIB_EMPTY = 0xAD;
constexpr int BOND_NAME_LEN = 30;

struct BtleServerData {
  uint8_t val = 0;
  uint8_t ver = 0;
  uint8_t bond = 0;
  uint8_t oldy = 0;
  uint8_t auto_conn = 1;
  uint8_t ir[16] = {};
  uint8_t er[16] = {};
};

// One LE bond. dev_name is not necessarily NUL-terminated.
struct BtleClient {
  uint8_t addr[6] = {};  // least significant byte first
  uint8_t priv = 0;      // 1: random address
  uint32_t attrib = 0;
  uint8_t ltk[16] = {};
  uint8_t rand[8] = {};
  uint8_t ediv[2] = {};  // low byte first
  uint8_t csrk[16] = {};
  uint8_t irk[16] = {};
  char dev_name[BOND_NAME_LEN] = {};
};

// One classic bond.
struct BtcBond {
  uint8_t addr[6] = {};
  char dev_name[BOND_NAME_LEN] = {};
  uint8_t link_key[16] = {};
  int32_t hf_rfcomm = 0;
  uint32_t profiles = 0;
};

// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection).
uint16_t bond_crc16(const uint8_t* data, size_t len);

int btle_server_init(const char* path, BtleServerData* data);
int get_server_data(const char* path, BtleServerData* data, bool no_write);
int file_valid(const char* path);
int file_copy(const char* dst, const char* src);
int file_invalidate(const char* path);
int file_init(const char* path);
int file_recover(const char* path, BtleServerData* data);
// Stores the root keys of data and makes the document valid.
int btle_server_skav(const char* path, const BtleServerData* data);
// Logs the header fields (never the keys).
void btle_server_dump(const BtleServerData* data);
// Slot index (0 to 24) of "wl".
int btle_server_get_client(const char* path, BtleClient* client, int index);
// The used slots, oldest first ("bond" slots from "oldy", wrapping at 25).
int btle_server_load_all_clients(const char* path, std::vector<BtleClient>* clients);
// Rewrites "wl" from the soft white list (oldest first, at most 25 taken).
int btle_server_update_all_clients(const char* path, const std::vector<BtleClient>& clients);
int btle_server_change_auto_conn(const char* path, int value);
int btc_server_remove_all_clients(const char* path);
int btc_server_add_all_clients(const char* path, const std::vector<BtcBond>& list);
// Appends the stored classic bonds to list; 0 with nothing loaded when the
// document has none.
int btc_server_load_whitelist(const char* path, std::vector<BtcBond>* list);
int btle_server_delete_json_file(const char* path);
int btle_server_zero_file(const char* path);
