// The BLE commands that change or read the BLE state with at most one
// exchange: pairing availability and phase, scan, pairing with one device,
// a device's white-list entry and the global auto-connect flag.
#include <string>

#include "command_ble_internal.h"
#include "command_params.h"
#include "csi_lock.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvWifiWire.h"

namespace {

// Second byte of the "PD" argument; ble_pairing_phase sends it after a 1.
constexpr uint8_t kSensorPairing = 3;
// Operation bytes of BLE_CONFIG_WHITELIST. The value byte that follows is 0 for a removal and the
// requested setting for auto-connect.
constexpr uint8_t kWhitelistRemove = 0;
constexpr uint8_t kWhitelistAutoConnect = 4;

// Reads the whole number after `key` into *out; *found tells whether the
// key is there. False, after the log line `badNumber` with the value, when
// the value is not a number.
bool intParam(const char* params, const char* key, const char* badNumber, int* out, bool* found) {
  std::string value;
  *found = cmd_param(params, key, value);
  // An absent key is no failure: the result is true, *found is false and *out keeps what the
  // caller put there. badNumber is itself the log format, so it must hold exactly one %s, for the
  // escaped value.
  if (*found && !cmd_read_int(value, out)) {
    BLE_LOG(UTIL_LOG_ERROR, badNumber, qvLogEscape(value).c_str());
    return false;
  }
  return true;
}

// The whole number after `key`, which must be there; false after the log
// line when it is missing or not a number.
bool requiredIntParam(const char* params, const char* key, const char* badNumber, int* out) {
  bool found = false;
  // intParam has already logged a bad number, so the line below is kept for a missing key and one
  // request never logs both.
  if (!intParam(params, key, badNumber, out, &found)) {
    return false;
  }
  if (!found) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse parameters in %s", qvLogEscape(params).c_str());
  }
  return found;
}

// Shared body of pair start and pair cancel, whose messages differ only in the first byte, `code`.
// `name` serves the failure log alone. The address type is checked before the device, so a bad
// type is refused even when device= is missing too.
int pairWithDevice(uint8_t code, const char* name, const char* query) {
  const char* params = ble_params(query);
  int type = 0;
  bool found = false;
  if (!intParam(params, "address_type=", "Error parsing address_type parameter [%s]", &type, &found)) {
    return QV_ERR_INVALID_PARAM;
  }
  // An absent address_type= means type 0. A given number is cut to its low byte, since the message
  // has one byte for it.
  const uint8_t addressType = found ? static_cast<uint8_t>(type) : 0;
  std::string device;
  if (!cmd_param(params, "device=", device)) {
    if (code == BLE_START_PAIRING) {
      BLE_LOG(UTIL_LOG_ERROR, "Failed to parse required param device=");
    }
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse parameters in %s", qvLogEscape(params).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  // Layout: code, six address bytes with the least significant first, address type. A start with
  // device=010203040506 and address_type=1 sends {2, 6, 5, 4, 3, 2, 1, 1}.
  uint8_t arg[8] = {code};
  if (ble_parse_device_address(device.c_str(), arg + 1) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse device address from %s", qvLogEscape(params).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  arg[7] = addressType;
  if (ble_issue_status("BL", arg, sizeof arg) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "%s %s command failed", name, qvLogEscape(params).c_str());
    return -1;
  }
  return 0;
}

}  // namespace

// Answers by result alone: 0 means pairing may begin. A recording in progress, a pairing already
// started and a failed CSI read all give -1, and only the log tells them apart. Nothing is sent to
// the Bluetooth side.
int ble_pairing_available(const char*, void*, unsigned short) {
  // The control road holds the CSI mutex for the whole request.
  uint32_t recording = 0;
  if (qvhttp_csi_get_u32(CSI_RECORDING, &recording, true) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "csi_get(CSI_RECORDING) failed");
    return -1;
  }
  if (recording != 0) {
    BLE_LOG(UTIL_LOG_DEBUG, "Can't enter pairing phase because recording");
    return -1;
  }
  uint32_t pairingState = 0;
  if (qvhttp_csi_get_u32(CSI_AP_PAIRING_STATE, &pairingState, true) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "csi_get(CSI_AP_PAIRING_STATE) failed");
    return -1;
  }
  // Only OP_STARTED blocks; every other state value lets a new pairing phase begin.
  if (pairingState == OP_STARTED) {
    BLE_LOG(UTIL_LOG_DEBUG, "Can't enter pairing phase because apPairingState(%d)==OP_STARTED",
            static_cast<int>(pairingState));
    return -1;
  }
  return 0;
}

// Enters the pairing phase for any p other than 0 and leaves it for p=0. Both commands are handled
// by the network manager and are not passed to the Bluetooth daemon.
int ble_pairing_phase(const char* query, void*, unsigned short) {
  const char* params = ble_params(query);
  int p = 0;
  if (!requiredIntParam(params, "p=", "Error parsing parameter for pairing_phase command [%s]", &p)) {
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t enter[2] = {1, kSensorPairing};
  // "PD" carries {1, 3}; "PX" has no argument, hence the null pointer with length 0.
  const int rc = p != 0 ? ble_issue_status("PD", enter, sizeof enter) : ble_issue_status("PX", nullptr, 0);
  if (rc != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "ble_pairing_phase p=%d command failed", p);
    return -1;
  }
  return 0;
}

int ble_scan(const char* query, void*, unsigned short) {
  const char* params = ble_params(query);
  int p = 0;
  if (!requiredIntParam(params, "p=", "Error parsing p parameter [%s]", &p)) {
    return QV_ERR_INVALID_PARAM;
  }
  // p is not limited to 0 and 1: its low byte goes out as the on flag, so p=1 sends {1, 1} and p=0
  // sends {1, 0}.
  const uint8_t arg[2] = {BLE_SCAN, static_cast<uint8_t>(p)};
  if (ble_issue_status("BL", arg, sizeof arg) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "ble_scan p=%d command failed", p);
    return -1;
  }
  return 0;
}

int ble_pair_start(const char* params, void*, unsigned short) {
  return pairWithDevice(BLE_START_PAIRING, "ble_pair_start", params);
}

int ble_pair_cancel(const char* params, void*, unsigned short) {
  return pairWithDevice(BLE_CANCEL_PAIRING, "ble_pair_cancel", params);
}

// Changes one white-list entry. The query names the device and exactly one operation, remove=1 or
// auto_connect=N; everything is checked before the single exchange, so a refused query changes
// nothing.
int ble_whitelist_configure(const char* query, void*, unsigned short) {
  const char* params = ble_params(query);
  std::string device;
  if (!cmd_param(params, "device=", device)) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse parameters in %s", qvLogEscape(params).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  // Layout: sub-command, operation, value, then the address from index 3. remove=1 sends {7, 0, 0,
  // address} and auto_connect=1 sends {7, 4, 1, address}.
  uint8_t arg[9] = {BLE_CONFIG_WHITELIST, 0, 0};
  if (ble_parse_device_address(device.c_str(), arg + 3) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse device address from %s", qvLogEscape(params).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  int operations = 0;
  int remove = 0;
  bool found = false;
  if (!intParam(params, "remove=", "Invalid parameter to remove= [%s]", &remove, &found)) {
    return QV_ERR_INVALID_PARAM;
  }
  if (found) {
    // Only remove=1 is a request to remove; remove=0 is refused rather than taken as "keep".
    if (remove != 1) {
      return QV_ERR_INVALID_PARAM;
    }
    arg[1] = kWhitelistRemove;
    arg[2] = 0;
    ++operations;
  }
  int autoConnect = 0;
  if (!intParam(params, "auto_connect=", "Invalid parameter to auto_connect= [%s]", &autoConnect, &found)) {
    return QV_ERR_INVALID_PARAM;
  }
  if (found) {
    arg[1] = kWhitelistAutoConnect;
    arg[2] = static_cast<uint8_t>(autoConnect);
    ++operations;
  }
  // Counting catches both wrong forms: with neither key the count is 0, with both it is 2. In the
  // second case auto_connect has overwritten the remove bytes, but the message is never sent.
  if (operations != 1) {
    BLE_LOG(UTIL_LOG_ERROR, "No parameters specified for command!");
    return QV_ERR_INVALID_PARAM;
  }
  if (ble_issue_status("BL", arg, sizeof arg) != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "ble_whitelist_configure %s command failed", qvLogEscape(params).c_str());
    return -1;
  }
  return 0;
}

// Has two forms: with auto_connect= it sets the global flag and writes no answer; with an empty
// query it reads the flag and answers in JSON.
int ble_configure(const char* params, void* out, unsigned short outSize) {
  const char* text = ble_params(params);
  int autoConnect = 0;
  bool found = false;
  if (!intParam(text, "auto_connect=", "Error parsing auto_connect parameter [%s]", &autoConnect, &found)) {
    return QV_ERR_INVALID_PARAM;
  }
  if (found) {
    const uint8_t arg[3] = {BLE_SET_CONFIG, 0, static_cast<uint8_t>(autoConnect)};
    if (ble_issue_status("BL", arg, sizeof arg) != 0) {
      BLE_LOG(UTIL_LOG_ERROR, "auto_connect=%d command failed", autoConnect);
      return -1;
    }
    return 0;
  }
  // Reading needs an empty query. Otherwise a misspelt key would look like a successful read while
  // the setting the client asked for was not made.
  if (text[0] != '\0') {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to parse parameters in %s", qvLogEscape(text).c_str());
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t arg[1] = {BLE_GET_CONFIG};
  int dataLength = 0;
  const int rc = ble_issue_data("BL", arg, sizeof arg, &dataLength);
  if (rc != 0) {
    BLE_LOG(UTIL_LOG_ERROR, "Failed to get proper response for get ble config: %d", rc);
    return -1;
  }
  // The configuration is one data byte. Any other length is refused, so byte 0 of the shared
  // buffer is used only when this reply has filled it.
  if (dataLength != 1) {
    BLE_LOG(UTIL_LOG_ERROR, "Expected %d bytes of response to command, got %d", 1, dataLength);
    return -1;
  }
  // std::to_string sees the byte as a number, so a stored 1 becomes the digit "1" and not a
  // control character.
  const std::string answer = "\n{\"auto_connect\":" + std::to_string(ble_buffer()[0]) + "}\n";
  return ble_write_answer(answer, out, outSize);
}
