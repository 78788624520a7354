/*
 * Serves the camera's system URIs: notifications, offload state, file deletion and tagging, beacon
 * settings, log level and a few one-byte commands. Some handlers pack their parameter and send one
 * command to the control daemon; others read or write CSI values directly, and the offload state
 * combines both. What lasts between requests is held in CSI or by the daemon, not in this code.
 * set_csi_analytics_source_wifi is shared with the Wi-Fi handlers and runs before a command is
 * sent. File names from a client pass mediaNameAccepted before they are put in a record.
 */
#include "qvcontrol_uri_system.h"

#include <cstring>
#include <sstream>
#include <string>

#include "csi.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_peers.h"
#include "qvc_storage.h"
#include "qvcontrol_http.h"
#include "qvcontrol_if.h"
#include "qvcontrol_uri_common.h"

namespace {

// The two events that tell the analytics readers a phone app identified
// itself.
constexpr uint32_t kClientInfoEventFirst = 0xFFFF0F76u;
constexpr uint32_t kClientInfoEventSecond = 0xFFFF1076u;

// CSI_BV_STATE bits.
constexpr uint32_t kStateOffload = 1u << 0;
constexpr uint32_t kStateNewMedia = 1u << 1;
constexpr uint32_t kStateBatteryOk = 1u << 2;
constexpr uint32_t kStateSdCardOk = 1u << 3;
// Bit 4 is skipped: handle_command_mobile_offload_get_state reports bits 0 to 3 and bit 5.
constexpr uint32_t kStatePaused = 1u << 5;

// The status field system_system_busy (a signed byte of the status blob).
constexpr size_t kStatusSystemBusy = 188;

// A file name from a client, checked as the storage operations check it
// before it reaches the daemon.
bool mediaNameAccepted(const std::string& name) {
  // The length is tested first, so an overlong name does not reach qvc_media_name_valid. The
  // rejected name is escaped because it is client text going into the log.
  if (name.size() > URI_MEDIA_NAME_MAX || !qvc_media_name_valid(name.c_str(), name.size())) {
    QV_KLOG(UTIL_LOG_ERROR, "Not a media file name: [%s]", qvLogEscape(name).c_str());
    return false;
  }
  return true;
}

// Serves single and group deletion, which differ in the command alone. The whole zeroed parameter
// is sent, not just the name, so the bytes behind the name are 0.
int sendDelete(int command, const char* params) {
  std::string name;
  if (!uri_param(params, "p=", name) || !mediaNameAccepted(name)) {
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t param[DELETE_FILE_PARAM_SIZE] = {};
  uri_put_text(param, sizeof param, name);
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(command, param, sizeof param, nullptr, 0);
}

// Commands whose argument is the low byte of the int p.
int sendLowByte(int command, const char* params) {
  int32_t value = 0;
  if (uri_param_int(params, "p=", value) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  set_csi_analytics_source_wifi();
  // Values outside a byte are reduced, not refused: p=256 is sent as 0 and p=-1 as 255.
  const uint8_t byte = static_cast<uint8_t>(value);
  return qvcontrol_send_command_param_response(command, &byte, sizeof byte, nullptr, 0);
}

// p as an unsigned 64-bit number, of which the low 32 bits count.
bool lowWordParam(const char* params, uint32_t& value) {
  uint64_t number = 0;
  if (uri_param_u64(params, "p=", number) != UriParam::kOk) {
    return false;
  }
  // The upper half is dropped without an error: 4294967297 becomes 1.
  value = static_cast<uint32_t>(number);
  return true;
}

// The size test has to come first. With a text shorter than the tail, text.size() - n would wrap
// around and compare would throw std::out_of_range. The match is case-sensitive.
bool endsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

}  // namespace

// A failed write is logged and not reported to the caller, so a request goes on even when its
// source could not be recorded.
void set_csi_analytics_source_wifi() {
  const uint8_t wifi = 1;
  int rc = csi_set(CSI_ANALYTICS_SOURCE, &wifi, sizeof wifi);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_set CSI_ANALYTICS_SOURCE 0x%02X failed - status %d", CSI_ANALYTICS_SOURCE,
            rc);
  }
}

// Forwards the whole query string, with its NUL, without parsing it. params must not be null,
// since strlen reads it directly.
int handle_notifications(const char* params, void*, unsigned short) {
  set_csi_analytics_source_wifi();
  const size_t length = std::strlen(params) + 1;
  // The command's length is an unsigned short, so 65534 characters and the NUL are the most that
  // fit. Without this test a length of 65536 would be cast to 0.
  if (length > 0xFFFF) {
    return QV_ERR_INVALID_PARAM;
  }
  return qvcontrol_send_command_param_response(QVCONTROL_PUSH_NOTIFICATIONS, params,
                                               static_cast<unsigned short>(length), nullptr, 0);
}

// Writes both events to the same key, one after the other. The return value reflects the second
// write.
int handle_command_set_client_info(const char*, void*, unsigned short) {
  set_csi_analytics_source_wifi();
  uri_csi_set_u32(CSI_WIRELESS_ANALYTICS_EVENT, kClientInfoEventFirst);
  return uri_csi_set_u32(CSI_WIRELESS_ANALYTICS_EVENT, kClientInfoEventSecond) == 0 ? QV_OK : QV_ERR;
}

// Clears CSI_NEW_MEDIA_AVAIL. The new_media value in the offload state is read from bit 1 of
// CSI_BV_STATE, which this handler does not write.
int handle_command_mobile_offload_clear_new_media_flag(const char*, void*, unsigned short) {
  set_csi_analytics_source_wifi();
  int rc = uri_csi_set_u32(CSI_NEW_MEDIA_AVAIL, 0);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error clearing CSI_NEW_MEDIA_AVAIL csi_status = %d", rc);
    return QV_ERR;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "CSI_NEW_MEDIA_AVAIL cleared");
  return QV_OK;
}

// Collects seven CSI values and the camera's status, and answers only when both parts were read. A
// failure in either returns QV_ERR with out unwritten, so a client does not receive zeros that
// stand for unread values.
int handle_command_mobile_offload_get_state(const char*, void* out, unsigned short outSize) {
  set_csi_analytics_source_wifi();
  uint32_t state = 0;
  uint32_t countBt = 0;
  uint32_t countRc = 0;
  uint32_t countAp = 0;
  uint32_t wakeReason = 0;
  uint32_t activity = 0;
  uint32_t busyFlag = 0;
  // Results are added up and tested once further down, so each key is tried even after an earlier
  // one failed. The number logged there is this sum, not the status of one call.
  int failures = uri_csi_get_u32(CSI_BV_STATE, &state);
  failures += uri_csi_get_u32(CSI_CNT_THIS_BOOT_BT, &countBt);
  failures += uri_csi_get_u32(CSI_CNT_THIS_BOOT_RC, &countRc);
  failures += uri_csi_get_u32(CSI_CNT_THIS_BOOT_AP, &countAp);
  failures += uri_csi_get_u32(CSI_CAMERA_WAKE_REASON, &wakeReason);
  failures += uri_csi_get_u32(CSI_BV_ACTIVITY, &activity);
  failures += uri_csi_get_u32(CSI_BV_BUSY, &busyFlag);

  // The camera's own busy flag joins the offload daemon's. Without the
  // camera's status the busy state is not known: an answer would report a
  // value that was never read.
  uint8_t status[CAMERA_STATUS_BLOB_SIZE] = {};
  const int statusRc =
      qvcontrol_send_command_param_response(QVCONTROL_GET_ALL_STATUS, nullptr, 0, status, sizeof status);
  if (statusRc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "camera status not read in mobile offload get state err=%d %s", statusRc,
            qvc_failure_text().c_str());
    return QV_ERR;
  }
  // The byte is signed, so 0xFF becomes -1 and not 255.
  const int32_t systemBusy = static_cast<int8_t>(status[kStatusSystemBusy]);
  // Busy means that the two values combined give exactly 1: 0 and 1, or 1 and 1. With a system
  // value of -1 the result is -1, which counts as not busy.
  const int busy = (static_cast<int32_t>(busyFlag) | systemBusy) == 1 ? 1 : 0;
  if (busy != 0) {
    // A busy camera is reported as not ready for offload. State 0x07 becomes 0x06, so the other
    // flags keep their values. This changes the local copy alone; CSI_BV_STATE is not written.
    state &= ~kStateOffload;
  }
  if (failures != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "CSI get error in moble offload get state err=%d", failures);
    return QV_ERR;
  }

  // Each flag is reduced to 0 or 1 before printing; the bare mask would show the battery bit as 4.
  const int offload = (state & kStateOffload) != 0;
  const int newMedia = (state & kStateNewMedia) != 0;
  const int batteryOk = (state & kStateBatteryOk) != 0;
  const int sdCardOk = (state & kStateSdCardOk) != 0;
  const int paused = (state & kStatePaused) != 0;
  std::ostringstream json;
  json << "{\"mobile_offload_state\":" << offload << ",\"new_media\":" << newMedia
       << ",\"battery_ok\":" << batteryOk << ",\"sd_card_ok\":" << sdCardOk << ",\"camera_busy\":" << busy
       << ",\"paused\":" << paused << ",\"cnt_this_boot_bt\":" << countBt
       << ",\"cnt_this_boot_rc\":" << countRc << ",\"cnt_this_boot_ap\":" << countAp
       << ",\"wakeup_reason\":" << wakeReason << ",\"st_activity\":" << activity << "}";
  int rc = uri_write_answer(json.str(), out, outSize);
  QV_KLOG(UTIL_LOG_ERROR,
          "mobile offload state st=%d nm=%d batt=%d sdcard=%d busy=%d paused=%d wakupe=%d activty=%d",
          offload, newMedia, batteryOk, sdCardOk, busy, paused, static_cast<int>(wakeReason),
          static_cast<int>(activity));
  return rc;
}

int handle_delete(const char* params, void*, unsigned short) {
  return sendDelete(QVCONTROL_DELETE, params);
}

int handle_delete_group(const char* params, void*, unsigned short) {
  return sendDelete(QVCONTROL_DELETE_GROUP, params);
}

// Checks the name, then tag_enable, then the offset, and builds the record only when all have
// passed. The offset is required unless the name ends in JPG.
int handle_tag_playback(const char* params, void*, unsigned short) {
  std::string name;
  if (!uri_param(params, "p=", name) || !mediaNameAccepted(name)) {
    return QV_ERR_INVALID_PARAM;
  }
  uint32_t enable = 1;
  std::string text;
  switch (uri_param_u32(params, "tag_enable=", enable, &text)) {
    case UriParam::kMissing:
      // Without tag_enable the command is sent with 1. It is set again here so that the default
      // does not depend on what uri_param_u32 leaves in enable.
      enable = 1;
      break;
    case UriParam::kMalformed:
      QV_KLOG(UTIL_LOG_ERROR, "Couldn't parse value for tag_enable %s for file:%s", qvLogEscape(text).c_str(),
              qvLogEscape(name).c_str());
      return QV_ERR_INVALID_PARAM;
    case UriParam::kOk:
      if (enable > 1) {
        QV_KLOG(UTIL_LOG_ERROR, "Invalid value %d for tag_enable %s", static_cast<int>(enable),
                qvLogEscape(text).c_str());
        return QV_ERR_INVALID_PARAM;
      }
      break;
  }
  uint32_t offset = 0;
  // A photo has no playback position, so its tag parameter is not read, even if given, and the
  // offset goes out as 0. For other names a missing offset is an error, as 0 could not be told
  // from a real position.
  if (endsWith(name, "JPG")) {
    QV_KLOG(UTIL_LOG_DEBUG, "Tagging a photo [%s]: tag_enable:%d", qvLogEscape(name).c_str(),
            static_cast<int>(enable));
  } else {
    switch (uri_param_u32(params, "tag=", offset, &text)) {
      case UriParam::kMissing:
        QV_KLOG(UTIL_LOG_ERROR, "No tag offset specified for file %s", qvLogEscape(name).c_str());
        return QV_ERR_INVALID_PARAM;
      case UriParam::kMalformed:
        QV_KLOG(UTIL_LOG_ERROR, "Couldn't parse value for offset:%s for %s", qvLogEscape(text).c_str(),
                qvLogEscape(name).c_str());
        return QV_ERR_INVALID_PARAM;
      case UriParam::kOk:
        break;
    }
    QV_KLOG(UTIL_LOG_DEBUG, "Tagging a video [%s]: tag_enable:%d, offset:%d", qvLogEscape(name).c_str(),
            static_cast<int>(enable), static_cast<int>(offset));
  }
  // Zeroed first, so the bytes after the name, and any the three fields do not cover, are sent as
  // 0.
  uint8_t record[TAG_PLAYBACK_SIZE] = {};
  qv_store_le32(record + TAG_PLAYBACK_ENABLE, enable);
  uri_put_text(record + TAG_PLAYBACK_NAME, TAG_PLAYBACK_NAME_SIZE, name);
  qv_store_le32(record + TAG_PLAYBACK_OFFSET, offset);
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(QVCONTROL_KEYMARK_TAG_PLAYBACK, record, sizeof record, nullptr,
                                               0);
}

int handle_locate(const char* params, void*, unsigned short) {
  return sendLowByte(QVCONTROL_LOCATE, params);
}

int handle_fw_update_done(const char* params, void*, unsigned short) {
  return sendLowByte(QVCONTROL_FW_UPDATE_DONE, params);
}

// No value of p is singled out here: p=0 sends the command just as p=1 does, with that value as
// the argument byte.
int handle_factory_reset(const char* params, void*, unsigned short) {
  return sendLowByte(QVCONTROL_FACTORY_RESET, params);
}

// A missing p is refused silently, a malformed one is logged first. The level has no upper limit
// here; 5 is sent as the bytes 05 00 00 00.
int handle_command_debug_level_server(const char* params, void*, unsigned short) {
  uint32_t level = 0;
  std::string text;
  switch (uri_param_u32(params, "p=", level, &text)) {
    case UriParam::kMissing:
      return QV_ERR_INVALID_PARAM;
    case UriParam::kMalformed:
      QV_KLOG(UTIL_LOG_ERROR, "Error parsing parameter for debug_level_server command [%s]",
              qvLogEscape(text).c_str());
      return QV_ERR_INVALID_PARAM;
    case UriParam::kOk:
      break;
  }
  set_csi_analytics_source_wifi();
  uint8_t param[4];
  qv_store_le32(param, level);
  return qvcontrol_send_command_param_response(QVCONTROL_SET_LOG_LEVEL, param, sizeof param, nullptr, 0);
}

// All three values must be readable. The JSON is built only after the last read, so a failure
// leaves no partial answer in out.
int handle_command_system_get_beacon(const char*, void* out, unsigned short outSize) {
  set_csi_analytics_source_wifi();
  char uuid[CSI_VALUE_MAX] = {};
  uint32_t length = 0;
  int rc = csi_get(CSI_BV_BEACON_UUID, sizeof uuid, &length, uuid);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "get_csi_str error, %d", rc);
    return QV_ERR_INVALID_PARAM;
  }
  // json_escape takes a C string, so the value needs its NUL. It goes right after the data, or
  // over the last byte when the value fills the whole array.
  uuid[length < sizeof uuid ? length : sizeof uuid - 1] = '\0';
  uint32_t major = 0;
  rc = uri_csi_get_u32(CSI_BV_BEACON_MAJOR, &major);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "get_csi_beacon_major error, %d", rc);
    return QV_ERR_INVALID_PARAM;
  }
  uint32_t minor = 0;
  rc = uri_csi_get_u32(CSI_BV_BEACON_MINOR, &minor);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "get_csi_beacon_minor error, %d", rc);
    return QV_ERR_INVALID_PARAM;
  }
  std::ostringstream json;
  json << "{\"uuid\":\"";
  // The uuid can be any text a client stored through handle_command_system_set_beacon. Unescaped,
  // a quote in it would end the JSON string early.
  json_escape(json, uuid);
  json << "\",\"major\":" << major << ",\"minor\":" << minor << "}";
  return uri_write_answer(json.str(), out, outSize);
}

// Each parameter is optional and is written as soon as it is read; a request with none of them
// returns QV_OK. A failed CSI write is remembered while the remaining values are still tried, and
// turns the final result into QV_ERR.
int handle_command_system_set_beacon(const char* params, void*, unsigned short) {
  bool failed = false;
  std::string uuid;
  if (uri_param(params, "uuid=", uuid)) {
    if (uuid.size() > CSI_VALUE_MAX) {
      QV_KLOG(UTIL_LOG_ERROR, "Zelko UserID length exceeds limit, truncating!");
      uuid.resize(CSI_VALUE_MAX);
    }
    QV_KLOG(UTIL_LOG_ERROR, "csi_set CSI_BV_BEACON_UUID = %s", qvLogEscape(uuid).c_str());
    // Stored by length, without a NUL, which is why the reader in handle_command_system_get_beacon
    // terminates the text itself.
    int rc = csi_set(CSI_BV_BEACON_UUID, uuid.data(), static_cast<uint32_t>(uuid.size()));
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Unable to set CSI_BV_BEACON_UUID, %d", rc);
      failed = true;
    }
  }
  struct NumberKey {
    const char* key;
    uint32_t csiKey;
    const char* setLog;
    const char* failLog;
  };
  // setLog is used as a format string with one int, so a new row needs exactly one %d there.
  // failLog is printed as plain text.
  const NumberKey numbers[] = {
      {"major=", CSI_BV_BEACON_MAJOR, "csi_set CSI_BV_BEACON_MAJOR=%d", "Unable to set CSI_BEACON_MAJOR "},
      {"minor=", CSI_BV_BEACON_MINOR, "csi_set CSI_BV_BEACON_MINOR=%d", "Unable to set CSI_BEACON_MINOR "},
  };
  for (const NumberKey& number : numbers) {
    uint32_t value = 0;
    switch (uri_param_u32(params, number.key, value)) {
      case UriParam::kMissing:
        // Applies to the for loop, not the switch: an absent major goes straight on to minor.
        continue;
      case UriParam::kMalformed:
        // Ends the request at once, so with a valid major and a malformed minor the major is
        // already stored.
        return QV_ERR_INVALID_PARAM;
      case UriParam::kOk:
        break;
    }
    QV_KLOG(UTIL_LOG_ERROR, number.setLog, static_cast<int>(value));
    if (uri_csi_set_u32(number.csiKey, value) != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "%s", number.failLog);
      failed = true;
    }
  }
  set_csi_analytics_source_wifi();
  return failed ? QV_ERR : QV_OK;
}

// The value is stored as given after reduction to its low 32 bits; it is not limited to 0 and 1.
int handle_command_system_enable_beacon(const char* params, void*, unsigned short) {
  uint32_t value = 0;
  if (!lowWordParam(params, value)) {
    return QV_ERR_INVALID_PARAM;
  }
  set_csi_analytics_source_wifi();
  int rc = uri_csi_set_u32(CSI_BV_ENABLE_BEACON, value);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error setting CSI_BV_BEACPN_PS,  csi_status = %d", rc);
    return QV_ERR;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "CSI_BV_BEACON_PS set to %d", static_cast<int>(value));
  return QV_OK;
}

// Stores the activity first and then, for two of its values, lifts the pause. The two writes are
// separate, so QV_ERR from the second one leaves the new activity in place.
int handle_command_system_notify_event(const char* params, void*, unsigned short) {
  uint32_t value = 0;
  if (!lowWordParam(params, value)) {
    return QV_ERR_INVALID_PARAM;
  }
  set_csi_analytics_source_wifi();
  int rc = uri_csi_set_u32(CSI_BV_ACTIVITY, value);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error setting CSI_BV_ACTIVITY,  csi_status = %d", rc);
    return QV_ERR;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "CSI_BV_ACTIVITY set to %d", static_cast<int>(value));
  // Compares the reduced value, so p=4294967298 counts as 2 and clears the pause as well. Other
  // activities leave CSI_BV_PAUSED as it was.
  if (value == 1 || value == 2) {
    if (uri_csi_set_u32(CSI_BV_PAUSED, 0) != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "CSI_BV_PAUSED Clear failed, mobile offload may still be disabled");
      return QV_ERR;
    }
    QV_KLOG(UTIL_LOG_DEBUG, "CSI_BV_PAUSED Cleared due to mobile wakeup");
  }
  return QV_OK;
}
