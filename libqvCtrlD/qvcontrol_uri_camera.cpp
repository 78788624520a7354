/*
 * Turns the text of camera requests into the binary arguments of daemon commands, and binary
 * replies into JSON. Handlers with parameters parse everything they need before sending, so a
 * malformed request is refused without any command going out. Most then go through sendCommand,
 * for commands without argument, or sendInts, for 32-bit values; shutter and date-time build their
 * own bytes. The JSON answers are composed in a string stream and copied to the caller's buffer
 * only if they fit whole. No state is kept here between calls.
 */
#include "qvcontrol_uri_camera.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>

#include "camera_status.h"
#include "qvByteOrder.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_http.h"
#include "qvcontrol_if.h"
#include "qvcontrol_uri_common.h"
#include "qvcontrol_uri_system.h"

namespace {

// Settings of the audio Arvolt: on or off (79) and its option (81). Off
// shows as option 3.
constexpr int kSettingAudioArvolt = 79;
// The audio Arvolt is one choice to the client but two settings in the camera: handle_setting
// splits it when writing, and handle_settings_status joins it when reading.
constexpr int kSettingAudioArvoltOption = 81;
constexpr int kAudioArvoltOptionOff = 3;
// Byte offsets of the same two settings inside the settings blob, counted from its own start and
// not from the start of the whole reply. They are not setting ids.
constexpr size_t kSettingsAudioArvolt = 175;
constexpr size_t kSettingsAudioArvoltOption = 177;

// Six fields become the seven bytes of SET_DATE_TIME_SIZE, because the year takes two.
constexpr int kDateTimeFields = 6;
constexpr int kCenturyBase = 2000;
constexpr int kLiveviewModeMax = 2;
// Common camera features bit 0: the wireless set-up takes the SSID only.
constexpr uint32_t kFeatureSsidOnly = 1u << 0;
constexpr int kCapabilitiesSsidOnly = 16;

// The status document while the camera is going off.
constexpr char kShutdownPending[] =
    "{\n"
    "    \"state\": {\n"
    "        \"shutdown_pending\": true\n"
    "    }\n"
    "}\n";

// The source is marked immediately before the send; sendInts keeps the same order.
int sendCommand(int command) {
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(command, nullptr, 0, nullptr, 0);
}

// Packs the values one after another, little-endian: {81, 3} becomes 51 00 00 00 03 00 00 00,
// length 8. The buffer holds three values at most and the loop does not check, so a command with a
// fourth value needs a larger one.
int sendInts(int command, std::initializer_list<int32_t> values) {
  uint8_t param[12];
  size_t length = 0;
  for (int32_t value : values) {
    qv_store_le32(param + length, static_cast<uint32_t>(value));
    length += 4;
  }
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(command, param, static_cast<unsigned short>(length), nullptr,
                                               0);
}

// A decimal int at s, after optional blanks and a sign; s moves past it.
bool readDecimal(const char*& s, int32_t& value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long number = std::strtol(s, &end, 10);
  // end == s means there were no digits. The INT32 limits matter where long has 64 bits, as ERANGE
  // does not catch 3000000000 there. On failure both s and value stay as they were.
  if (end == s || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) {
    return false;
  }
  value = static_cast<int32_t>(number);
  s = end;
  return true;
}

// "/<id>/<value>"; what follows the value is not looked at.
bool readSettingPath(const char* text, int32_t& id, int32_t& value) {
  // "/81/3" gives id 81 and value 3, while "/81" fails for lack of the second '/'. id may already
  // be set when the function returns false.
  if (*text != '/') {
    return false;
  }
  ++text;
  if (!readDecimal(text, id) || *text != '/') {
    return false;
  }
  ++text;
  return readDecimal(text, value);
}

// Begins with a comma, so another member must already stand before it in the object. Only the
// value is escaped; name has to be a plain literal.
void writeText(std::ostream& out, const char* name, const char* value) {
  out << ",\"" << name << "\":\"";
  json_escape(out, value);
  out << '"';
}

}  // namespace

int handle_shutter(const char* params, void*, unsigned short) {
  int32_t value = 0;
  std::string text;
  switch (uri_param_int(params, "p=", value, &text)) {
    case UriParam::kMissing:
      return QV_ERR_INVALID_PARAM;
    case UriParam::kMalformed:
      QV_KLOG(UTIL_LOG_ERROR, "Could not parse SHUTTER parameter %p", static_cast<const void*>(text.c_str()));
      return QV_ERR_INVALID_PARAM;
    case UriParam::kOk:
      break;
  }
  set_csi_analytics_source_wifi();
  // No range check is made, so 257 is sent as 1 and -1 as 255.
  const uint8_t byte = static_cast<uint8_t>(value);
  return qvcontrol_send_command_param_response(QVCONTROL_COMMAND_SHUTTER, &byte, sizeof byte, nullptr, 0);
}

int handle_mode(const char* params, void*, unsigned short) {
  int32_t mode = 0;
  if (uri_param_int(params, "p=", mode) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  return sendInts(QVCONTROL_MODE, {mode});
}

int handle_mode_sub_mode(const char* params, void*, unsigned short) {
  std::string modeText;
  std::string subModeText;
  // Both keys must be present, even if sub_mode has no value: "mode=1&sub_mode=" sends the mode
  // alone, but "mode=1" is refused.
  if (!uri_param(params, "mode=", modeText) || !uri_param(params, "sub_mode=", subModeText)) {
    return QV_ERR_INVALID_PARAM;
  }
  int32_t mode = 0;
  if (!uri_read_int(modeText, mode)) {
    return QV_ERR_INVALID_PARAM;
  }
  // Has to be tested before the number is read, since an empty text would count as malformed.
  if (subModeText.empty()) {
    return sendInts(QVCONTROL_MODE, {mode});
  }
  int32_t subMode = 0;
  if (!uri_read_int(subModeText, subMode)) {
    return QV_ERR_INVALID_PARAM;
  }
  return sendInts(QVCONTROL_MODE_SUB_MODE, {mode, subMode});
}

int handle_date_time(const char* params, void*, unsigned short) {
  std::string text;
  if (!uri_param(params, "p=", text)) {
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_ERROR, "date_time string p=>%s<", qvLogEscape(text).c_str());
  // Blanks let the stream split the fields: "%18%01%02%0a%1e%00" is read as 18 01 02 0a 1e 00 in
  // hexadecimal, which is 2 January 2024, 10:30:00.
  std::replace(text.begin(), text.end(), '%', ' ');
  QV_KLOG(UTIL_LOG_DEBUG, "date_time parsed = >%s<", qvLogEscape(text).c_str());
  std::istringstream in(text);
  unsigned fields[kDateTimeFields] = {};
  int count = 0;
  // Stops at the first field that is not hexadecimal, so count tells how many were good. Text
  // after the sixth field is ignored.
  while (count < kDateTimeFields && in >> std::hex >> fields[count]) {
    ++count;
  }
  if (count < kDateTimeFields) {
    QV_KLOG(UTIL_LOG_ERROR, "date_time failed to parse count=%d", count);
    return QV_ERR_INVALID_PARAM;
  }
  const uint16_t year = static_cast<uint16_t>(fields[0] + kCenturyBase);
  // The year goes high byte first, unlike the values of sendInts: 2024 is 07 E8. The other fields
  // are cut to their low byte without a check of their calendar range.
  const uint8_t param[SET_DATE_TIME_SIZE] = {
      static_cast<uint8_t>(year >> 8), static_cast<uint8_t>(year),      static_cast<uint8_t>(fields[1]),
      static_cast<uint8_t>(fields[2]), static_cast<uint8_t>(fields[3]), static_cast<uint8_t>(fields[4]),
      static_cast<uint8_t>(fields[5]),
  };
  set_csi_analytics_source_wifi();
  int rc = qvcontrol_send_command_param_response(QVCONTROL_SET_DATE_TIME, param, sizeof param, nullptr, 0);
  QV_KLOG(UTIL_LOG_ERROR, "date_time err=%d y%02x:y%02x:m%02x:d%02x:h%02x:m%02x:s%02x", rc, param[0],
          param[1], param[2], param[3], param[4], param[5], param[6]);
  return rc;
}

// Like the other handlers here that only call sendCommand, it ignores the parameter text, leaves
// the output buffer alone and returns the command's result.
int handle_fw_update_start(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_FW_UPDATE_START);
}

int handle_fw_update_cancel(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_FW_UPDATE_CANCEL);
}

int handle_tag_recording(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_KEYMARK_TAG_RECORDING);
}

int handle_delete_last(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_DELETE_LAST);
}

int handle_delete_all(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_DELETE_ALL);
}

int handle_rc_pair(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_RC_PAIR);
}

int handle_rc_pair_cancel(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_RC_PAIR_CANCEL);
}

int handle_video_arvolt_reset(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_VIDEO_ARVOLT_RESET);
}

int handle_photo_arvolt_reset(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_PHOTO_ARVOLT_RESET);
}

int handle_multi_arvolt_reset(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_MULTI_ARVOLT_RESET);
}

int handle_shutdown(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_SYSTEM_SHUTDOWN);
}

int handle_sleep(const char*, void*, unsigned short) {
  return sendCommand(QVCONTROL_SYSTEM_SLEEP);
}

int handle_setting(const char* params, void*, unsigned short) {
  int32_t id = 0;
  int32_t value = 0;
  if (!readSettingPath(params, id, value)) {
    return QV_ERR_INVALID_PARAM;
  }
  int rc = sendInts(QVCONTROL_SET_SETTING_ID, {id, value});
  // Choosing an option also switches the feature: "/81/1" sends {81, 1} and then {79, 1}, while
  // "/81/3" ends with {79, 0}. The second command goes out only if the first succeeded, and its
  // result then becomes the answer.
  if (rc == 0 && id == kSettingAudioArvoltOption) {
    rc = sendInts(QVCONTROL_SET_SETTING_ID, {kSettingAudioArvolt, value != kAudioArvoltOptionOff ? 1 : 0});
  }
  return rc;
}

int handle_settings_status(const char*, void* out, unsigned short outSize) {
  set_csi_analytics_source_wifi();
  uint8_t reply[SETTINGS_STATUS_REPLY_SIZE] = {};
  int rc = qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_SETTINGS_STATUS, nullptr, 0, reply,
                                                 sizeof reply);
  // Being on the way off is an expected state, so this code is turned into a success with a fixed
  // document.
  if (rc == QV_ERR_NAK_OFF) {
    if (!uri_copy_output(kShutdownPending, out, outSize)) {
      QV_KLOG(UTIL_LOG_ERROR, "Not enough room in buffer for response\n");
    }
    return QV_OK;
  }
  if (rc != 0) {
    // No blobs came back: a document of zeros would show a camera that is
    // not there.
    return rc;
  }
  camera_info_t info;
  // The model only steers the serializers, so a failed read does not stop the answer: they run
  // with model 0.
  const int infoRc = qvcontrol_get_camera_info(&info);
  int model = 0;
  if (infoRc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvcontrol_get_camera_info error, %d", infoRc);
  } else {
    model = static_cast<int>(info.model_number);
  }
  uint8_t* settings = reply + SETTINGS_STATUS_SETTINGS_AT;
  // When the feature is off, the option byte is overwritten with 3 whatever it held, so that the
  // client sees one setting. This must come before the serializing below.
  if (settings[kSettingsAudioArvolt] == 0) {
    settings[kSettingsAudioArvoltOption] = kAudioArvoltOptionOff;
  }
  std::ostringstream json;
  // The outer braces and the comma are written here; the two serializers supply the members
  // between them.
  json << "{";
  camera_status_serialize_status_to_json(json, reply, CAMERA_STATUS_BLOB_SIZE, model);
  json << ",\n";
  camera_settings_serialize_to_json(json, settings, CAMERA_SETTINGS_BLOB_SIZE, model);
  json << "}\n";
  if (!uri_copy_output(json.str(), out, outSize)) {
    QV_KLOG(UTIL_LOG_ERROR, "Not enough room in buffer for response\n");
    return QV_ERR;
  }
  // The document has been written by now even if the identity read failed, and that read's error
  // is then the result.
  return infoRc;
}

int handle_camera_info(const char*, void* out, unsigned short outSize) {
  camera_info_t info;
  int rc = qvcontrol_get_camera_info(&info);
  if (rc != 0) {
    return rc;
  }
  std::ostringstream json;
  // The model number is the first member and a bare number; those added by writeText bring their
  // own comma and are quoted, even when they hold digits.
  json << "{\"info\":{\"model_number\":" << info.model_number;
  writeText(json, "model_name", info.model_name);
  writeText(json, "firmware_version", info.firmware_version);
  writeText(json, "serial_number", info.serial_number);
  writeText(json, "board_type", info.board_type);
  writeText(json, "ap_mac", info.ap_mac);
  writeText(json, "ap_ssid", info.ap_ssid);
  writeText(json, "ap_has_default_credentials", info.ap_has_default_credentials ? "1" : "0");
  // A features word of 0 leaves the member out altogether. Otherwise bit 0 decides: 1 gives "16"
  // and 2 gives "0".
  if (info.common_camera_features != 0) {
    const int capabilities =
        (info.common_camera_features & kFeatureSsidOnly) != 0 ? kCapabilitiesSsidOnly : 0;
    writeText(json, "capabilities", std::to_string(capabilities).c_str());
  }
  json << "}}";
  return uri_write_answer(json.str(), out, outSize);
}

int handle_liveview_exposure(const char* params, void*, unsigned short) {
  int32_t mode = 0;
  if (uri_param_int(params, "mode=", mode) != UriParam::kOk || mode > kLiveviewModeMax) {
    return QV_ERR_INVALID_PARAM;
  }
  // Zero and negative modes need no point, so x and y are not read and zeros are sent in their
  // place.
  if (mode <= 0) {
    return sendInts(QVCONTROL_LIVEVIEW_MODE_SET, {mode, 0, 0});
  }
  int32_t x = 0;
  int32_t y = 0;
  // Both coordinates are required here: "mode=1&x=50&y=20" sends {1, 50, 20}, and leaving out y
  // sends nothing.
  if (uri_param_int(params, "x=", x) != UriParam::kOk || uri_param_int(params, "y=", y) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "Sending liveview_exposure command for mode:%d, x:%d y:%d", static_cast<int>(mode),
          static_cast<int>(x), static_cast<int>(y));
  return sendInts(QVCONTROL_LIVEVIEW_MODE_SET, {mode, x, y});
}
