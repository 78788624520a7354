/*
 * Translates camera settings between two numberings, Talvik and Brennfield, by scanning small
 * constant tables. The map2 functions rewrite the caller's byte in place and return 1, or log a
 * warning, leave it unchanged and return 0 when no row matches. The mode converters, capability
 * lists and value checks build on them. Callers pass Talvik values to the capability and check
 * functions, which decide in Brennfield numbers; the two list functions turn their answers back
 * into Talvik. The tables are constant, so no call depends on an earlier one.
 */
#include "qvc_brennfield_maps.h"

#include <initializer_list>

#include "qvLog.h"

// {Talvik, Brennfield, third}
const map_value mode_map[8] = {
    {0, 0, 0}, {0, 128, 1}, {0, 129, 3}, {1, 1, 0}, {2, 2, 0}, {2, 3, 1}, {4, 5, 0}, {5, 7, 0},
};
const map_value video_res_map[7] = {
    {7, 4, 0}, {8, 9, 0}, {9, 3, 0}, {10, 2, 0}, {11, 10, 0}, {12, 1, 0}, {13, 0, 0},
};
const map_value video_fps_map[11] = {
    {0, 10, 0}, {1, 9, 0}, {2, 8, 0},  {5, 7, 0},  {6, 6, 0},  {7, 5, 0},
    {8, 4, 0},  {9, 3, 0}, {10, 2, 0}, {11, 1, 0}, {12, 0, 0},
};
const map_value photo_res_map[3] = {{3, 3, 0}, {1, 4, 0}, {0, 7, 0}};
const map_value photo_burst_map[7] = {
    {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 4, 0}, {6, 5, 0}, {7, 6, 0},
};
const map_value photo_timelapse_rate_map[7] = {
    {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 5, 0}, {4, 10, 0}, {5, 30, 0}, {6, 60, 0},
};
// Row order matters, because the first match wins. Brennfield 0 and 1 both become Talvik 1, but
// Talvik 1 goes back to Brennfield 1, since {1, 1} stands before {1, 0}.
const map_value looping_map[6] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {0, 5, 0}, {1, 0, 0}};
const map_value wifi_mode_map[5] = {{0, 0, 0}, {1, 1, 0}, {2, 4, 0}, {3, 5, 0}, {4, 7, 0}};
const map_value orientation_map[3] = {{0, 2, 0}, {1, 0, 0}, {2, 1, 0}};
const map_value default_app_modes[5] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 5, 0}};
const map_value auto_power_down_map[4] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {4, 3, 0}};
const map_value led_map[2] = {{0, 0, 0}, {1, 1, 0}};
const map_value led_quenby_map[4] = {{0, 0, 0}, {1, 4, 0}, {2, 3, 0}, {3, 5, 0}};
const map_value beep_volume_map[4] = {{2, 0, 0}, {3, 3, 0}, {1, 1, 0}, {0, 2, 0}};
const map_value ev_map[9] = {
    {8, 6, 0}, {7, 7, 0}, {6, 8, 0}, {5, 9, 0}, {4, 10, 0}, {3, 11, 0}, {2, 12, 0}, {1, 13, 0}, {0, 14, 0},
};
const map_value mode_default_sub_mode_map[5] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {4, 0, 0}, {5, 0, 0}};
// Differs from the table above only in the row for 2, which gives 0 instead of 1.
const map_value mode_default_sub_mode_quenby_map[5] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {5, 0, 0}};

namespace {

constexpr int kModelBrennfield = 16;

const map_value* findBrennfield(const map_value* map, int rows, uint8_t value) {
  for (int i = 0; map != nullptr && i < rows; ++i) {
    if (map[i].brennfield == value) {
      return &map[i];
    }
  }
  return nullptr;
}

// With third null the first row with this Talvik value wins; otherwise both columns must match.
// Talvik mode 0 needs this, as it has three rows in mode_map.
const map_value* findTalvik(const map_value* map, int rows, uint8_t value, const uint8_t* third) {
  for (int i = 0; map != nullptr && i < rows; ++i) {
    if (map[i].talvik == value && (third == nullptr || map[i].third == *third)) {
      return &map[i];
    }
  }
  return nullptr;
}

bool isOneOf(uint8_t value, std::initializer_list<uint8_t> allowed) {
  for (uint8_t a : allowed) {
    if (value == a) {
      return true;
    }
  }
  return false;
}

}  // namespace

int map2Talvik(const map_value* map, int rows, uint8_t* value) {
  return map2Talvik2(map, rows, value, nullptr);
}

int map2Brennfield(const map_value* map, int rows, uint8_t* value) {
  if (value == nullptr) {
    return 0;
  }
  const map_value* row = findTalvik(map, rows, *value, nullptr);
  if (row == nullptr) {
    QV_KLOG(UTIL_LOG_WARN, "failed to map talvik value %d to KJ", *value);
    return 0;
  }
  *value = row->brennfield;
  return 1;
}

// Here third is an output and may be null. A miss leaves it unwritten, so the caller has to preset
// it.
int map2Talvik2(const map_value* map, int rows, uint8_t* value, uint8_t* third) {
  if (value == nullptr) {
    return 0;
  }
  const map_value* row = findBrennfield(map, rows, *value);
  if (row == nullptr) {
    QV_KLOG(UTIL_LOG_WARN, "failed to map KJ value %d to talvik", *value);
    return 0;
  }
  *value = row->talvik;
  if (third != nullptr) {
    *third = row->third;
  }
  return 1;
}

// Here third is an input that narrows the search. It is required and never changed.
int map2Brennfield2(const map_value* map, int rows, uint8_t* value, uint8_t* third) {
  if (value == nullptr || third == nullptr) {
    return 0;
  }
  const map_value* row = findTalvik(map, rows, *value, third);
  if (row == nullptr) {
    QV_KLOG(UTIL_LOG_WARN, "failed to map talvik value %d,%d to KJ", *value, *third);
    return 0;
  }
  *value = row->brennfield;
  return 1;
}

// Brennfield 129 gives mode 0, sub mode 3. For an unknown mode the outputs are still written, with
// the mode as given and sub mode 0, so check the result.
int convert_KJ_mode_to_QZ(uint8_t kj_mode, uint8_t* mode, uint8_t* sub_mode) {
  uint8_t value = kj_mode;
  uint8_t sub = 0;
  const int found = map2Talvik2(mode_map, map_rows(mode_map), &value, &sub);
  if (mode != nullptr) {
    *mode = value;
  }
  if (sub_mode != nullptr) {
    *sub_mode = sub;
  }
  return found;
}

// Mode 0 with sub mode 1 gives 128. Without a matching row kj_mode receives the plain mode and the
// result is 0.
int convert_QZ_mode_to_KJ(uint8_t* kj_mode, uint8_t mode, uint8_t sub_mode) {
  uint8_t value = mode;
  const int found = map2Brennfield2(mode_map, map_rows(mode_map), &value, &sub_mode);
  if (kj_mode != nullptr) {
    *kj_mode = value;
  }
  return found;
}

// A non-zero cm is returned as it is. Otherwise tv equal to 1 takes precedence over lo.
uint8_t get_kj_mode_cm_lo_tv(uint8_t cm, uint8_t lo, uint8_t tv) {
  if (cm != 0) {
    return cm;
  }
  if (tv == 1) {
    return KJ_MODE_TIMELAPSE_VIDEO;
  }
  return lo != 0 ? KJ_MODE_LOOPING_VIDEO : KJ_MODE_VIDEO;
}

// Returns a constant table that the caller must not free; rows may be null.
const map_value* kj_default_sub_mode_map(int model, int* rows) {
  if (model == kModelBrennfield) {
    if (rows != nullptr) {
      *rows = map_rows(mode_default_sub_mode_map);
    }
    return mode_default_sub_mode_map;
  }
  if (rows != nullptr) {
    *rows = map_rows(mode_default_sub_mode_quenby_map);
  }
  return mode_default_sub_mode_quenby_map;
}

// Returns the number of entries written, so list needs room for 7 bytes. The arrays hold
// Brennfield values, translated one by one: time-lapse {3, 4} becomes {9, 7}.
int get_kj_res_list(uint8_t* list, uint8_t kj_mode) {
  static const uint8_t kTimelapse[] = {3, 4};
  static const uint8_t kOther[] = {0, 10, 1, 9, 3, 2, 4};
  const bool timelapse = kj_mode == KJ_MODE_TIMELAPSE_VIDEO;
  const uint8_t* from = timelapse ? kTimelapse : kOther;
  const int count = timelapse ? static_cast<int>(sizeof kTimelapse) : static_cast<int>(sizeof kOther);
  if (list == nullptr) {
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    list[i] = from[i];
    map2Talvik(video_res_map, map_rows(video_res_map), &list[i]);
  }
  return count;
}

// The result counts the bytes of the answer: the frame rate in out[0], then the fields of view.
// The caller needs room for 4 bytes. Resolution 9 with rate 0 becomes 3 and 10; 10 is not allowed
// there, so a set flag picks 6 (Talvik 6) and a clear one 7 (Talvik 5).
int get_kj_fov_capability(uint8_t kj_mode, int flag, uint8_t res, uint8_t fps, uint8_t* out) {
  if (out == nullptr) {
    return 0;
  }
  uint8_t r = res;
  uint8_t f = fps;
  map2Brennfield(video_res_map, map_rows(video_res_map), &r);
  map2Brennfield(video_fps_map, map_rows(video_fps_map), &f);
  // The frame rate when the resolution allows it, else the first (flag) or
  // second of the pair.
  auto pick = [&](std::initializer_list<uint8_t> allowed, uint8_t first, uint8_t second) {
    return isOneOf(f, allowed) ? f : static_cast<uint8_t>(flag ? first : second);
  };
  // The count includes out[0], so fovs(4) writes 0, 1, 2 to out[1] to out[3].
  auto fovs = [&](int count) {
    for (int i = 1; i < count; ++i) {
      out[i] = static_cast<uint8_t>(i - 1);
    }
    return count;
  };
  out[0] = f;
  int count = 0;
  if (r > 10) {
    count = 2;
  } else if (kj_mode != KJ_MODE_TIMELAPSE_VIDEO) {
    switch (r) {
      case 0:
        // The requested rate plays no part at this resolution; only flag chooses.
        out[0] = static_cast<uint8_t>(flag ? 8 : 9);
        count = fovs(2);
        break;
      case 1:
        out[0] = pick({3, 4, 6, 7, 8}, 6, 7);
        count = fovs(4);
        break;
      case 2:
      case 10:
        out[0] = pick({3, 4, 6, 7}, 6, 7);
        count = fovs(2);
        break;
      case 3:
        out[0] = pick({3, 4, 6, 7}, 6, 7);
        count = fovs(4);
        break;
      case 4:
        out[0] = pick({3, 4}, 3, 4);
        count = fovs(2);
        break;
      case 9:
        // The fallback is 5 whatever flag says, unlike the neighbouring cases.
        out[0] = isOneOf(f, {3, 4, 5}) ? f : 5;
        count = fovs(2);
        break;
      default:
        QV_KLOG(UTIL_LOG_DEBUG, "No Capabilities available");
        break;
    }
  } else if (r == 3) {
    // Only 4 is accepted as requested, so a clear flag yields 4 in every case and a set one turns
    // other rates into 3.
    out[0] = pick({4}, 3, 4);
    count = fovs(4);
  } else if (r == 4) {
    out[0] = pick({4}, 3, 4);
    count = fovs(2);
  } else {
    QV_KLOG(UTIL_LOG_DEBUG, "No Capabilities available");
  }
  // Everything above works in Brennfield rates, so this step must come last. It also runs when
  // count is 0.
  map2Talvik(video_fps_map, map_rows(video_fps_map), &out[0]);
  QV_KLOG(UTIL_LOG_DEBUG, "Returning Talvik FPS:%d", out[0]);
  return count;
}

// Returns 0 for accepted and -1 for refused, unlike the 1 and 0 of the map functions. Talvik 3 and
// 0 map to 3 and 7 and pass; 1 maps to 4 and is refused.
int check_photo_res(uint8_t res) {
  uint8_t value = res;
  map2Brennfield(photo_res_map, map_rows(photo_res_map), &value);
  return value == 3 || value == 7 ? 0 : -1;
}

// Talvik 0 to 3 pass. Talvik 5, 6 and 7 map to 4, 5 and 6 and give -1.
int check_burst_rate(uint8_t rate) {
  uint8_t value = rate;
  map2Brennfield(photo_burst_map, map_rows(photo_burst_map), &value);
  return value <= 3 ? 0 : -1;
}
