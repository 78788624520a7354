/*
 * Keeps a fixed-size list of advertising devices, hands those worth connecting to the found hook,
 * and serves the list in pages. Each report is stored raw in its device's entry, and the parser
 * notes where name, UUIDs and other fields lie in it. Two locks are taken in a fixed order:
 * index_lock for slots and reconnect state, then lock for the entry bytes. Reports only try the
 * second, so a reader cannot stall the stack's thread. Pages come from a snapshot taken when the
 * first page is asked for.
 */
#include "scanList.h"

#include <cstdio>
#include <cstring>

#include "btstack.h"
#include "fwkAddrText.h"
#include "fwkDmsg.h"
#include "fwkErr.h"
#include "qvLog.h"

namespace {

// Where the advertising and scan response blocks start in an entry. They are 31 bytes apart, so
// SCAN_RAW_MAX must not exceed that, or clearing the first would damage the second.
constexpr int RAW_ADV = 20;
constexpr int RAW_RSP = 51;
constexpr int8_t FULL_LIST_MIN_RSSI = -80;

// Needs index_lock. That is enough to read the addresses, since they are changed only with both
// locks held.
int find(ScanList* sl, const uint8_t addr[6]) {
  for (int i = 0; i < sl->count; ++i)
    if (std::memcmp(sl->entries[i], addr, 6) == 0)
      return i;
  return -1;
}

// Stores a report's block in the entry and indexes it (lock held).
void store(ScanList* sl, int i, const AdvReport& r, bool reset) {
  uint8_t* e = sl->entries[i];
  int len = r.length > SCAN_RAW_MAX ? SCAN_RAW_MAX : r.length;
  int at = r.report_type == 4 ? RAW_RSP : RAW_ADV;
  // The whole block is cleared first, so a shorter report leaves no bytes of a longer earlier one.
  std::memset(e + at, 0, SCAN_RAW_MAX);
  std::memcpy(e + at, r.data, static_cast<size_t>(len));
  e[r.report_type == 4 ? 18 : 16] = static_cast<uint8_t>(at);
  e[r.report_type == 4 ? 19 : 17] = static_cast<uint8_t>(len);
  ble_parse_raw_scan(e + at, len, e, &sl->service[i], reset);
}

void found_new_scan(ScanList* sl, int i) {
  const uint8_t* e = sl->entries[i];
  const ScanServiceData& sd = sl->service[i];
  // More than 9 bytes are required so that the UUID, the flags and at least six bytes from offset
  // 4 are present. Entries without this UUID skip the flag tests and go straight to the hook.
  if (sd.length > 9 && sd.offset + sd.length <= BT_SCAN_ENTRY &&
      e[sd.offset] == static_cast<uint8_t>(QV_PEER_ADV_UUID16) &&
      e[sd.offset + 1] == static_cast<uint8_t>(QV_PEER_ADV_UUID16 >> 8)) {
    uint8_t flags = e[sd.offset + 2];
    // The order of the tests decides: flags 5 stops here, and flags 6 counts as pairing without a
    // look at the identity.
    if (flags & 1) {
      QV_DMSG(FWK_INFO, "%s: Device %s does not want to be connected.\n", __func__, addr_text(e).s);
      return;
    }
    if (flags & 4) {
      QV_DMSG(FWK_INFO, "%s: Device %s is in Pairing.\n", __func__, addr_text(e).s);
      // Flag 2 arms a later retry: a report arriving after the waiting time brings the device back
      // here.
      sl->reconnect[i] = {2, sl->now ? sl->now() : 0};
      return;
    }
    if (flags & 2) {
      if (!sl->my_identity || !sl->my_identity(e + sd.offset + 4)) {
        QV_DMSG(FWK_VERBOSE, "%s: Device %s is looking for other cameras.\n", __func__, addr_text(e).s);
        return;
      }
      QV_DMSG(FWK_INFO, "%s: Found a device %s with my identity hash.\n", __func__, addr_text(e).s);
    }
  }
  // Runs with index_lock held, so the hook must not call btle_set_reconnect_flag or
  // btle_flush_scan_results on this thread: the mutex is not recursive and would deadlock.
  if (sl->found)
    sl->found(e, e[6]);
}

}  // namespace

void ble_parse_raw_scan(const uint8_t* data, int length, uint8_t* entry, ScanServiceData* sd, bool reset) {
  if (reset) {
    std::memset(entry + 8, 0, 8);
    *sd = ScanServiceData();
  }
  // Remembered before parsing, so UUID lists indexed from an earlier report are kept and, for
  // example, a scan response does not replace those of the advertisement.
  bool had16 = entry[13] != 0;
  bool had128 = entry[11] != 0;
  uint8_t len16 = 0, len128 = 0;
  // Offsets are from the start of the entry: data lies inside it.
  int base = static_cast<int>(data - entry);
  int ix = 0;
  while (ix + 1 < length) {
    int n = data[ix];
    if (n == 0)
      break;
    // A field that claims more bytes than remain ends the parsing; the fields before it stay
    // indexed.
    if (ix + 1 + n > length) {
      QV_DMSG(FWK_ERR, "%s: Invalid BLE Adv/ScanResp frame. ix=%d, data_L=%d, buf_len=%d\n", __func__, ix, n,
              length);
      break;
    }
    uint8_t type = data[ix + 1];
    // n counts the type byte but not itself. With data at 20, a field at ix 3 with n 5 has its
    // contents at 25 and 4 bytes long, and the next field starts at ix 9.
    uint8_t off = static_cast<uint8_t>(base + ix + 2);
    uint8_t dlen = static_cast<uint8_t>(n - 1);
    switch (type) {
      case 0x16:
        *sd = {off, dlen};
        break;
      case 0xFF:
        entry[14] = off;
        entry[15] = dlen;
        break;
      case 0x08:
      case 0x09:
        entry[8] = off;
        entry[9] = dlen;
        break;
      case 0x02:
      case 0x03:
        if (!had16) {
          len16 = static_cast<uint8_t>(len16 + dlen);
          entry[12] = off;
          entry[13] = len16;
        }
        break;
      case 0x06:
      case 0x07:
        if (!had128) {
          len128 = static_cast<uint8_t>(len128 + dlen);
          entry[10] = off;
          entry[11] = len128;
        }
        break;
      default:
        break;
    }
    ix += n + 1;
  }
}

void proc_le_advertising_report(ScanList* sl, const AdvReport& r) {
  if (r.data == nullptr || r.length <= 0)
    return;
  std::lock_guard<std::mutex> ix(sl->index_lock);
  // The stack's thread never waits for a reader of the list: a report that
  // finds the list busy does not store its data; a known peer's
  // reconnection still goes ahead.
  std::unique_lock<std::mutex> l(sl->lock, std::try_to_lock);
  int i = find(sl, r.addr);
  if (i >= 0) {
    if (l.owns_lock())
      store(sl, i, r, false);
    ScanReconnect& rc = sl->reconnect[i];
    if (sl->find_slaves && sl->find_slaves() && rc.flag != 0) {
      uint32_t now = sl->now ? sl->now() : 0;
      // Flag 1 goes ahead at once, flag 2 only after the wait: a difference of 4 gives 4000 and
      // still waits, 5 gives 5000 and passes.
      if (rc.flag == 1 || (now - rc.time) * 1000 > 4000) {
        QV_DMSG(FWK_INFO, "%s: Sending for re-connection MAC address=%s, Type=%d\n", __func__,
                addr_text(r.addr).s, r.addr_type);
        // Cleared before the call, because found_new_scan may arm it again for a device that is in
        // pairing.
        rc.flag = 0;
        found_new_scan(sl, i);
      }
    }
    return;
  }
  // A full list gives up an old entry only for a signal of at least -80: -81 is dropped here.
  if (sl->count >= SCAN_LIST_MAX && r.rssi < FULL_LIST_MIN_RSSI)
    return;
  int w = sl->count >= SCAN_LIST_MAX ? sl->write_index : sl->count;
  if (w >= SCAN_LIST_MAX) {
    QV_DMSG(FWK_ERR, "%s: Error: w_scan_list_idx (%d) go over the size of BLE_NUM_SCAN_LIST_ENTRIES (%d)\n",
            __func__, w, SCAN_LIST_MAX);
    w = 0;
  }
  // The slot is not used up, as count and write_index are unchanged; the device's next report
  // tries again.
  if (!l.owns_lock()) {
    QV_DMSG(FWK_ERR,
            "%s: Error: setup new scan entry failed!!  num_scan_list_results=%d, w_scan_list_idx=%d\n",
            __func__, sl->count, w);
    return;
  }
  uint8_t* e = sl->entries[w];
  std::memset(e, 0, BT_SCAN_ENTRY);
  store(sl, w, r, true);
  e[6] = r.addr_type;
  e[7] = static_cast<uint8_t>(r.rssi);
  std::memcpy(e, r.addr, 6);
  sl->reconnect[w] = ScanReconnect();
  if (sl->count < SCAN_LIST_MAX)
    sl->count++;
  // Once the list is full this walks round it, so the oldest entry is overwritten first.
  sl->write_index = (w + 1) % SCAN_LIST_MAX;
  if (sl->find_slaves && sl->find_slaves())
    found_new_scan(sl, w);
}

// Waits for both locks, unlike the report path. The snapshot is left alone, so a reader part way
// through its pages can finish.
void btle_flush_scan_results(ScanList* sl) {
  std::lock_guard<std::mutex> ix(sl->index_lock);
  std::lock_guard<std::mutex> l(sl->lock);
  std::memset(sl->entries, 0, sizeof sl->entries);
  for (int i = 0; i < SCAN_LIST_MAX; ++i) {
    sl->service[i] = ScanServiceData();
    sl->reconnect[i] = ScanReconnect();
  }
  sl->count = 0;
  sl->write_index = 0;
}

int btle_scan(ScanList* sl, unsigned stack_id, uint32_t interval, uint32_t window) {
  if (interval < window) {
    QV_DMSG(FWK_ERR, "%s: Error: scan_interval(%u) < scan_window(%u).\n", __func__, interval, window);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  if (stack_id == 0)
    return FERNWICK_ERROR_INVALID_STACK_ID;
  // Both values 0 mean stop; the check above lets this through because 0 is not less than 0.
  if (interval == 0 && window == 0) {
    int ret = bts_le_scan_stop(stack_id);
    if (ret != 0) {
      QV_DMSG(FWK_ERR, "%s: Unable to stop scan: %d\n", __func__, ret);
      return BTLE_SCAN_REFUSED;
    }
    QV_DMSG(FWK_INFO, "%s: Scan stopped successfully.\n", __func__);
    return 0;
  }
  QV_DMSG(FWK_INFO, "%s: Scan start. scan_interval=%u, scan_window=%u\n", __func__, interval, window);
  // Flushed before the start, so that no result of the new scan is lost.
  btle_flush_scan_results(sl);
  int ret = bts_le_scan_start(stack_id, interval, window);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s: Unable to perform scan: %d\n", __func__, ret);
    return BTLE_SCAN_REFUSED;
  }
  QV_DMSG(FWK_VERBOSE, "%s: Scan started successfully.\n", __func__);
  return 0;
}

int btle_set_reconnect_flag(ScanList* sl, const uint8_t addr[6], bool now) {
  std::lock_guard<std::mutex> ix(sl->index_lock);
  int i = find(sl, addr);
  if (i < 0) {
    QV_DMSG(FWK_INFO, "%s: Did not find this mac address=%s\n", __func__, addr_text(addr).s);
    return -1;
  }
  // Only arms the flag; the connection attempt comes with the next report from this address while
  // slaves are being sought.
  sl->reconnect[i] = {now ? 1u : 2u, sl->now ? sl->now() : 0};
  QV_DMSG(FWK_INFO, "%s: Set re-connect flag:%u retry:%d for mac address=%s\n", __func__,
          sl->reconnect[i].flag, now ? 0 : 1, addr_text(addr).s);
  return 0;
}

int btle_get_scan_list(ScanList* sl, int first_index, int count, std::vector<uint8_t>* answer) {
  if (first_index < 0 || count < 0)
    return -1;
  // Asking from index 0 takes a new snapshot. Later pages read the same one, so entries do not
  // shift between pages.
  if (first_index == 0) {
    sl->scan_id++;
    std::unique_lock<std::mutex> l(sl->lock, std::try_to_lock);
    if (!l.owns_lock())
      return -1;
    sl->snapshot_count = sl->count > SCAN_LIST_MAX ? SCAN_LIST_MAX : sl->count;
    std::memcpy(sl->snapshot, sl->entries, sizeof sl->snapshot);
  }
  // With 10 entries, index 8 and count 5 give 2, and index 12 gives 0, which is an answer with
  // just the header.
  int n = first_index + count < sl->snapshot_count ? count
          : first_index < sl->snapshot_count       ? sl->snapshot_count - first_index
                                                   : 0;
  if (n > SCAN_ANSWER_MAX_ENTRIES) {
    QV_DMSG(FWK_INFO, "%s: Scan List Response Buffer is limited to %d entries. Original number=%d\n",
            __func__, SCAN_ANSWER_MAX_ENTRIES, n);
    n = SCAN_ANSWER_MAX_ENTRIES;
  }
  answer->assign(4, 0);
  (*answer)[0] = sl->scan_id;
  (*answer)[1] = static_cast<uint8_t>(sl->snapshot_count);
  (*answer)[2] = static_cast<uint8_t>(first_index);
  (*answer)[3] = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i)
    answer->insert(answer->end(), sl->snapshot[first_index + i],
                   sl->snapshot[first_index + i] + BT_SCAN_ENTRY);
  QV_DMSG(FWK_INFO,
          "%s: scanlist: scan_id=%d, total_num_entries=%d, first_idx=%d, num_entries=%d, list_size=%d\n",
          __func__, sl->scan_id, sl->snapshot_count, first_index, n, static_cast<int>(answer->size()));
  return 0;
}

int btle_get_dev_name(ScanList* sl, const uint8_t addr[6], char* name, int size) {
  if (name == nullptr || size <= 0)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  std::unique_lock<std::mutex> l(sl->lock, std::try_to_lock);
  if (!l.owns_lock())
    return -1;
  // Once a snapshot holds entries the name is looked up there, so that it fits the list the reader
  // was given.
  bool snap = sl->snapshot_count > 0;
  int n = snap ? sl->snapshot_count : sl->count;
  for (int i = 0; i < n && i < SCAN_LIST_MAX; ++i) {
    const uint8_t* e = snap ? sl->snapshot[i] : sl->entries[i];
    if (std::memcmp(e, addr, 6) != 0)
      continue;
    int off = e[8], len = e[9];
    // No name, or one that would run past the entry, gives an empty string and still returns 0.
    if (off == 0 || off + len > BT_SCAN_ENTRY)
      len = 0;
    // Leaves room for the NUL: 12 bytes into a size of 8 copies 7.
    int k = len < size - 1 ? len : size - 1;
    std::memcpy(name, e + off, static_cast<size_t>(k));
    name[k] = 0;
    return 0;
  }
  return -1;
}
