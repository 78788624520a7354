// The BLE commands that answer with the Bluetooth daemon's data: the pairing
// status, the scan list, the white list and one white-list device. The
// lists come in pages of fixed-size entries that are collected into one
// answer; a list that changes between two pages (its list id differs) is
// collected once more from the start.
//
// Page: {list id, total, first index, count, count x entry}. Entry bytes are
// outside bytes: every field is read inside the entry, and the entries
// inside the received data.
#include <cstdio>
#include <cstring>
#include <string>

#include "command_ble_internal.h"
#include "command_params.h"
#include "qvBtWire.h"
#include "qvErrno.h"
#include "qvcontrol_http.h"

namespace {

constexpr int kPageHeader = 4;
constexpr uint8_t kScanFirstMaximum = 15;
constexpr uint8_t kWhiteFirstMaximum = 255;
// Pages without entries while entries are still wanted: the listing fails
// when this many come in a row, rather than ask for ever.
constexpr int kEmptyPagesAllowed = 3;

constexpr uint16_t kFlagConnected = 0x02;
constexpr uint16_t kFlagMitmPaired = 0x08;
constexpr uint16_t kFlagAutoConnect = 0x10;
constexpr uint16_t kFlagListed = 0x40;

enum class ListKind { kScan, kWhite, kDevice };

std::string hexByte(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", b);
  return text;
}

// Most significant byte first, as device= and address= take it.
std::string addressText(const uint8_t* entry) {
  std::string text;
  for (int i = 5; i >= 0; --i) {
    text += hexByte(entry[i]);
  }
  return text;
}

// The name at its offset, at most `bound` bytes, up to a zero byte and
// never past the entry. Escaped: names come over the air.
std::string entryName(const uint8_t* entry, int entrySize, uint8_t offset, uint8_t bound) {
  if (offset == 0 || bound == 0 || offset >= entrySize) {
    return "";
  }
  const int room = entrySize - offset;
  const int limit = bound < room ? bound : room;
  const char* name = reinterpret_cast<const char*>(entry + offset);
  return json_escape(std::string(name, strnlen(name, static_cast<size_t>(limit))));
}

// Items of `width` bytes of a UUID list, each quoted hex in stored order,
// joined with ','. An item that would run past the entry ends the list.
std::string uuidItems(const uint8_t* entry, uint8_t offset, uint8_t length, int width) {
  std::string items;
  if (offset == 0) {
    return items;
  }
  for (int k = 0; k < length; k += width) {
    if (offset + k + width > BT_SCAN_ENTRY) {
      break;
    }
    items += items.empty() ? "\"" : ",\"";
    for (int i = 0; i < width; ++i) {
      items += hexByte(entry[offset + k + i]);
    }
    items += '"';
  }
  return items;
}

std::string scanDeviceObject(const uint8_t* e) {
  const std::string address = addressText(e);
  std::string object = "{\"address\":\"" + address + "\",\"address_type\":" + std::to_string(e[6]) +
                       ",\"rssi\":" + std::to_string(static_cast<int8_t>(e[7])) + ",\"name\":\"" +
                       entryName(e, BT_SCAN_ENTRY, e[8], e[9]) + "\"";
  const uint8_t uuid128Length = e[11];
  const uint8_t uuid16Length = e[13];
  if (e[12] != 0 && uuid16Length % 2 != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Invalid UUID16_Len %d  on %s", uuid16Length, address.c_str());
  }
  if (e[10] != 0 && uuid128Length % 16 != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Invalid UUID_128bit_Len %d on %s", uuid128Length, address.c_str());
  }
  const std::string uuid16 = uuidItems(e, e[12], uuid16Length, 2);
  if (!uuid16.empty()) {
    object += ",\"profile_uuid16\":[" + uuid16 + "]";
  }
  const std::string uuid128 = uuidItems(e, e[10], uuid128Length, 16);
  if (!uuid128.empty()) {
    object += ",\"profile_uuid128\":[" + uuid128 + "]";
  }
  return object + "}";
}

uint16_t whiteFlags(const uint8_t* e) {
  return static_cast<uint16_t>(e[6] | (e[7] << 8));
}

std::string whiteDeviceObject(const uint8_t* e) {
  const uint16_t flags = whiteFlags(e);
  return "{\"address\":\"" + addressText(e) + "\",\"name\":\"" +
         entryName(e, BT_WHITE_LIST_ENTRY, e[8], e[9]) +
         "\",\"mitm_paired\":" + ((flags & kFlagMitmPaired) ? "1" : "0") +
         ",\"auto_connect\":" + ((flags & kFlagAutoConnect) ? "1" : "0") +
         ",\"connected\":" + ((flags & kFlagConnected) ? "1" : "0") + "}";
}

// What one call collects: the first page's header values of the attempt
// that completed, the device objects and the counts.
struct Collected {
  unsigned listId = 0;
  unsigned total = 0;
  unsigned index = 0;
  int taken = 0;
  int leftOut = 0;
  std::string devices;
  bool found = false;
};

// Appends the entry; true when it is the device searched for.
bool takeEntry(ListKind kind, const uint8_t* entry, const uint8_t* address, Collected& c) {
  switch (kind) {
    case ListKind::kScan:
      c.devices += (c.devices.empty() ? "" : ",") + scanDeviceObject(entry);
      return false;
    case ListKind::kWhite:
      if ((whiteFlags(entry) & kFlagListed) == 0) {
        ++c.leftOut;
      } else {
        c.devices += (c.devices.empty() ? "" : ",") + whiteDeviceObject(entry);
      }
      return false;
    case ListKind::kDevice:
      if ((whiteFlags(entry) & kFlagListed) != 0 && std::memcmp(entry, address, 6) == 0) {
        c.devices = whiteDeviceObject(entry);
        return true;
      }
      return false;
  }
  return false;
}

int collect(ListKind kind, bool pPresent, uint8_t first, const uint8_t* address, Collected& c) {
  const bool scan = kind == ListKind::kScan;
  const int entrySize = scan ? BT_SCAN_ENTRY : BT_WHITE_LIST_ENTRY;
  const char* idName = scan ? "scan_id" : "list_id";
  uint8_t request[3] = {scan ? BLE_GET_SCAN_LIST : BLE_GET_WHITELIST, first,
                        scan ? kScanFirstMaximum : kWhiteFirstMaximum};
  int attempt = 0;
  bool firstPage = true;
  int wanted = 0;
  int emptyPages = 0;
  for (;;) {
    int dataLength = 0;
    const int rc = ble_issue_data("BL", request, sizeof request, &dataLength);
    if (rc != 0) {
      BLE_LOG(UTIL_LOG_ERROR, "Failed to get proper response for scan results: %d", rc);
      return -1;
    }
    const uint8_t* page = ble_buffer();
    if (dataLength < kPageHeader) {
      BLE_LOG(UTIL_LOG_ERROR, "List page of %d bytes has no header", dataLength);
      return -1;
    }
    const uint8_t pageId = page[0];
    const uint8_t pageTotal = page[1];
    const uint8_t pageFirst = page[2];
    const uint8_t pageCount = page[3];
    if (pageFirst != request[1]) {
      BLE_LOG(UTIL_LOG_ERROR, "Requested data from index:%d got data from :%d", request[1], pageFirst);
      return -1;
    }
    if (pageCount > request[2]) {
      BLE_LOG(UTIL_LOG_ERROR, "Requested %d entries got %d", request[2], pageCount);
      return -1;
    }
    if (dataLength < kPageHeader + pageCount * entrySize) {
      BLE_LOG(UTIL_LOG_ERROR, "List page of %d entries holds only %d bytes", pageCount, dataLength);
      return -1;
    }
    if (firstPage) {
      firstPage = false;
      c = Collected();
      c.listId = pageId;
      c.total = pageTotal;
      c.index = pageFirst;
      wanted = pPresent ? pageCount : pageTotal;
      emptyPages = 0;
    } else if (pageId != c.listId) {
      BLE_LOG(UTIL_LOG_WARN, "%s changed on attempt:%d from %d to %d while acquiring list. Reacquiring!",
              idName, attempt, static_cast<int>(c.listId), pageId);
      if (attempt == 0) {
        attempt = 1;
        firstPage = true;
        request[1] = first;
        continue;
      }
      BLE_LOG(UTIL_LOG_ERROR, "Failed to get continuous list results after %d attempts.", 2);
      return -1;
    }
    // Entries beyond the wanted count would not match the answer's counts.
    const int take = pageCount < wanted ? pageCount : wanted;
    for (int i = 0; i < take; ++i) {
      ++c.taken;
      if (takeEntry(kind, page + kPageHeader + i * entrySize, address, c)) {
        c.found = true;
        return 0;
      }
    }
    wanted -= take;
    if (wanted <= 0) {
      return 0;
    }
    if (pageCount == 0) {
      if (++emptyPages >= kEmptyPagesAllowed) {
        BLE_LOG(UTIL_LOG_ERROR, "No entries from index:%d after %d requests", request[1], emptyPages);
        return -1;
      }
    } else {
      emptyPages = 0;
    }
    request[1] = static_cast<uint8_t>(request[1] + pageCount);
    request[2] = static_cast<uint8_t>(wanted);
  }
}

std::string listAnswer(const Collected& c, bool white) {
  const int left = white ? c.leftOut : 0;
  const unsigned total = c.total > static_cast<unsigned>(left) ? c.total - left : 0;
  const unsigned count = c.taken > left ? static_cast<unsigned>(c.taken - left) : 0;
  return "\n{\"list_id\":" + std::to_string(c.listId) + ",\"total\":" + std::to_string(total) +
         ",\"index\":" + std::to_string(c.index) + ",\"index_count\":" + std::to_string(count) +
         ",\"device_array\":[" + c.devices + "]\n}\n";
}

// p= of the two list commands: the first index (its low byte); -3 after the
// log line for a value that is no number.
int firstIndex(const char* params, bool* present, uint8_t* first) {
  std::string value;
  *present = cmd_param(params, "p=", value);
  *first = 0;
  if (*present) {
    int p = 0;
    if (!cmd_read_int(value, &p)) {
      BLE_LOG(UTIL_LOG_ERROR, "Error parsing p parameter [%s]", qvLogEscape(value).c_str());
      return QV_ERR_INVALID_PARAM;
    }
    *first = static_cast<uint8_t>(p);
  }
  return 0;
}

int listCommand(ListKind kind, const char* params, void* out, unsigned short outSize) {
  bool present = false;
  uint8_t first = 0;
  if (firstIndex(params, &present, &first) != 0) {
    return QV_ERR_INVALID_PARAM;
  }
  Collected c;
  if (collect(kind, present, first, nullptr, c) != 0) {
    return -1;
  }
  return ble_write_answer(listAnswer(c, kind == ListKind::kWhite), out, outSize);
}

}  // namespace

int ble_pair_status(const char*, void* out, unsigned short outSize) {
  const uint8_t arg[1] = {BLE_GET_PAIRING_STATUS};
  int dataLength = 0;
  if (ble_issue_data("BL", arg, sizeof arg, &dataLength) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "ble_pair_status command failed");
    return -1;
  }
  if (dataLength != 1) {
    BLE_LOG(UTIL_LOG_ERROR, "Expected 1 bytes in response, got %d", dataLength);
    return -1;
  }
  return ble_write_answer("\n{\"pairing_status\":" + std::to_string(ble_buffer()[0]) + "}\n", out, outSize);
}

int ble_scan_list(const char* params, void* out, unsigned short outSize) {
  return listCommand(ListKind::kScan, params, out, outSize);
}

int ble_whitelist_list(const char* params, void* out, unsigned short outSize) {
  return listCommand(ListKind::kWhite, params, out, outSize);
}

int ble_whitelist_device(const char* query, void* out, unsigned short outSize) {
  const char* params = ble_params(query);
  std::string text;
  if (!cmd_param(params, "address=", text)) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse required param address=");
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t address[6];
  if (ble_parse_device_address(text.c_str(), address) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse device address from %s", qvLogEscape(params).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  Collected c;
  if (collect(ListKind::kDevice, false, 0, address, c) != 0) {
    return -1;
  }
  return ble_write_answer(c.found ? "\n{\"device\":" + c.devices + "}\n" : "\n{}\n", out, outSize);
}
