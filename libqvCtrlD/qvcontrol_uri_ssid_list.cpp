/*
 * Decodes the daemon's scan-result pages, joins them into one list and prints lists as JSON.
 * ssid_list_collect asks the caller's fetch function for a page, decodes it with
 * ssid_list_read_page and moves the entries into a table until the scan's total is reached.
 * ssid_list_to_json prints a single page and a collected list alike. The caller's list is written
 * on success only.
 */
#include "qvcontrol_uri_ssid_list.h"

#include <algorithm>

#include "qvByteOrder.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_peers.h"
#include "qvcontrol_http.h"
#include "qvcontrol_uri_common.h"
#include "qvcontrol_uri_network.h"

// 12 + 10 * 48 = 492. If these constants drifted apart, the last entry read by ssid_list_read_page
// could end beyond the page buffer.
static_assert(WIFI_SSID_LIST_ENTRIES + WIFI_SSID_LIST_PAGE_ENTRIES * WIFI_SSID_ENTRY_SIZE ==
                  WIFI_SSID_LIST_SIZE,
              "a page holds its header and ten entries");

SsidList ssid_list_read_page(const uint8_t* page) {
  SsidList list;
  list.index = page[WIFI_SSID_LIST_INDEX];
  list.total = qv_load_le16(page + WIFI_SSID_LIST_TOTAL);
  list.scan_id = static_cast<int32_t>(qv_load_le32(page + WIFI_SSID_LIST_SCAN_ID));
  // The count comes from the daemon; the cap keeps the loop inside the page, so a count of 12
  // reads 10 entries.
  const int count = std::min<int>(qv_load_le16(page + WIFI_SSID_LIST_COUNT), WIFI_SSID_LIST_PAGE_ENTRIES);
  for (int i = 0; i < count; ++i) {
    const uint8_t* entry = page + WIFI_SSID_LIST_ENTRIES + i * WIFI_SSID_ENTRY_SIZE;
    SsidEntry e;
    e.ssid = uri_get_text(entry + WIFI_SSID_ENTRY_SSID, WIFI_SSID_ENTRY_SSID_SIZE);
    e.auth_type = qv_load_le32(entry + WIFI_SSID_ENTRY_AUTH_TYPE);
    e.bars = entry[WIFI_SSID_ENTRY_BARS];
    list.entries.push_back(std::move(e));
  }
  return list;
}

// index is the next entry wanted. A scan of 23 entries in full pages is asked for at 0, 10 and 20
// and ends when index reaches 23. An empty page leaves index where it was but uses up a request,
// so the loop still ends.
int ssid_list_collect(const SsidPageFetch& fetch, SsidList* list) {
  std::vector<SsidEntry> table(SSID_LIST_TABLE);
  std::vector<uint8_t> page(WIFI_SSID_LIST_SIZE);
  bool haveScan = false;
  int32_t scanId = 0;
  int total = 0;
  int index = 0;  // never above total, so a request index fits its byte
  for (int request = 0; request < SSID_LIST_REQUESTS; ++request) {
    std::fill(page.begin(), page.end(), 0);
    if (fetch(static_cast<uint8_t>(index), page.data()) != 0) {
      // A peer that did not answer in its whole wait is not asked again:
      // each of the 50 requests would wait as long, with the host's control
      // lock held, and every other request of the phone behind it.
      if (!qvc_failure_text().empty()) {
        QV_KLOG(UTIL_LOG_ERROR, "SSID list given up after %d requests: %s", request + 1,
                qvc_failure_text().c_str());
        return QV_ERR;
      }
      continue;  // asked again for the same index
    }
    SsidList got = ssid_list_read_page(page.data());
    int position = index;
    if (!haveScan || got.scan_id != scanId) {
      if (haveScan) {
        QV_KLOG(UTIL_LOG_ERROR, "Scan %d replaced by scan %d, listing from the start",
                static_cast<int>(scanId), static_cast<int>(got.scan_id));
      }
      haveScan = true;
      scanId = got.scan_id;
      total = got.total;
      if (total > SSID_LIST_TABLE) {
        QV_KLOG(UTIL_LOG_ERROR, "Scan of %d entries cannot be listed", total);
        return QV_ERR;
      }
      // This page belongs to the middle of the new scan, so it is dropped and the walk restarts.
      // If index was already 0, the page is the new scan's first and is used.
      if (index != 0) {
        index = 0;
        continue;
      }
      position = 0;
    }
    // Entries beyond the total are ignored: at position 20 of 23, a page of 10 gives 3. This also
    // keeps the move inside the table.
    const int count = std::min<int>(static_cast<int>(got.entries.size()), total - position);
    std::move(got.entries.begin(), got.entries.begin() + count, table.begin() + position);
    index = position + count;
    // An empty scan ends here on its first page, with 0 equal to 0 and an empty list.
    if (index == total) {
      list->scan_id = scanId;
      list->total = static_cast<uint16_t>(total);
      list->index = 0;
      table.resize(static_cast<size_t>(total));
      list->entries = std::move(table);
      return QV_OK;
    }
  }
  QV_KLOG(UTIL_LOG_ERROR, "SSID list incomplete after %d requests", SSID_LIST_REQUESTS);
  return QV_ERR;
}

// The one-byte fields index and bars are cast to int, because a stream would print them as
// characters.
void ssid_list_to_json(std::ostream& out, const SsidList& list) {
  out << "\n{\"scan_id\":" << list.scan_id << ",\"total\":" << list.total
      << ",\"index\":" << static_cast<int>(list.index) << ",\"index_count\":" << list.entries.size()
      << ",\"ssid_array\":[";
  const char* separator = "";
  for (const SsidEntry& entry : list.entries) {
    out << separator << "{\"ssid\":\"";
    json_escape(out, entry.ssid.c_str());
    out << "\",\"auth_type\":" << entry.auth_type << ",\"bars\":" << static_cast<int>(entry.bars) << "}";
    separator = ",";
  }
  out << "]\n}\n";
}
