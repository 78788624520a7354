// The settings setter: a client changes one camera setting by its numeric id
// and a value (the URI "setting/<id>/<value>", command 29 of the control
// daemon). The id table gives each id of a model its name and the remote-API
// command that sets it, built on the setting rows of camera_status.h; the
// setter turns the value into that command's payload, with the rules of the
// settings that depend on others (video resolution, frame rate and field of
// view, looping, exposure times, time-lapse and night-lapse rates).
//
// Values come in the JSON numbering of camera_status.h except where the
// control daemon turns them back first (3601 of id 32 into 0, 17 of id 2
// into 13). Results are those of qvc_commands.h.
#pragma once

#include <cstdint>

#include "qvc_commands.h"

// Rows of an id table: one per id 0 to 99 and the row that ends it.
constexpr int CAMERA_SETTINGS_ID_ROWS = 101;

struct camera_settings_id_entry {
  int32_t reserved;  // 0; -1 in the row that ends the table
  const char* name;  // "modes/video/settings/resolution"; empty when the model lacks the id ("-1" at the end)
  int group;         // remote-API group and action of the set command; -1 when absent
  int action;
  uint32_t size;  // payload bytes of the set command: 1 or 4 (0 when absent)
  int (*setter)(void);
  uint32_t reserved2;
};

extern "C" {

// The model's table of CAMERA_SETTINGS_ID_ROWS rows indexed by id, with *count
// set to CAMERA_SETTINGS_ID_ROWS; null for a null count. Variants by model as
// camera_settings_table. The table lives for the process.
const camera_settings_id_entry* camera_settings_id_table(int model, int* count);

// qvc_send_remote_api_payload.
int camera_if_settings_set_value(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                 const uint8_t* payload, int length);

// Sets setting `id` to `value` with the group, action and size of its row:
//  2, 3, 4  video resolution, frame rate, field of view: set together with the
//           two others the camera has now (qvc_video_set_res, or the current
//           values read with (2, 2));
//  6        looping: QV_ERR_SDCARD_FULL (-7) without a set when the card has
//           too little room (qvc_storage_looping_sd_check);
//  19       photo exposure time: the white balance fitted first;
//  31       multi-shot exposure time: night-lapse rate and white balance fitted first;
//  30, 32   seconds turned into the camera's index (30: 0, 1, 2, 5, 10, 30,
//           60; 32: 0, 4, 5, 10, 15, 20, 30, 60, 120, 300, 1800, 3600), else -3;
//  others   the value big-endian in `size` bytes (1 or 2; any other size 4).
// Ids 2, 3, 4, 6, 19 and 31 take the value's low byte as a signed number.
// Group and action go as their low bytes: a row the model lacks (-1) sends
// (0xFF, 0xFF).
int camera_if_settings_set_value_int(qvc_msg_q_context_t* context, int id, int group, int action, int value,
                                     int size);

// The setter of every row: writes its name and 31 to standard error; 0.
int settings_empty_setter(void);

}  // extern "C"
