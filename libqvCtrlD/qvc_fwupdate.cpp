/*
 * Passes the steps of a firmware update on: the start of flashing and the end of the download go
 * to the camera as remote-API commands, while the start and cancelling of the download only write
 * the OTA state key, which is why those two ignore their context.
 */
#include "qvc_fwupdate.h"

#include <cstdint>

#include "csi.h"
#include "qvCsiKeys.h"
#include "qvErrno.h"
#include "qvLog.h"

namespace {

// A failed write gives QV_ERR; csi_set's own code is dropped.
int setOtaState(unsigned char state) {
  int rc = csi_set(CSI_OTA_STATE, &state, sizeof state);
  if (rc != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "error during csi_set ota_state %u\n", static_cast<unsigned>(state));
    return QV_ERR;
  }
  return QV_OK;
}

}  // namespace

int qvc_fwupdate_flashing_start(qvc_msg_q_context_t* context) {
  return qvc_send_simple_remote_api(context, REMOTE_GROUP_FWUPDATE, REMOTE_FWUPDATE_FLASHING_START);
}

int qvc_fwupdate_download_start(qvc_msg_q_context_t*) {
  return setOtaState(QVC_OTA_STATE_DOWNLOADING);
}

int qvc_fwupdate_download_cancel(qvc_msg_q_context_t*) {
  return setOtaState(QVC_OTA_STATE_IDLE);
}

int qvc_fwupdate_download_done(qvc_msg_q_context_t* context, bool user_prompt) {
  QV_KLOG(UTIL_LOG_INFO, "REMOTE_FWUPDATE_DOWNLOAD_DONE user_prompt, %d\n", user_prompt ? 1 : 0);
  const uint8_t payload[1] = {static_cast<uint8_t>(user_prompt ? 1 : 0)};
  return qvc_send_remote_api_payload(context, REMOTE_GROUP_FWUPDATE, REMOTE_FWUPDATE_DOWNLOAD_DONE, payload,
                                     sizeof payload);
}
