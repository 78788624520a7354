// The camera-control URIs: shutter, mode, date and time, firmware-update
// start and cancel, Keymark tag, delete last and all, remote pairing, Arvolt
// resets, shutdown, sleep, one setting, the status and settings document,
// the camera's identity and the live-view exposure point. Most parse their
// parameters and send one command to the control daemon, whose result they
// return; "status" and "info" answer JSON. Handlers follow the contract of
// qvcontrol_if_uri.h; every one that sends a command first marks the request
// as one that came over Wi-Fi (set_csi_analytics_source_wifi).
#pragma once

#include <cstddef>

#include "qvControlWire.h"

// Reply of command 33: the status blob followed by the settings blob.
constexpr size_t SETTINGS_STATUS_REPLY_SIZE = CAMERA_STATUS_BLOB_SIZE + CAMERA_SETTINGS_BLOB_SIZE;
constexpr size_t SETTINGS_STATUS_SETTINGS_AT = CAMERA_STATUS_BLOB_SIZE;
// Argument of command 6: u16 big-endian year, month, day, hour, minute,
// second.
constexpr size_t SET_DATE_TIME_SIZE = 7;

// "command/shutter": p; command 3 with its low byte.
int handle_shutter(const char* params, void* out, unsigned short outSize);
// "command/mode": p; command 4 {i32 mode}.
int handle_mode(const char* params, void* out, unsigned short outSize);
// "command/sub_mode": mode and sub_mode; command 5 {mode, sub mode}, or
// command 4 {mode} when sub_mode is empty.
int handle_mode_sub_mode(const char* params, void* out, unsigned short outSize);
// "command/setup/date_time": p of six "%XX" hexadecimal numbers (year in
// the century, month, day, hour, minute, second); command 6.
int handle_date_time(const char* params, void* out, unsigned short outSize);
// Commands without argument: 13, 14, 7, 10, 12, 24, 25, 26, 27, 28, 34, 35.
int handle_fw_update_start(const char* params, void* out, unsigned short outSize);
int handle_fw_update_cancel(const char* params, void* out, unsigned short outSize);
int handle_tag_recording(const char* params, void* out, unsigned short outSize);
int handle_delete_last(const char* params, void* out, unsigned short outSize);
int handle_delete_all(const char* params, void* out, unsigned short outSize);
int handle_rc_pair(const char* params, void* out, unsigned short outSize);
int handle_rc_pair_cancel(const char* params, void* out, unsigned short outSize);
int handle_video_arvolt_reset(const char* params, void* out, unsigned short outSize);
int handle_photo_arvolt_reset(const char* params, void* out, unsigned short outSize);
int handle_multi_arvolt_reset(const char* params, void* out, unsigned short outSize);
int handle_shutdown(const char* params, void* out, unsigned short outSize);
int handle_sleep(const char* params, void* out, unsigned short outSize);
// "setting/<id>/<value>": the parameter text "/<id>/<value>"; command 29
// {id, value}, and for the audio Arvolt option (81) a second command 29
// {79, 1 unless the value is 3}.
int handle_setting(const char* params, void* out, unsigned short outSize);
// "status": command 33; {"status":{..},\n"settings":{..}}\n for the
// camera's model, or the shutdown-pending document while the camera is
// going off (-103). Another failure of the command is returned.
int handle_settings_status(const char* params, void* out, unsigned short outSize);
// "info": {"info":{"model_number":..,"model_name":"..",...}} from CSI.
int handle_camera_info(const char* params, void* out, unsigned short outSize);
// "command/liveview/exposure_mode": mode (at most 2), and x and y for modes
// 1 and 2; command 50 {mode, x, y}.
int handle_liveview_exposure(const char* params, void* out, unsigned short outSize);
