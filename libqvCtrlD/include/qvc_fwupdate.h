// The firmware-update handshake with the camera: the download state in CSI
// and the remote-API requests that hand the package over. Each returns 0 or
// a negative code.
#pragma once

#include "qvc_commands.h"

// Values of the download state, CSI_OTA_STATE (42).
constexpr unsigned char QVC_OTA_STATE_IDLE = 0;
constexpr unsigned char QVC_OTA_STATE_DOWNLOADING = 6;

extern "C" {

// (11, 0).
int qvc_fwupdate_flashing_start(qvc_msg_q_context_t* context);
// CSI_OTA_STATE := 6 (downloading) or 0; -1 when the CSI write fails.
int qvc_fwupdate_download_start(qvc_msg_q_context_t* context);
int qvc_fwupdate_download_cancel(qvc_msg_q_context_t* context);
// (11, 3) {user prompt}: the package is on the card.
int qvc_fwupdate_download_done(qvc_msg_q_context_t* context, bool user_prompt);

}  // extern "C"
