/*
 * Builds the byte records of the Wi-Fi requests and reshapes a scan answer into a list page of
 * fixed size. wifi_read_ssid_config comes first: it splits the client's argument into texts and
 * numbers, from which the record builders work. The builders do not look at `valid`, so the caller
 * must check it before using them. The functions share no state, and each result depends only on
 * the arguments.
 */
#include "ctldWifi.h"

#include <cstring>

#include "qvLog.h"

namespace {

constexpr size_t kListSsidField = 32;  // at most 31 characters and a NUL
constexpr size_t kNetworkSsidOffset = 4;
// The ssid's 32 bytes and NUL fill 4 to 36, so the password starts at 37.
constexpr size_t kNetworkPasswordOffset = 37;
constexpr size_t kEntrySsidOffset = 3;
constexpr size_t kEntrySignalOffset = 88;
// The header and ten entries of 48 bytes make up the page: 12 + 480 = 492.
constexpr size_t kPageHeader = 12;
constexpr size_t kPageEntrySize = 48;

// The text of a field that must hold its NUL.
bool fieldText(const CommandArg& arg, size_t offset, size_t field, std::string* out) {
  // A field wholly past the end counts as an empty text, not as an error. The test also keeps the
  // unsigned subtraction below from wrapping.
  if (offset >= arg.length) {
    out->clear();
    return true;
  }
  const size_t room = arg.length - offset < field ? arg.length - offset : field;
  const char* text = reinterpret_cast<const char*>(arg.data + offset);
  const size_t n = strnlen(text, room);
  out->assign(text, n);
  // Only a full field without a NUL fails: 33 characters in the ssid field are refused, 32 and a
  // NUL pass. A text cut short by the end of the argument passes too.
  return n < field;
}

template <typename T>
void put(uint8_t* out, T value) {
  std::memcpy(out, &value, sizeof value);
}

}  // namespace

WifiSsidConfig wifi_read_ssid_config(const CommandArg& arg) {
  WifiSsidConfig config;
  if (!arg.present || arg.data == nullptr) {
    return config;
  }
  const bool ssidOk = fieldText(arg, 0, WIFI_SSID_FIELD, &config.ssid);
  const bool passwordOk = fieldText(arg, WIFI_PASSWORD_OFFSET, WIFI_PASSWORD_FIELD, &config.password);
  // Each number is read only when all four of its bytes are there, otherwise it stays 0. An
  // argument of 104 bytes gives the auth type but not the no-bounce flag.
  if (arg.length >= WIFI_AUTH_OFFSET + 4) {
    config.authType = arg.u32At(WIFI_AUTH_OFFSET);
  }
  if (arg.length >= WIFI_NO_BOUNCE_OFFSET + 4) {
    config.noBounce = arg.u32At(WIFI_NO_BOUNCE_OFFSET);
  }
  config.valid = ssidOk && passwordOk;
  return config;
}

int wifi_ap_control_code(uint32_t action) {
  switch (action) {
    case 0:
      return 3;
    case 1:
      return 1;
    case 2:
      return 6;
    default:
      return -1;
  }
}

// The texts carry no NUL, so a reader depends on the length byte before each. In a valid config
// they are at most 64 and 32 characters, which fit a byte. Password "abcd" and ssid "net" with
// no-bounce 0 give 6, 1, 4, "abcd", 3, "net", 11 bytes.
std::vector<uint8_t> wifi_ap_config_record(const WifiSsidConfig& config) {
  std::vector<uint8_t> record;
  record.push_back(config.noBounce == 1 ? 0 : 6);
  record.push_back(1);
  record.push_back(static_cast<uint8_t>(config.password.size()));
  record.insert(record.end(), config.password.begin(), config.password.end());
  record.push_back(static_cast<uint8_t>(config.ssid.size()));
  record.insert(record.end(), config.ssid.begin(), config.ssid.end());
  return record;
}

std::vector<uint8_t> wifi_quick_save_record(const WifiSsidConfig& config) {
  std::vector<uint8_t> record(config.ssid.begin(), config.ssid.end());
  record.push_back(0);
  // An empty password adds nothing, not even its NUL: ssid "net" alone gives 4 bytes, with
  // password "abcd" 9.
  if (!config.password.empty()) {
    record.insert(record.end(), config.password.begin(), config.password.end());
    record.push_back(0);
  }
  return record;
}

std::vector<uint8_t> wifi_network_record(uint8_t operation, const std::string& ssid, uint8_t authType,
                                         const std::string& password) {
  // The zero fill provides the NUL after each text as well as the unused bytes.
  std::vector<uint8_t> record(WIFI_NETWORK_RECORD_SIZE, 0);
  record[0] = operation;
  record[1] = static_cast<uint8_t>(WIFI_NETWORK_RECORD_SIZE - 1);
  record[2] = authType;
  // Both texts are cut at 32 bytes, which keeps a long ssid out of the password field and leaves a
  // zero after each.
  const size_t ssidLength = ssid.size() < WIFI_SSID_MAX ? ssid.size() : WIFI_SSID_MAX;
  std::memcpy(record.data() + kNetworkSsidOffset, ssid.data(), ssidLength);
  const size_t passwordLength = password.size() < WIFI_PASSWORD_MAX ? password.size() : WIFI_PASSWORD_MAX;
  std::memcpy(record.data() + kNetworkPasswordOffset, password.data(), passwordLength);
  return record;
}

std::vector<uint8_t> wifi_delete_all_record() {
  std::vector<uint8_t> record(WIFI_NETWORK_RECORD_SIZE, 0);
  record[0] = 1;
  record[1] = static_cast<uint8_t>(WIFI_NETWORK_RECORD_SIZE - 1);
  return record;
}

// A byte 1 of 0 also returns 0, so the log line is what tells a short answer from that value.
uint32_t wifi_scan_id(const uint8_t* answer, size_t length) {
  if (answer == nullptr || length <= 1) {
    QV_KLOG(UTIL_LOG_ERROR, "Results from scan start not long enough to hold a scan id");
    return 0;
  }
  return answer[1];
}

int wifi_ssid_list(uint8_t index, const uint8_t* answer, size_t length, std::vector<uint8_t>* page) {
  // Done before any check, so the page has its full size and its index on the failure paths too.
  page->assign(WIFI_LIST_SIZE, 0);
  uint8_t* out = page->data();
  out[0] = index;
  if (answer == nullptr || length < WIFI_AL_HEADER) {
    QV_KLOG(UTIL_LOG_ERROR, "Scan list answer of %zu bytes is too short", answer == nullptr ? 0 : length);
    return -1;
  }
  if (answer[0] != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Scan list answer reports failure %d", answer[0]);
    return -1;
  }
  size_t count = answer[4];
  if (count > WIFI_LIST_ENTRIES) {
    QV_KLOG(UTIL_LOG_ERROR, "Scan list answer announces %zu entries, a page holds %zu", count,
            WIFI_LIST_ENTRIES);
    count = WIFI_LIST_ENTRIES;
  }
  // Counts whole entries only. An answer of 344 bytes that announces 12 is first limited to 10 by
  // the page, then to (344 - 6) / 96 = 3.
  const size_t present = (length - WIFI_AL_HEADER) / WIFI_AL_ENTRY_SIZE;
  if (count > present) {
    QV_KLOG(UTIL_LOG_ERROR, "Scan list answer announces %zu entries and holds %zu", count, present);
    count = present;
  }
  put<uint16_t>(out + 2, answer[1]);
  put<uint16_t>(out + 4, static_cast<uint16_t>(count));
  put<int32_t>(out + 8, answer[5]);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = answer + WIFI_AL_HEADER + i * WIFI_AL_ENTRY_SIZE;
    uint8_t* slot = out + kPageHeader + i * kPageEntrySize;
    const char* ssid = reinterpret_cast<const char*>(entry + kEntrySsidOffset);
    // The search stops at the signal bytes, at most 85 characters on, so an ssid without a NUL
    // does not run into the next field.
    const size_t ssidLength = strnlen(ssid, kEntrySignalOffset - kEntrySsidOffset);
    // At most 31 characters are copied, and the zeroed slot supplies the NUL; a 32-character ssid
    // loses its last one.
    std::memcpy(slot, ssid, ssidLength < kListSsidField ? ssidLength : kListSsidField - 1);
    put<uint32_t>(slot + 36, entry[1]);
    // Copied as four raw bytes, with no change of byte order.
    std::memcpy(slot + 40, entry + kEntrySignalOffset, 4);
    slot[44] = entry[2];
  }
  return 0;
}
