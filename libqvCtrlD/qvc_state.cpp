/*
 * Answers questions about the camera's identity and access point from the csi keys, without
 * sending it a request. Text values mostly go through getCsiString, which ends them with a zero
 * inside the caller's buffer. The model number and model name have readers of their own because an
 * empty value is an error for them, whereas getCsiString returns an empty string with QV_OK.
 */
#include "qvc_state.h"

#include <algorithm>
#include <cstring>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"

namespace {

// The passphrase the network manager gives the access point at a factory
// reset; the camera tells the app when it is still in use.
constexpr char kFactoryApPassphrase[] = "varadorav";

// Reads a text key into the caller's buffer and terminates it after the
// bytes read, within the buffer and within the largest value.
int getCsiString(uint32_t key, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    QV_KLOG(UTIL_LOG_ERROR, "null buf\n");
    return QV_ERR_INVALID_PARAM;
  }
  // The read is held to the smaller of the buffer and the largest value, so room is at least 1 and
  // room - 1 below is a valid index.
  const uint32_t room = std::min(static_cast<uint32_t>(size), CSI_VALUE_MAX);
  uint32_t len = 0;
  int rc = csi_get(key, room, &len, buffer);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get key/error, %u,%d\n", key, rc);
    buffer[0] = '\0';
    return QV_ERR_INVALID_PARAM;
  }
  // With room for 8 bytes, a value of 5 gets its zero at index 5; a value of 8 loses its last byte
  // to the zero at index 7.
  buffer[len < room ? len : room - 1] = '\0';
  return QV_OK;
}

}  // namespace

int qvc_state_get_model_number(uint8_t* out) {
  if (out == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null buf\n");
    return QV_ERR_INVALID_PARAM;
  }
  // Takes a value of full size although only its first byte is used.
  unsigned char value[CSI_VALUE_MAX];
  uint32_t len = 0;
  int rc = csi_get(CSI_MODEL_NUMBER, sizeof value, &len, value);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get csi err, %d\n", rc);
    return QV_ERR_INVALID_PARAM;
  }
  // The two failures stay distinguishable: a failed read gives QV_ERR_INVALID_PARAM, a key without
  // contents QV_ERR.
  if (len == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get invalid len, %d\n", static_cast<int>(len));
    return QV_ERR;
  }
  *out = value[0];
  return QV_OK;
}

int qvc_state_get_model_name(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    QV_KLOG(UTIL_LOG_ERROR, "null buf\n");
    return QV_ERR_INVALID_PARAM;
  }
  uint32_t len = 0;
  int rc = csi_get(CSI_MODEL_NAME, static_cast<uint32_t>(size), &len, buffer);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get csi err, %d\n", rc);
    // The buffer is emptied on failure too, so a caller that ignores the result still finds a
    // terminated string.
    buffer[0] = '\0';
    return QV_ERR_INVALID_PARAM;
  }
  if (len == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get invalid len, %d\n", static_cast<int>(len));
    buffer[0] = '\0';
    return QV_ERR;
  }
  buffer[len < static_cast<uint32_t>(size) ? len : static_cast<uint32_t>(size) - 1] = '\0';
  return QV_OK;
}

int qvc_state_get_firmware_version(char* buffer, int size) {
  return getCsiString(CSI_FIRMWARE_VERSION, buffer, size);
}

int qvc_state_get_serial_number(char* buffer, int size) {
  return getCsiString(CAMERASN, buffer, size);
}

int qvc_state_get_board_type(char* buffer, int size) {
  return getCsiString(BOARDTYPE, buffer, size);
}

int qvc_state_get_ap_mac(char* buffer, int size) {
  return getCsiString(CSI_AP_MAC, buffer, size);
}

int qvc_state_get_ap_ssid(char* buffer, int size) {
  return getCsiString(CSI_APP_SSID, buffer, size);
}

int qvc_state_get_ap_has_default_credentials(bool* out) {
  if (out == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null has_default_credentials\n");
    return QV_ERR_INVALID_PARAM;
  }
  char passphrase[CSI_VALUE_MAX];
  uint32_t len = 0;
  int rc = csi_get(CSI_APP_PASSPHRASE, sizeof passphrase, &len, passphrase);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "csi_get key/error, %u,%d\n", CSI_APP_PASSPHRASE, rc);
    QV_KLOG(UTIL_LOG_ERROR, "get_csi_str error, %d", QV_ERR_INVALID_PARAM);
    return QV_ERR_INVALID_PARAM;
  }
  // The constant's terminating zero is not counted. Comparing the lengths first keeps a longer
  // passphrase with the same beginning from matching, and memcmp needs no terminator in the bytes
  // read.
  const size_t factoryLen = sizeof kFactoryApPassphrase - 1;
  *out = len == factoryLen && std::memcmp(passphrase, kFactoryApPassphrase, factoryLen) == 0;
  return QV_OK;
}

int qvc_state_get_common_camera_features(uint32_t* out) {
  if (out == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null buf\n");
    return QV_ERR_INVALID_PARAM;
  }
  *out = 0;
  // Set to 0 beforehand, so bytes that csi_get does not write read as no feature. Its code is
  // returned as it is, unlike in the other readers.
  uint32_t len = 0;
  return csi_get(CSI_COMMON_CAMERA_FEATURES, sizeof *out, &len, out);
}
