/*
 * Turns the query parameters of the Wi-Fi URIs into control daemon commands, and for the scan and
 * list URIs the daemon's reply into JSON. Parameters are checked before the command they belong to
 * is sent. The handlers that carry an SSID fill a zeroed record of WIFI_SSID_CONFIG_SIZE bytes and
 * hand it to sendConfig, which marks Wi-Fi as the analytics source and then sends. The scan list
 * is read one page at a time through fetchPage, which ssid_list_collect calls when the whole list
 * is wanted. No state is kept here between requests.
 */
#include "qvcontrol_uri_network.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "csi.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvcontrol_if.h"
#include "qvcontrol_uri_common.h"
#include "qvcontrol_uri_ssid_list.h"
#include "qvcontrol_uri_system.h"

namespace {

// Largest text read from CSI: a value and its terminating NUL.
constexpr uint32_t kCsiTextMax = CSI_VALUE_MAX - 1;
// Common camera features bit 0: the wireless set-up takes the SSID only.
constexpr uint32_t kFeatureSsidOnly = 1u << 0;

// Counts bytes, not characters: an SSID of 11 three-byte UTF-8 characters has 33 bytes and is
// refused at a limit of 32.
bool lengthWithin(const std::string& text, size_t max) {
  return !text.empty() && text.size() <= max;
}

// The ssid parameter, 1 to 32 characters.
bool ssidParam(const char* params, std::string& ssid) {
  if (!uri_param(params, "ssid=", ssid)) {
    return false;
  }
  if (!lengthWithin(ssid, WIFI_SSID_MAX)) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid ssid length %d, must be 1 to %d", static_cast<int>(ssid.size()),
            static_cast<int>(WIFI_SSID_MAX));
    return false;
  }
  return true;
}

// The optional pw parameter: absent, or 1 to 32 characters.
bool passwordParam(const char* params, std::string& password, bool* given) {
  *given = uri_param(params, "pw=", password);
  // An absent pw passes because the length is then not tested. A pw that is present but empty
  // fails, as lengthWithin refuses size 0.
  if (*given && !lengthWithin(password, WIFI_PASSWORD_MAX)) {
    QV_KLOG(UTIL_LOG_ERROR, "Invalid password length %d, must be 1 to %d", static_cast<int>(password.size()),
            static_cast<int>(WIFI_PASSWORD_MAX));
    return false;
  }
  return true;
}

// record must hold WIFI_SSID_CONFIG_SIZE bytes, since that many are sent whichever fields the
// command uses. No reply buffer is given, so the caller gets the result code alone.
int sendConfig(int command, const uint8_t* record) {
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(command, record, WIFI_SSID_CONFIG_SIZE, nullptr, 0);
}

// One page of the scan results at index.
int fetchPage(uint8_t index, uint8_t* page) {
  // The argument is the single index byte, so a request can address entries 0 to 255 only.
  return qvcontrol_send_command_param_response(QVCONTROL_WIFI_SSID_LIST, &index, sizeof index, page,
                                               WIFI_SSID_LIST_SIZE);
}

}  // namespace

// p is not range-checked here. The cast keeps its bit pattern, so p=-1 is sent as four 0xFF bytes.
int handle_ap_control(const char* params, void*, unsigned short) {
  int32_t action = 0;
  if (uri_param_int(params, "p=", action) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t param[4];
  qv_store_le32(param, static_cast<uint32_t>(action));
  set_csi_analytics_source_wifi();
  return qvcontrol_send_command_param_response(QVCONTROL_WIFI_AP_CONTROL, param, sizeof param, nullptr, 0);
}

// Fills the record in steps: name, password, no_bounce. The camera info has to be read before the
// password, because its feature bits decide whether pw counts. Each failing step returns before
// sendConfig, so a half-filled record is not sent.
int handle_ap_config(const char* params, void*, unsigned short) {
  std::string ssid;
  if (!uri_param(params, "ssid=", ssid)) {
    return QV_ERR_INVALID_PARAM;
  }
  // The access point's name takes 31 characters; a longer one is cut. An
  // empty one is the daemon's to refuse.
  ssid.resize(std::min(ssid.size(), WIFI_AP_SSID_MAX));
  camera_info_t info;
  int rc = qvcontrol_get_camera_info(&info);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "qvcontrol_get_camera_info error, %d", rc);
    return QV_ERR_INVALID_PARAM;
  }
  // Zeroed so that fields this command does not set, such as the auth type at offset 100, go out
  // as 0 and not as stack contents.
  uint8_t record[WIFI_SSID_CONFIG_SIZE] = {};
  uri_put_text(record + WIFI_SSID_CONFIG_SSID, WIFI_SSID_CONFIG_SSID_SIZE, ssid);

  std::string password;
  const bool ssidOnly = (info.common_camera_features & kFeatureSsidOnly) != 0;
  const bool given = uri_param(params, "pw=", password);
  if (given && !ssidOnly) {
    // Up to 63 characters are taken, a longer password is cut; an empty
    // one is the daemon's to refuse.
    password.resize(std::min(password.size(), WIFI_STORED_PASSWORD_MAX));
    // The passphrase ends up in the Wi-Fi driver's configuration file: a
    // control character there would add lines of its own.
    if (!std::all_of(password.begin(), password.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) {
      QV_KLOG(UTIL_LOG_ERROR, "Invalid password, must be printable characters");
      return QV_ERR_INVALID_PARAM;
    }
  } else {
    // Reached without pw, or with pw on an SSID-only camera. The second case is logged because the
    // client's value is dropped there.
    if (given) {
      QV_KLOG(UTIL_LOG_ERROR, "Wireless 2.0 flow - skipping password/only setting SSID");
    }
    // One byte larger than the size given to csi_get and zeroed first, so a NUL still follows a
    // value that fills all kCsiTextMax bytes.
    char stored[kCsiTextMax + 1] = {};
    uint32_t length = 0;
    rc = csi_get(CSI_APP_PASSPHRASE, kCsiTextMax, &length, stored);
    if (rc != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "get_csi_str error, %d", rc);
      return QV_ERR_INVALID_PARAM;
    }
    // The reported length is capped at kCsiTextMax, so a larger one cannot make the read run past
    // stored.
    password =
        uri_get_text(reinterpret_cast<const uint8_t*>(stored), length < kCsiTextMax ? length : kCsiTextMax);
    // A password from the client is cut to 63 characters, but a stored one that is longer is
    // refused, so no shortened copy of it is sent.
    if (password.size() > WIFI_STORED_PASSWORD_MAX) {
      QV_KLOG(UTIL_LOG_ERROR, "Stored access point password of %d characters does not fit",
              static_cast<int>(password.size()));
      return QV_ERR;
    }
  }
  uri_put_text(record + WIFI_SSID_CONFIG_PASSWORD, WIFI_SSID_CONFIG_PASSWORD_SIZE, password);

  int32_t noBounce = 0;
  std::string text;
  // Absent counts as 0. Text that is no number and numbers other than 0 and 1 both end the
  // request, and the rejected text is escaped for the log because it comes from the client.
  switch (uri_param_int(params, "no_bounce=", noBounce, &text)) {
    case UriParam::kMissing:
      noBounce = 0;
      break;
    case UriParam::kMalformed:
      QV_KLOG(UTIL_LOG_ERROR, "Invalid paramater value for no_bounce, expect 0,1 got [%s]",
              qvLogEscape(text).c_str());
      return QV_ERR_INVALID_PARAM;
    case UriParam::kOk:
      if (noBounce != 0 && noBounce != 1) {
        QV_KLOG(UTIL_LOG_ERROR, "Invalid range for no_bounce param, must be 0,1 was %d",
                static_cast<int>(noBounce));
        return QV_ERR_INVALID_PARAM;
      }
      break;
  }
  qv_store_le32(record + WIFI_SSID_CONFIG_NO_BOUNCE, static_cast<uint32_t>(noBounce));
  return sendConfig(QVCONTROL_WIFI_AP_SSID_CONFIG, record);
}

int handle_ssid_scan(const char* params, void* out, unsigned short outSize) {
  int32_t start = 0;
  if (uri_param_int(params, "p=", start) != UriParam::kOk) {
    return QV_ERR_INVALID_PARAM;
  }
  set_csi_analytics_source_wifi();
  // The low byte alone is sent, so p=257 reaches the daemon as 1.
  const uint8_t byte = static_cast<uint8_t>(start);
  uint8_t reply[4] = {};
  int rc = qvcontrol_send_command_param_response(QVCONTROL_WIFI_SSID_SCAN, &byte, sizeof byte, reply,
                                                 sizeof reply);
  // The daemon's code goes back unchanged and out is left unwritten, as reply holds no scan id
  // then.
  if (rc != 0) {
    return rc;
  }
  std::ostringstream json;
  json << "\n{\"scan_id\":" << static_cast<int32_t>(qv_load_le32(reply)) << "}";
  return uri_write_answer(json.str(), out, outSize);
}

// A missing p and a malformed p are different cases: the first asks for the whole list, the second
// is refused before a request is made.
int handle_ssid_list(const char* params, void* out, unsigned short outSize) {
  int32_t index = 0;
  const UriParam p = uri_param_int(params, "p=", index);
  if (p == UriParam::kMalformed) {
    return QV_ERR_INVALID_PARAM;
  }
  set_csi_analytics_source_wifi();
  SsidList list;
  int rc;
  if (p == UriParam::kOk) {
    // SsidPageFetch expects a zeroed page: bytes that a reply leaves unfilled then read as 0.
    uint8_t page[WIFI_SSID_LIST_SIZE] = {};
    rc = fetchPage(static_cast<uint8_t>(index), page);
    if (rc == 0) {
      list = ssid_list_read_page(page);
    }
  } else {
    rc = ssid_list_collect(fetchPage, &list);
  }
  std::ostringstream json;
  if (rc == 0) {
    // QV_ERR yields a JSON body as well as its return code. Other failures return at once with out
    // untouched.
    ssid_list_to_json(json, list);
  } else if (rc == QV_ERR) {
    json << "\n{\"scan_failed\":1}\n";
  } else {
    return rc;
  }
  if (!uri_copy_output(json.str(), out, outSize)) {
    QV_KLOG(UTIL_LOG_ERROR, "Not enough room in buffer for response\n");
  }
  return rc;
}

// The auth type stays 0 in this record; handle_ssid_select is the handler that sets it. An SSID of
// the full 32 characters and its NUL exactly fill the 33-byte field.
int handle_ssid_save(const char* params, void*, unsigned short) {
  std::string ssid;
  std::string password;
  bool given = false;
  if (!ssidParam(params, ssid) || !passwordParam(params, password, &given)) {
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t record[WIFI_SSID_CONFIG_SIZE] = {};
  uri_put_text(record + WIFI_SSID_CONFIG_SSID, WIFI_SSID_CONFIG_SSID_SIZE, ssid);
  uri_put_text(record + WIFI_SSID_CONFIG_PASSWORD, WIFI_SSID_CONFIG_PASSWORD_SIZE, password);
  return sendConfig(QVCONTROL_WIFI_SSID_SAVE, record);
}

int handle_ssid_select(const char* params, void*, unsigned short) {
  std::string ssid;
  std::string password;
  bool given = false;
  std::string authText;
  // The tests run left to right and stop at the first failure, so without auth_type the SSID and
  // password are not looked at.
  if (!uri_param(params, "auth_type=", authText) || !ssidParam(params, ssid) ||
      !passwordParam(params, password, &given)) {
    return QV_ERR_INVALID_PARAM;
  }
  uint32_t authType = 0;
  if (!uri_read_u32(authText, authType)) {
    return QV_ERR_INVALID_PARAM;
  }
  uint8_t record[WIFI_SSID_CONFIG_SIZE] = {};
  uri_put_text(record + WIFI_SSID_CONFIG_SSID, WIFI_SSID_CONFIG_SSID_SIZE, ssid);
  uri_put_text(record + WIFI_SSID_CONFIG_PASSWORD, WIFI_SSID_CONFIG_PASSWORD_SIZE, password);
  // The number is passed on without a check against known types: 2 is stored at offset 100 as the
  // bytes 02 00 00 00.
  qv_store_le32(record + WIFI_SSID_CONFIG_AUTH_TYPE, authType);
  return sendConfig(QVCONTROL_WIFI_SSID_SELECT, record);
}

int handle_ssid_delete(const char* params, void*, unsigned short) {
  std::string ssid;
  if (!ssidParam(params, ssid)) {
    return QV_ERR_INVALID_PARAM;
  }
  // The SSID is the only field filled in; password and auth type stay zero.
  uint8_t record[WIFI_SSID_CONFIG_SIZE] = {};
  uri_put_text(record + WIFI_SSID_CONFIG_SSID, WIFI_SSID_CONFIG_SSID_SIZE, ssid);
  return sendConfig(QVCONTROL_WIFI_SSID_DELETE, record);
}
