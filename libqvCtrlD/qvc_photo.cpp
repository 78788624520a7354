/*
 * Fits the white balance to a chosen exposure time, for photo mode and, through the road argument,
 * for multi-shot mode as well. The road names the group, the two actions and the log texts, so the
 * routine itself knows no mode. It reads the current value first and sends a new one only if that
 * is auto and the exposure is fixed.
 */
#include "qvc_photo.h"

#include <cstdint>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_white_balance.h"

namespace {

// White balances the camera knows; anything above counts as auto.
constexpr uint32_t kWhiteBalanceMax = 11;
constexpr int kWhiteBalanceBytes = 4;
constexpr uint8_t kWhiteBalanceForFixedExposure = 2;

const qvc_white_balance_road kPhotoRoad = {REMOTE_GROUP_PHOTO, REMOTE_PHOTO_WHITE_BALANCE_GET,
                                           REMOTE_PHOTO_WHITE_BALANCE_SET, "qvc_photo_white_balance_get",
                                           "qvc_photo_white_balance_set"};

}  // namespace

int qvc_white_balance_best_fit(qvc_msg_q_context_t* context, const qvc_white_balance_road& road,
                               int exposure) {
  uint32_t white_balance = 0;
  const uint8_t* reply = nullptr;
  int length = 0;
  // A failed read is not returned: white_balance stays 0 and the routine goes on as with auto.
  if (qvc_send_remote_api_for_response(context, road.group, road.get_action, &reply, &length) == QV_OK &&
      reply != nullptr) {
    if (length > kWhiteBalanceBytes) {
      QV_KLOG(UTIL_LOG_ERROR, "invalid white_balance rsp_size, %d\n", length);
    } else {
      // Lowest byte first, and shorter replies are accepted: {5} and {5, 0} both give 5, while {0,
      // 1} gives 256 and falls back to auto below.
      for (int i = 0; i < length; ++i) {
        white_balance |= static_cast<uint32_t>(reply[i]) << (8 * i);
      }
    }
  }
  if (white_balance > kWhiteBalanceMax) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid white_balance, %d\n", static_cast<int>(white_balance));
    QV_KLOG(UTIL_LOG_ERROR, "%s %d, use default AUTO white balance\n", road.get_name, -1);
    white_balance = 0;
  }
  if (exposure == 0 || white_balance != 0) {
    return QV_OK;
  }
  const uint8_t payload[1] = {kWhiteBalanceForFixedExposure};
  int rc = qvc_send_remote_api_payload(context, road.group, road.set_action, payload, sizeof payload);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "%s %d\n", road.set_name, rc);
  }
  return rc;
}

int qvc_photo_arvolt_reset(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_PHOTO, REMOTE_PHOTO_ARVOLT_RESET);
}

int qvc_photo_set_white_balance_best_fit(qvc_msg_q_context_t* context, int exposure) {
  return qvc_white_balance_best_fit(context, kPhotoRoad, exposure);
}
