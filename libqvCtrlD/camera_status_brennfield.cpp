#include "camera_status_brennfield.h"

#include <cstring>
#include <iterator>

#include "camera_status.h"
#include "qvByteOrder.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_brennfield_maps.h"

namespace {

// Bytes of the "sy" answer copied unchanged into the status blob.
struct Copy {
  uint16_t to;
  uint8_t from;
  uint8_t count;
};
constexpr Copy kStatusCopies[] = {
    {14, 73, 4},     // video progress counter
    {36, 77, 4},     // multi-shot count-down
    {58, 39, 1},     // broadcast status
    {76, 89, 1},     // SD status
    {79, 21, 2},     // remaining photos, low half
    {95, 23, 2},     // total photos, low half
    {99, 27, 2},     // total videos, low half
    {101, 65, 8},    // remaining space
    {109, 60, 1},    // Keymark count
    {110, 56, 4},    // last Keymark time
    {114, 180, 4},   // remaining time-lapse time
    {152, 84, 5},    // month, day, hour, minute, second
    {178, 90, 1},    // internal battery charging
    {179, 19, 1},    // internal battery bars
    {190, 29, 1},    // encoding active
    {198, 61, 4},    // current time msec
    {228, 95, 1},    // wireless enable
    {229, 110, 1},   // pairing
    {230, 108, 1},   // remote version
    {231, 109, 1},   // remote connected
    {232, 177, 1},   // app count
    {233, 96, 1},    // wireless state
    {234, 97, 1},    // wireless type
    {235, 98, 4},    // pair time
    {247, 102, 1},   // wireless state (scan)
    {248, 103, 4},   // scan time msec
    {264, 107, 1},   // provision status
    {265, 178, 1},   // signal bars
    {266, 111, 33},  // WLAN SSID
    {299, 144, 33},  // AP SSID
};

// Single bits of the answer, each written as 0 or 1.
struct Bit {
  uint16_t to;
  uint8_t from;
  uint8_t bit;
};
constexpr Bit kStatusBits[] = {
    {166, 30, 4},                // OTA status
    {167, 30, 5},                // download-cancel pending
    {187, 46, 6},                // system hot
    {188, 30, 0},                // system busy
    {192, 46, 2}, {193, 18, 6},  // locate active
    {202, 52, 7},                // in contextual menu
};

constexpr Copy kSettingsCopies[] = {
    {12, 48, 1},  // LCD brightness [88]
    {13, 49, 1},  // LCD sleep [51]
    {36, 7, 1},   // video field of view [4]
    {39, 91, 1},  // video spot meter [9]
    {47, 34, 1},  // Arvolt white balance [11]
    {65, 92, 1},  // photo spot meter [20]
    {94, 93, 1},  // multi-shot spot meter [33]
};
constexpr Bit kSettingsBits[] = {
    {16, 18, 5},  // video format [57]
    {42, 30, 1},  // video Arvolt [10]
    {43, 30, 7},  // Arvolt colour [12]
};

// Settings whose Brennfield value goes through a map into the Talvik numbering.
struct Mapped {
  uint16_t to;
  uint8_t from;
  const map_value* map;
  int rows;
};
const Mapped kSettingsMapped[] = {
    {4, 3, default_app_modes, map_rows(default_app_modes)},                 // [89]
    {7, 16, beep_volume_map, map_rows(beep_volume_map)},                    // [87]
    {8, 6, auto_power_down_map, map_rows(auto_power_down_map)},             // [59]
    {34, 50, video_res_map, map_rows(video_res_map)},                       // [2]
    {35, 51, video_fps_map, map_rows(video_fps_map)},                       // [3]
    {38, 37, looping_map, map_rows(looping_map)},                           // [6]
    {41, 5, photo_timelapse_rate_map, map_rows(photo_timelapse_rate_map)},  // [5]
    {92, 5, photo_timelapse_rate_map, map_rows(photo_timelapse_rate_map)},  // [30]
    {46, 53, ev_map, map_rows(ev_map)},                                     // [15]
    {63, 8, photo_res_map, map_rows(photo_res_map)},                        // [17]
    {90, 8, photo_res_map, map_rows(photo_res_map)},                        // [28]
    {91, 32, photo_burst_map, map_rows(photo_burst_map)},                   // [29]
    {168, 179, wifi_mode_map, map_rows(wifi_mode_map)},                     // [63]
};

constexpr bool copiesFit(const Copy* rows, size_t count, size_t blob) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].to + rows[i].count > blob || rows[i].from + rows[i].count > BRENNFIELD_SY_MIN_SIZE) {
      return false;
    }
  }
  return true;
}
static_assert(copiesFit(kStatusCopies, std::size(kStatusCopies), CAMERA_STATUS_BLOB_SIZE),
              "status copies inside the blob and the answer");
static_assert(copiesFit(kSettingsCopies, std::size(kSettingsCopies), CAMERA_SETTINGS_BLOB_SIZE),
              "settings copies inside the blob and the answer");

// Status blob places written by rule.
constexpr size_t kStAppMode = 0;
constexpr size_t kStSubMode = 1;
constexpr size_t kStArvoltDefault = 18;
constexpr size_t kStStreamEnable = 67;
constexpr size_t kStStreamSupported = 68;
constexpr size_t kStRemainingPhotos = 77;  // 4 bytes
constexpr size_t kStRemainingVideo = 81;   // 4 bytes
constexpr size_t kStTotalPhotos = 93;      // with total videos, 8 bytes
constexpr size_t kStYear = 150;
constexpr size_t kStBatteryPresent = 176;
constexpr size_t kStExternalPresent = 180;
constexpr size_t kStQuickCapture = 189;

// Settings blob places written by rule.
constexpr size_t kSetVideoSubMode = 33;
constexpr size_t kSetPhotoSubMode = 62;
constexpr size_t kSetMultiShotSubMode = 89;
constexpr size_t kSetLed = 9;
constexpr size_t kSetQuickCapture = 10;
constexpr size_t kSetOrientation = 11;
constexpr size_t kSetLowLight = 40;
constexpr size_t kSetSharpness = 44;
constexpr size_t kSetIso = 45;
constexpr size_t kSetStreamWindow = 146;
constexpr size_t kSetStreamGop = 147;
constexpr size_t kSetStreamIdr = 151;
constexpr size_t kSetStreamBitRate = 155;

// Bytes of the answer read by rule.
constexpr size_t kRMainMode = 1;
constexpr size_t kRLed = 17;
constexpr size_t kRFlags18 = 18;
constexpr size_t kRRemainingVideo = 25;  // u16, minutes unless bit 7 of R[46]
constexpr size_t kREncoding = 29;
constexpr size_t kRFlags30 = 30;
constexpr size_t kRLooping = 37;
constexpr size_t kRFlags46 = 46;
constexpr size_t kRVideoRes = 50;
constexpr size_t kRVideoFps = 51;
constexpr size_t kRFlags52 = 52;
constexpr size_t kRUpsideDownLocked = 81;
constexpr size_t kRTimelapseVideo = 82;
constexpr size_t kRYear = 83;
constexpr size_t kRSdStatus = 89;

constexpr uint8_t kSdNoCard = 2;
constexpr uint8_t kTalvikVideo = 0;
constexpr uint8_t kTalvikPhoto = 1;
constexpr uint8_t kTalvikMultiShot = 2;

constexpr uint32_t kStreamWindowSize = 2;
constexpr uint32_t kStreamGopSize = 8;
constexpr uint32_t kStreamIdrInterval = 1;
constexpr uint32_t kStreamBitRate = 700000;

uint8_t bitOf(uint8_t byte, int bit) {
  return static_cast<uint8_t>((byte >> bit) & 1);
}

uint8_t toTalvik(const map_value* map, int rows, uint8_t value, size_t offset) {
  if (map2Talvik(map, rows, &value) == 0) {
    QV_KLOG(UTIL_LOG_WARN, "Failed to map value %d at settings byte %u\n", value,
            static_cast<unsigned>(offset));
  }
  return value;
}

bool isBrennfield(int model) {
  return model >= 15 && model <= 17;
}

// Live streaming is not offered while the camera records at rates the
// preview cannot follow, outside video while it records, in the Talvik app
// modes 4 and 5, and (models other than 16) while quick capture is on.
bool streamSupported(const uint8_t* r, int model, uint8_t app_mode) {
  const bool video = app_mode == kTalvikVideo;
  const bool recording = r[kREncoding] != 0;
  const uint8_t res = r[kRVideoRes];
  const uint8_t fps = r[kRVideoFps];
  if (video && isBrennfield(model) && res == 3 && (fps == 6 || fps == 7) && recording) {
    return false;
  }
  if (video && model == 16 && recording && ((res == 1 && fps == 8) || (res == 2 && (fps == 6 || fps == 7)))) {
    return false;
  }
  if (!video && recording) {
    return false;
  }
  if (r[kRMainMode] == 5 || r[kRMainMode] == 7) {
    return false;
  }
  return !(model != 16 && bitOf(r[kRFlags52], 5) != 0);
}

void rebuildStatus(const uint8_t* r, int model, uint8_t* status) {
  std::memset(status, 0, CAMERA_STATUS_BLOB_SIZE);
  const uint8_t kj_mode = get_kj_mode_cm_lo_tv(r[kRMainMode], r[kRLooping], r[kRTimelapseVideo]);
  convert_KJ_mode_to_QZ(kj_mode, &status[kStAppMode], &status[kStSubMode]);
  for (const Copy& c : kStatusCopies) {
    std::memcpy(status + c.to, r + c.from, c.count);
  }
  for (const Bit& b : kStatusBits) {
    status[b.to] = bitOf(r[b.from], b.bit);
  }
  status[kStArvoltDefault] = bitOf(r[kRFlags52], 4) == 0 ? 1 : 0;
  status[kStStreamEnable] = 0;
  uint32_t remaining = static_cast<uint32_t>(r[kRRemainingVideo]) * 256 + r[kRRemainingVideo + 1];
  if (bitOf(r[kRFlags46], 7) == 0) {
    remaining *= 60;
  }
  qv_store_be32(status + kStRemainingVideo, remaining);
  const unsigned year = 2000u + r[kRYear];
  status[kStYear] = static_cast<uint8_t>(year >> 8);
  status[kStYear + 1] = static_cast<uint8_t>(year);
  status[kStBatteryPresent] = 1;
  status[kStExternalPresent] = 0;
  status[kStQuickCapture] = model == 16 ? 1 : bitOf(r[kRFlags52], 5);
  if (r[kRSdStatus] == kSdNoCard) {
    std::memset(status + kStRemainingPhotos, 0, 8);
    std::memset(status + kStTotalPhotos, 0, 8);
  }
  status[kStStreamSupported] = streamSupported(r, model, status[kStAppMode]) ? 1 : 0;
}

// Each capture mode's current sub mode: the current mode's own, the default
// sub mode of its mode for the two others.
void rebuildSubModes(int model, uint8_t app_mode, uint8_t sub_mode, uint8_t* settings) {
  static const struct {
    uint8_t mode;
    size_t offset;
  } kSlots[] = {
      {kTalvikVideo, kSetVideoSubMode},
      {kTalvikPhoto, kSetPhotoSubMode},
      {kTalvikMultiShot, kSetMultiShotSubMode},
  };
  if (app_mode != kTalvikVideo && app_mode != kTalvikPhoto && app_mode != kTalvikMultiShot) {
    return;
  }
  int rows = 0;
  const map_value* defaults = kj_default_sub_mode_map(model, &rows);
  for (const auto& slot : kSlots) {
    if (slot.mode == app_mode) {
      settings[slot.offset] = sub_mode;
      continue;
    }
    uint8_t sub = slot.mode;
    settings[slot.offset] = map2Brennfield(defaults, rows, &sub) != 0 ? sub : 0;
  }
}

void rebuildSettings(const uint8_t* r, int model, const uint8_t* status, uint8_t* settings) {
  std::memset(settings, 0, CAMERA_SETTINGS_BLOB_SIZE);
  rebuildSubModes(model, status[kStAppMode], status[kStSubMode], settings);
  for (const Copy& c : kSettingsCopies) {
    std::memcpy(settings + c.to, r + c.from, c.count);
  }
  for (const Bit& b : kSettingsBits) {
    settings[b.to] = bitOf(r[b.from], b.bit);
  }
  for (const Mapped& m : kSettingsMapped) {
    settings[m.to] = toTalvik(m.map, m.rows, r[m.from], m.to);
  }
  settings[kSetLed] = model == 16 ? toTalvik(led_map, map_rows(led_map), r[kRLed], kSetLed)
                                  : toTalvik(led_quenby_map, map_rows(led_quenby_map), r[kRLed], kSetLed);
  if (model == 15 || model == 17) {
    settings[kSetQuickCapture] = bitOf(r[kRFlags18], 3);
  }
  settings[kSetOrientation] =
      r[kRUpsideDownLocked] == 1
          ? 0
          : toTalvik(orientation_map, map_rows(orientation_map), bitOf(r[kRFlags18], 2), kSetOrientation);
  settings[kSetLowLight] = model == 15 ? 0 : bitOf(r[kRFlags30], 6);
  settings[kSetSharpness] = bitOf(r[kRFlags52], 6) != 0 ? 4 : 3;
  settings[kSetIso] = static_cast<uint8_t>(r[kRFlags52] & 0x03);
  settings[kSetStreamWindow] = static_cast<uint8_t>(kStreamWindowSize);
  qv_store_be32(settings + kSetStreamGop, kStreamGopSize);
  qv_store_be32(settings + kSetStreamIdr, kStreamIdrInterval);
  qv_store_be32(settings + kSetStreamBitRate, kStreamBitRate);
}

}  // namespace

int brennfield_rebuild_blobs(const uint8_t* sy, size_t sy_size, int model, uint8_t* status,
                             size_t status_size, uint8_t* settings, size_t settings_size) {
  if (sy == nullptr || status == nullptr || settings == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "null sy answer or blob\n");
    return QV_ERR_INVALID_PARAM;
  }
  if (sy_size < BRENNFIELD_SY_MIN_SIZE) {
    QV_KLOG(UTIL_LOG_ERROR, "sy answer of %u bytes, %u expected\n", static_cast<unsigned>(sy_size),
            static_cast<unsigned>(BRENNFIELD_SY_MIN_SIZE));
    return QV_ERR_INVALID_PARAM;
  }
  if (status_size < CAMERA_STATUS_BLOB_SIZE || settings_size < CAMERA_SETTINGS_BLOB_SIZE) {
    QV_KLOG(UTIL_LOG_ERROR, "blob buffers of %u and %u bytes too small\n", static_cast<unsigned>(status_size),
            static_cast<unsigned>(settings_size));
    return QV_ERR_INVALID_PARAM;
  }
  rebuildStatus(sy, model, status);
  rebuildSettings(sy, model, status, settings);
  return QV_OK;
}
