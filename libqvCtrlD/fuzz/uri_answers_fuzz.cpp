// What the URI handlers read from outside: the control daemon's scan-list
// pages and transcode records, and the phone's query text. Whatever the
// bytes, the pages and the walk over them stay inside their buffers, the JSON
// written from them parses, and a parameter's value lies inside the query.
//
// Input: one selector byte, then the bytes. Selector bit 0: the bytes are a
// query text; otherwise they are cut into 492-byte pages (the last one
// zero-filled) fed to the list walk one per request, and the first 552 bytes
// are also read as a transcode record.
#include <cjson/cJSON.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "qvLog.h"
#include "qvcontrol_uri_common.h"
#include "qvcontrol_uri_network.h"
#include "qvcontrol_uri_ssid_list.h"
#include "qvcontrol_uri_transcode.h"

namespace {

void mustParse(const std::string& text) {
  cJSON* json = cJSON_Parse(text.c_str());
  if (json == nullptr) {
    std::abort();
  }
  cJSON_Delete(json);
}

void query(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* params = text.c_str();  // up to the first NUL, as a C string
  const size_t length = std::strlen(params);
  for (const char* key : {"p=", "ssid=", "pw=", "mode=", "sub_mode=", "source=", "id="}) {
    std::string value;
    if (uri_param(params, key, value)) {
      if (value.size() > length || value.find('&') != std::string::npos ||
          std::string(params).find(value) == std::string::npos) {
        std::abort();
      }
    }
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t w = 0;
    uri_read_int(value, i);
    uri_read_u32(value, u);
    uri_read_u64(value, w);
  }
}

void answers(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> pages;
  for (size_t at = 0; at < size; at += WIFI_SSID_LIST_SIZE) {
    std::vector<uint8_t> page(WIFI_SSID_LIST_SIZE, 0);
    std::copy(data + at, data + std::min(size, at + WIFI_SSID_LIST_SIZE), page.begin());
    pages.push_back(std::move(page));
  }
  for (const std::vector<uint8_t>& page : pages) {
    const SsidList list = ssid_list_read_page(page.data());
    if (list.entries.size() > static_cast<size_t>(WIFI_SSID_LIST_PAGE_ENTRIES)) {
      std::abort();
    }
    std::ostringstream json;
    ssid_list_to_json(json, list);
    mustParse(json.str());
  }

  size_t next = 0;
  const SsidPageFetch fetch = [&](uint8_t, uint8_t* page) {
    if (next >= pages.size()) {
      return -1;
    }
    std::memcpy(page, pages[next++].data(), WIFI_SSID_LIST_SIZE);
    return 0;
  };
  SsidList list;
  if (ssid_list_collect(fetch, &list) == 0) {
    if (list.entries.size() != list.total || list.entries.size() > static_cast<size_t>(SSID_LIST_TABLE)) {
      std::abort();
    }
    std::ostringstream json;
    ssid_list_to_json(json, list);
    mustParse(json.str());
  }

  std::vector<uint8_t> record(TRANSCODE_STATUS_SIZE, 0);
  std::copy(data, data + std::min(size, TRANSCODE_STATUS_SIZE), record.begin());
  std::ostringstream json;
  serialize_transcode_status(json, transcode_status_read(record.data()));
  mustParse(json.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_logLevel = 0;  // refused pages are logged; expected here
  if (size < 1 || size > 8 * WIFI_SSID_LIST_SIZE) {
    return 0;
  }
  if ((data[0] & 1) != 0) {
    query(data + 1, size - 1);
  } else {
    answers(data + 1, size - 1);
  }
  return 0;
}
