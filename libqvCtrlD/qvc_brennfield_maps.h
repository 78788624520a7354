// Value maps of the Brennfield camera generation (models 15 to 17). The rest
// of the library numbers modes and settings as the Talvik generation does;
// a Brennfield camera numbers many of them differently. Each map pairs a
// Talvik value with its Brennfield value; a search takes the first row that
// matches. Also the mode conversion and the capability lists such a camera
// would report, worked out from its resolution and frame rate.
//
// Nothing here sends anything or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

struct map_value {
  uint8_t talvik;
  uint8_t brennfield;
  uint8_t third;  // mode_map: the Talvik sub mode; 0 in the other maps
};

// Brennfield camera modes: 0 video, 1 photo, 2 and 3 multi-shot, 5 and 7
// (Talvik app modes 4 and 5), 128 time-lapse video, 129 looping video.
constexpr uint8_t KJ_MODE_VIDEO = 0;
constexpr uint8_t KJ_MODE_TIMELAPSE_VIDEO = 128;
constexpr uint8_t KJ_MODE_LOOPING_VIDEO = 129;

// Talvik (mode, sub mode) of each Brennfield mode.
extern const map_value mode_map[8];
extern const map_value video_res_map[7];
extern const map_value video_fps_map[11];
extern const map_value photo_res_map[3];
extern const map_value photo_burst_map[7];
// Talvik index of the rate, Brennfield seconds.
extern const map_value photo_timelapse_rate_map[7];
extern const map_value looping_map[6];
extern const map_value wifi_mode_map[5];
extern const map_value orientation_map[3];
extern const map_value default_app_modes[5];
extern const map_value auto_power_down_map[4];
// LED of model 16, and of models 15 and 17.
extern const map_value led_map[2];
extern const map_value led_quenby_map[4];
extern const map_value beep_volume_map[4];
extern const map_value ev_map[9];
// The default sub mode of each Talvik mode, in the Brennfield column: model
// 16, and models 15 and 17.
extern const map_value mode_default_sub_mode_map[5];
extern const map_value mode_default_sub_mode_quenby_map[5];

template <size_t N>
constexpr int map_rows(const map_value (&)[N]) {
  return static_cast<int>(N);
}

// Rooms of the capability lists.
constexpr int KJ_RES_LIST_MAX = 7;
constexpr int KJ_FOV_CAPABILITY_MAX = 4;

extern "C" {

// Replaces *value by the other column of the first row whose column matches:
// 1. Not found: 0, the value unchanged, a log line.
int map2Talvik(const map_value* map, int rows, uint8_t* value);
int map2Brennfield(const map_value* map, int rows, uint8_t* value);
// As above, also delivering the third column (Talvik direction) or matching
// it too (Brennfield direction).
int map2Talvik2(const map_value* map, int rows, uint8_t* value, uint8_t* third);
int map2Brennfield2(const map_value* map, int rows, uint8_t* value, uint8_t* third);

// A Brennfield mode as Talvik (mode, sub mode) and back, through mode_map: 1
// or 0 as the maps. Unmapped, the mode passes as it is with sub mode 0.
int convert_KJ_mode_to_QZ(uint8_t kj_mode, uint8_t* mode, uint8_t* sub_mode);
int convert_QZ_mode_to_KJ(uint8_t* kj_mode, uint8_t mode, uint8_t sub_mode);

// The camera's mode from its main mode (cm), looping setting (lo) and
// time-lapse flag (tv): cm when not 0, else 128 when tv is 1, else 129 when
// lo is not 0, else 0.
uint8_t get_kj_mode_cm_lo_tv(uint8_t cm, uint8_t lo, uint8_t tv);

// The default-sub-mode map of a model: model 16's, else the one of 15 and 17.
const map_value* kj_default_sub_mode_map(int model, int* rows);

// The Talvik resolutions of a Brennfield mode, at most KJ_RES_LIST_MAX; the count.
int get_kj_res_list(uint8_t* list, uint8_t kj_mode);
// out[0] the frame rate to use, out[1..] the fields of view allowed with a
// Talvik resolution and frame rate in a Brennfield mode; flag picks the first
// of each pair of frame rates. out has room for KJ_FOV_CAPABILITY_MAX; the
// count written (0 when the resolution has none).
int get_kj_fov_capability(uint8_t kj_mode, int flag, uint8_t res, uint8_t fps, uint8_t* out);
// 0 when the camera takes the Talvik photo resolution (Brennfield 3 or 7) or
// burst rate (Brennfield 3 or less), else -1.
int check_photo_res(uint8_t res);
int check_burst_rate(uint8_t rate);

}  // extern "C"
