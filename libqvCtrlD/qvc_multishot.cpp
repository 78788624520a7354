/*
 * Keeps the multi-shot settings in step with a changed exposure time. White balance is left to the
 * routine shared with photo mode, which gets the multi-shot group and actions through
 * kMultishotRoad. The night-lapse rate is read from the camera, compared in seconds through the
 * two tables, and replaced by the continuous rate when the interval leaves no room for the
 * exposure.
 */
#include "qvc_multishot.h"

#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_white_balance.h"

namespace {

// Interval of each night-lapse rate and exposure of each index, in seconds.
constexpr int kRateSeconds[QVC_NIGHTLAPSE_RATES] = {10, 15, 20, 30, 60, 120, 300, 1800, 3600, 0, 4, 5};
// Indexed by exposure index, and the order must match the camera's numbering, as the index is used
// unconverted.
constexpr int kExposureSeconds[QVC_NIGHTLAPSE_EXPOSURES] = {0, 2, 5, 10, 15, 20, 30};

const qvc_white_balance_road kMultishotRoad = {
    REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_WHITE_BALANCE_GET, REMOTE_MULTISHOT_WHITE_BALANCE_SET,
    "qvc_multishot_white_balance_get", "qvc_multishot_white_balance_set"};

}  // namespace

int qvc_multishot_arvolt_reset(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_ARVOLT_RESET);
}

int qvc_multishot_set_white_balance_best_fit(qvc_msg_q_context_t* context, int exposure) {
  return qvc_white_balance_best_fit(context, kMultishotRoad, exposure);
}

int qvc_multishot_nightlapse_rate_get(qvc_msg_q_context_t* context, uint8_t* rate) {
  if (rate == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null nightlapse_rate\n");
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t* reply = nullptr;
  // The query asks for at least 1 byte, which is what makes reading reply[0] valid after QV_OK.
  int rc = qvc_send_remote_api_query(context, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_NIGHTLAPSE_RATE_GET,
                                     nullptr, 0, 1, &reply, nullptr);
  if (rc != QV_OK) {
    return rc;
  }
  *rate = reply[0];
  return QV_OK;
}

int qvc_multishot_nightlapse_rate_set(qvc_msg_q_context_t* context, int rate) {
  if (rate >= QVC_NIGHTLAPSE_RATES) {
    QV_KLOG(UTIL_LOG_ERROR, "invalid nightlapse_rate, %d\n", rate);
    return QV_ERR_INVALID_PARAM;
  }
  const uint8_t payload[1] = {static_cast<uint8_t>(rate)};
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_MULTISHOT, REMOTE_MULTISHOT_NIGHTLAPSE_RATE_SET,
                                     payload, sizeof payload);
}

int qvc_multishot_nightlapse_rate_best_fit(qvc_msg_q_context_t* context, int exposure_index) {
  // The camera judges exposure values of its own; the rate is fitted only to
  // the exposures known here.
  if (exposure_index < 0 || exposure_index >= QVC_NIGHTLAPSE_EXPOSURES) {
    QV_KLOG(UTIL_LOG_ERROR, "no nightlapse fit for exposure index, %d\n", exposure_index);
    return QV_OK;
  }
  uint8_t rate = 0;
  int rc = qvc_multishot_nightlapse_rate_get(context, &rate);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_send_remote_api error %d\n", rc);
    return rc;
  }
  // A rate from the camera may lie beyond the table, so it has to be checked before it serves as
  // an index.
  if (rate >= QVC_NIGHTLAPSE_RATES) {
    QV_KLOG(UTIL_LOG_ERROR, "unknown nightlapse_rate, %d, left as it is\n", rate);
    return QV_OK;
  }
  // Equal times do not fit either. With exposure index 6 (30 s), rate 4 (60 s) stays, while rate 3
  // (30 s) and rate 2 (20 s) are replaced. A rate that is already continuous counts as 0 s and is
  // simply sent again.
  if (kRateSeconds[rate] > kExposureSeconds[exposure_index]) {
    return QV_OK;
  }
  rc = qvc_multishot_nightlapse_rate_set(context, QVC_NIGHTLAPSE_RATE_CONTINUOUS);
  if (rc != QV_OK) {
    QV_KLOG(UTIL_LOG_ERROR, "qvc_multishot_set_nightlapse_rate %d\n", rc);
  }
  return rc;
}
