// LE scanning as central: every advertising report is folded into a list
// of at most 50 peers keyed by address (raw advertising data and scan
// response with the offsets of their interesting AD structures); the host
// reads a snapshot of it page by page. Reports come from the air: every
// length is bounded before use.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <vector>

#include "qvBtWire.h"

constexpr int SCAN_LIST_MAX = 50;
constexpr int SCAN_RAW_MAX = 31;
constexpr int SCAN_ANSWER_MAX_ENTRIES = 17;
constexpr uint16_t QV_PEER_ADV_UUID16 = 0xFB12;

struct ScanServiceData {
  uint8_t offset = 0;
  uint8_t length = 0;
};

struct ScanReconnect {
  uint32_t flag = 0;  // 0 none, 1 now, 2 after a delay
  uint32_t time = 0;
};

struct ScanList {
  uint8_t entries[SCAN_LIST_MAX][BT_SCAN_ENTRY] = {};
  ScanServiceData service[SCAN_LIST_MAX];
  ScanReconnect reconnect[SCAN_LIST_MAX];
  int count = 0;
  int write_index = 0;
  uint8_t snapshot[SCAN_LIST_MAX][BT_SCAN_ENTRY] = {};
  int snapshot_count = 0;
  uint8_t scan_id = 0;
  // The entries' data, taken by the stack's thread only when free (a busy
  // list skips a report's data, never waits on a reader).
  std::mutex lock;
  // The count, the write index, the addresses and the reconnection records:
  // held only for the few steps that read or change them. Whoever changes
  // an address or the count holds both, this one first.
  std::mutex index_lock;
  // Hooks: scanning for known peers (find-slaves), the identity-hash check,
  // the event to the role machine, the clock in seconds.
  std::function<bool()> find_slaves;
  std::function<bool(const uint8_t* hash)> my_identity;
  std::function<void(const uint8_t* addr, uint8_t type)> found;
  std::function<uint32_t()> now;
};

struct AdvReport {
  uint8_t report_type;  // 4: scan response
  uint8_t addr_type;
  uint8_t addr[6];
  int8_t rssi;
  const uint8_t* data;
  int length;
};

// Indexes the AD structures of one raw block stored in the entry.
void ble_parse_raw_scan(const uint8_t* data, int length, uint8_t* entry, ScanServiceData* sd, bool reset);
void proc_le_advertising_report(ScanList* sl, const AdvReport& r);
void btle_flush_scan_results(ScanList* sl);
// Interval and window both 0 stop scanning, else start it (the list
// flushed first; milliseconds). 0; -6 for an interval below the window; -8
// without a stack; -26 when the stack refuses.
constexpr int BTLE_SCAN_REFUSED = -26;
int btle_scan(ScanList* sl, unsigned stack_id, uint32_t interval, uint32_t window);
int btle_set_reconnect_flag(ScanList* sl, const uint8_t addr[6], bool now);
// The local name of a peer in the snapshot (the live list when no
// snapshot was taken); 0, or -1 when the peer is not there.
int btle_get_dev_name(ScanList* sl, const uint8_t addr[6], char* name, int size);
// The scan-list answer; 0, or -1 when the list is busy.
int btle_get_scan_list(ScanList* sl, int first_index, int count, std::vector<uint8_t>* answer);
