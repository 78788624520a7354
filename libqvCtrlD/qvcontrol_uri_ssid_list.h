// The scan-result list of "command/wireless/ssid/list": pages of the control
// daemon read and checked, the whole list collected page by page within a
// bound of requests, and its JSON. The page source is a parameter, so tests
// drive the walk without a daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

struct SsidEntry {
  std::string ssid;  // as the Wi-Fi manager reported it (radio input)
  uint32_t auth_type = 0;
  uint8_t bars = 0;
};

// One page, or the whole list (index 0, every entry).
struct SsidList {
  int32_t scan_id = 0;
  uint16_t total = 0;
  uint8_t index = 0;
  std::vector<SsidEntry> entries;
};

// Reads a page of WIFI_SSID_LIST_SIZE bytes; a count above the page's room
// reads the entries it has room for.
SsidList ssid_list_read_page(const uint8_t* page);

// Fills page (WIFI_SSID_LIST_SIZE bytes, zeroed by the caller) with the page
// at index; returns the daemon's result.
using SsidPageFetch = std::function<int(uint8_t index, uint8_t* page)>;

constexpr int SSID_LIST_REQUESTS = 50;
// Entries the collected list holds.
constexpr int SSID_LIST_TABLE = 256;

// Collects the whole list from index 0. A failed request is retried for the
// same index, unless it failed because a peer did not answer in its whole
// wait (qvc_failure_text): the walk then ends at once. A page of a new scan restarts the walk at index 0, so
// every entry comes from the same scan. 0 with the list complete, or -1 when the requests ran out, a peer was
// silent, or the scan holds more entries than the table.
int ssid_list_collect(const SsidPageFetch& fetch, SsidList* list);

// "\n{\"scan_id\":..,\"total\":..,\"index\":..,\"index_count\":..,
// \"ssid_array\":[{\"ssid\":\"..\",\"auth_type\":..,\"bars\":..},...]\n}\n",
// SSIDs JSON-escaped.
void ssid_list_to_json(std::ostream& out, const SsidList& list);
