// The BLE commands on arbitrary answers of the Bluetooth side, and the
// power-sequence values on arbitrary query text. Whatever comes back, the
// answer written is NUL-terminated inside its buffer, and an answer that
// the command accepts is valid JSON (names come over the air).
//
// Input: byte 0 picks the command, byte 1 holds flags (bit 0: answers are
// whole messages as given, else each is wrapped into a category-3 reply
// with the status 0 and the bytes as data) and the p= value (bits 1-7).
// Then the answers, each a big-endian 16-bit length and its bytes; when
// they run out the Bluetooth side stops answering. Command 6 takes the rest
// of the input as the value of suspend=.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command_ble.h"
#include "command_wifi_pair.h"
#include "qvTlv.h"

namespace {

const uint8_t* s_data = nullptr;
size_t s_size = 0;
size_t s_pos = 0;
bool s_raw = false;

int fuzzExchange(const unsigned char*, int, unsigned char* reply, int capacity, int* replyLength) {
  *replyLength = 0;
  if (s_pos + 2 > s_size) {
    return -1;
  }
  size_t length = (static_cast<size_t>(s_data[s_pos]) << 8) | s_data[s_pos + 1];
  s_pos += 2;
  if (length > s_size - s_pos) {
    length = s_size - s_pos;
  }
  const uint8_t* bytes = s_data + s_pos;
  s_pos += length;
  if (s_raw) {
    if (static_cast<int>(length) > capacity) {
      return -1;
    }
    std::memcpy(reply, bytes, length);
    *replyLength = static_cast<int>(length);
    return 0;
  }
  std::vector<uint8_t> status(1, 0);
  status.insert(status.end(), bytes, bytes + length);
  uint8_t message[QVMSG_MAX];
  sntlv_msg_init(message, QVMSG_MAX, 3);
  sntlv_add_bin(message, QVMSG_MAX, TLV_CMD, 2, "BL");
  if (sntlv_add_bin(message, QVMSG_MAX, TLV_RSPARG, static_cast<int>(status.size()), status.data()) == 0) {
    return -1;
  }
  sntlv_add_dat(message, QVMSG_MAX, TLV_EE, 0, 0);
  const int total = sntlv_msg_len(message, QVMSG_MAX);
  if (total > capacity) {
    return -1;
  }
  std::memcpy(reply, message, static_cast<size_t>(total));
  *replyLength = total;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 16)) {
    return 0;
  }
  const int command = data[0] % 7;
  if (command == 6) {
    std::vector<uint8_t> bytes;
    const std::string value(reinterpret_cast<const char*>(data + 2), size - 2);
    if (decode_suspend_resume_value(value, &bytes) == 0 && bytes.size() > WIFI_PAIR_SEQUENCE_MAX) {
      __builtin_trap();
    }
    return 0;
  }
  s_data = data;
  s_size = size;
  s_pos = 2;
  s_raw = (data[1] & 1) != 0;
  ble_set_exchange(fuzzExchange);
  const std::string p = "p=" + std::to_string(data[1] >> 1);
  char out[4096];
  std::memset(out, 0, sizeof out);
  int rc = 0;
  switch (command) {
    case 0:
      rc = ble_scan_list("", out, sizeof out);
      break;
    case 1:
      rc = ble_scan_list(p.c_str(), out, sizeof out);
      break;
    case 2:
      rc = ble_whitelist_list("", out, sizeof out);
      break;
    case 3:
      rc = ble_whitelist_device("address=112233445566", out, sizeof out);
      break;
    case 4:
      rc = ble_pair_status("", out, sizeof out);
      break;
    default:
      rc = ble_configure("", out, sizeof out);
      break;
  }
  ble_set_exchange(nullptr);
  if (out[sizeof out - 1] != '\0') {
    __builtin_trap();
  }
  if (rc == 0 && out[0] != '\0') {
    cJSON* json = cJSON_Parse(out);
    if (json == nullptr) {
      __builtin_trap();
    }
    cJSON_Delete(json);
  }
  return 0;
}
