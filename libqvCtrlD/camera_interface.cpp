/*
 * Turns a setting id and an integer value into the request that changes the setting on the camera,
 * and serves the per-model table that gives the group, action and payload size of each id. Those
 * three row values are what camera_if_settings_set_value_int takes beside the id and the value. It
 * picks a route by id: a dedicated video setter, a preparatory check or adjustment before the
 * write, a lookup from seconds to an index, or a plain big-endian write. All but the video route
 * finish in camera_if_settings_set_value, which hands the payload to the remote API.
 */
#include "camera_interface.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera_status.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_multishot.h"
#include "qvc_photo.h"
#include "qvc_storage.h"
#include "qvc_video.h"

namespace {

// buildIdTable fills rows 0 to CAMERA_SETTINGS_ROWS - 1 and then writes the end row at index
// CAMERA_SETTINGS_ROWS, which must be the last element of the array.
static_assert(CAMERA_SETTINGS_ID_ROWS == CAMERA_SETTINGS_ROWS + 1, "one id row per setting row and the end");

enum SettingId : int {
  kVideoResolution = 2,
  kVideoFps = 3,
  kVideoFov = 4,
  kLooping = 6,
  kPhotoExposure = 19,
  kTimelapseRate = 30,
  kMultiShotExposure = 31,
  kNightlapseRate = 32,
};

// Seconds of the time-lapse (setting 30) and night-lapse (32) rates and the
// camera's index of each.
struct SecondsIndex {
  unsigned seconds;
  uint8_t index;
};
constexpr SecondsIndex kTimelapseIndex[] = {{0, 0}, {1, 1}, {2, 2}, {5, 3}, {10, 4}, {30, 5}, {60, 6}};
constexpr SecondsIndex kNightlapseIndex[] = {
    {0, 9},  {4, 10}, {5, 11},  {10, 0},  {15, 1},   {20, 2},
    {30, 3}, {60, 4}, {120, 5}, {300, 6}, {1800, 7}, {3600, 8},
};

// One model's id table with the names it points to.
struct IdTable {
  // Address of the setting rows this table was built from; idTableFor uses it as the cache key.
  const camera_settings_field* source;
  // Owns the text behind each row's name pointer, so a string here must not be changed, moved or
  // destroyed while rows are in use.
  std::array<std::string, CAMERA_SETTINGS_ROWS> names;
  std::array<camera_settings_id_entry, CAMERA_SETTINGS_ID_ROWS> rows;
};

std::unique_ptr<IdTable> buildIdTable(const camera_settings_field* source) {
  auto table = std::make_unique<IdTable>();
  table->source = source;
  for (int id = 0; id < CAMERA_SETTINGS_ROWS; ++id) {
    const camera_settings_field& field = source[id];
    camera_settings_id_entry& row = table->rows[id];
    // A row starts out as unsupported, and stays so when the field's id is not positive: empty
    // name, group and action -1, size 0.
    row = {0, "", -1, -1, 0, settings_empty_setter, 0};
    if (field.id > 0) {
      table->names[id] = std::string("modes/") + field.name;
      row.name = table->names[id].c_str();
      row.group = field.set_group;
      row.action = field.set_action;
      row.size = static_cast<uint32_t>(field.set_size);
    }
  }
  table->rows[CAMERA_SETTINGS_ROWS] = {-1, "-1", -1, -1, 0, settings_empty_setter, 0};
  return table;
}

// Tables are made on first use, one per variant of the setting rows, and kept
// for the process; the library's host serialises its calls.
const IdTable& idTableFor(int model) {
  // Holding the tables by pointer keeps each one at a fixed address when the vector grows, so rows
  // already handed out, and the names they point to, stay valid.
  static std::vector<std::unique_ptr<IdTable>> tables;
  const camera_settings_field* source = camera_settings_table(model);
  for (const auto& table : tables) {
    if (table->source == source) {
      return *table;
    }
  }
  tables.push_back(buildIdTable(source));
  return *tables.back();
}

template <size_t N>
int secondsToIndex(const SecondsIndex (&table)[N], int value, uint8_t* index) {
  // Only the low 16 bits take part in the lookup: 65541 is looked up as 5.
  const unsigned seconds = static_cast<unsigned>(value) & 0xFFFF;
  for (const SecondsIndex& row : table) {
    if (row.seconds == seconds) {
      *index = row.index;
      return QV_OK;
    }
  }
  QV_KLOG(UTIL_LOG_ERROR, "no rate of %u seconds\n", seconds);
  return QV_ERR_INVALID_PARAM;
}

// Sends the value big-endian in 1, 2 or 4 bytes: 300 with size 2 goes out as 0x01 0x2C.
int plainSet(qvc_msg_q_context_t* context, uint8_t group, uint8_t action, int value, int size) {
  const uint32_t bits = static_cast<uint32_t>(value);
  uint8_t payload[4];
  switch (size) {
    case 1:
      payload[0] = static_cast<uint8_t>(bits);
      break;
    case 2:
      payload[0] = static_cast<uint8_t>(bits >> 8);
      payload[1] = static_cast<uint8_t>(bits);
      break;
    default:
      // Any other size is the 4-byte form.
      size = 4;
      payload[0] = static_cast<uint8_t>(bits >> 24);
      payload[1] = static_cast<uint8_t>(bits >> 16);
      payload[2] = static_cast<uint8_t>(bits >> 8);
      payload[3] = static_cast<uint8_t>(bits);
      break;
  }
  return camera_if_settings_set_value(context, group, action, payload, size);
}

}  // namespace

// The count includes the end row. The table belongs to this module and must not be freed by the
// caller.
const camera_settings_id_entry* camera_settings_id_table(int model, int* count) {
  if (count == nullptr) {
    return nullptr;
  }
  *count = CAMERA_SETTINGS_ID_ROWS;
  return idTableFor(model).rows.data();
}

int settings_empty_setter(void) {
  std::fprintf(stderr, "%s(%d)\n", __func__, 31);
  return 0;
}

int camera_if_settings_set_value(qvc_msg_q_context_t* context, uint8_t group, uint8_t action,
                                 const uint8_t* payload, int length) {
  return qvc_send_remote_api_payload(context, group, action, payload, length);
}

int camera_if_settings_set_value_int(qvc_msg_q_context_t* context, int id, int group, int action, int value,
                                     int size) {
  // A row the model lacks has group and action -1: the request goes as
  // (0xFF, 0xFF), for the camera to refuse.
  const uint8_t g = static_cast<uint8_t>(group);
  const uint8_t a = static_cast<uint8_t>(action);
  // Keeps the low byte as a signed number: 200 becomes -56, and a one-byte payload still carries
  // 0xC8.
  const int8_t low = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(value)));
  int rc;
  switch (id) {
    case kVideoResolution:
      return qvc_video_set_res(context, low);
    case kVideoFps:
      return qvc_video_set_fps(context, low);
    case kVideoFov:
      return qvc_video_set_fov(context, low);
    case kLooping:
      rc = qvc_storage_looping_sd_check(context, low);
      // This refusal is passed on unchanged; any other failure of the check is reported as a full
      // card, and in both cases the setting is not sent.
      if (rc == QV_ERR_NAK_OFF) {
        return rc;
      }
      if (rc != QV_OK) {
        QV_KLOG(UTIL_LOG_ERROR, "not enough space left for looping setting\n");
        return QV_ERR_SDCARD_FULL;
      }
      QV_KLOG(UTIL_LOG_DEBUG, "Looping setting OK \n");
      return plainSet(context, g, a, low, size);
    case kPhotoExposure:
      rc = qvc_photo_set_white_balance_best_fit(context, low);
      if (rc != QV_OK) {
        QV_KLOG(UTIL_LOG_ERROR, "qvc_photo_set_white_balance_best_fit error, %d\n", rc);
        return rc;
      }
      return plainSet(context, g, a, low, size);
    case kMultiShotExposure:
      // Both adjustments must succeed before the setting itself is sent. If the second fails, the
      // first has already run and is not undone here.
      rc = qvc_multishot_nightlapse_rate_best_fit(context, low);
      if (rc != QV_OK) {
        QV_KLOG(UTIL_LOG_ERROR, "qvc_multishot_nightlapse_rate_autofit error, %d\n", rc);
        return rc;
      }
      rc = qvc_multishot_set_white_balance_best_fit(context, low);
      if (rc != QV_OK) {
        QV_KLOG(UTIL_LOG_ERROR, "qvc_multishot_set_white_balance_best_fit error, %d\n", rc);
        return rc;
      }
      return plainSet(context, g, a, low, size);
    case kTimelapseRate:
    case kNightlapseRate: {
      // The two ids use different tables, so 10 seconds is sent as index 4 for setting 30 but as 0
      // for setting 32. A value without a row, such as 3, returns the error before anything is
      // sent, and size is ignored because an index is one byte.
      uint8_t index = 0;
      rc = id == kTimelapseRate ? secondsToIndex(kTimelapseIndex, value, &index)
                                : secondsToIndex(kNightlapseIndex, value, &index);
      if (rc != QV_OK) {
        return rc;
      }
      return camera_if_settings_set_value(context, g, a, &index, 1);
    }
    default:
      return plainSet(context, g, a, value, size);
  }
}
