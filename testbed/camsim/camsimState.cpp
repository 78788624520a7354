/*
 * Builds and edits a camera's state as two byte blobs, settings and status, in which a field is
 * found by its id through the model's tables. The accessors by id check that the model has the
 * field, then go through the big-endian readField and writeField. Recording and mode changes
 * instead touch fixed byte offsets, so these constants must agree with the table's offsets. The
 * recording flag in the status blob and the recording kind beside it belong together: starting,
 * ending or scripting a recording updates both.
 */
#include "camsimState.h"

#include "camsimFiles.h"

#include <cstring>

namespace camsim {

namespace {

struct Default {
  int id;
  uint64_t value;
};

// Factory settings; every other setting starts at 0.
constexpr Default kSettingDefaults[] = {
    {2, 12},  {3, 8},  {30, 1}, {32, 9}, {41, 12}, {42, 8},      {44, 12}, {45, 8},
    {47, 4},  {58, 1}, {59, 2}, {60, 3}, {61, 30}, {62, 800000}, {64, 4},  {65, 3},
    {66, 30}, {72, 1}, {84, 0}, {87, 2}, {88, 2},  {91, 2},      {80, 1},
};

// Status at start: a camera on battery with an empty card of plenty of room;
// the selected flat modes (71-73) are video, photo and time-lapse photo.
constexpr Default kStatusDefaults[] = {
    {1, 1},  {17, 1},    {33, 0},  {34, 2000}, {35, 7200}, {54, 15000000},
    {55, 1}, {64, 7200}, {70, 80}, {71, 12},   {72, 17},   {73, 20},
};

// Bytes read by the writers beyond the plain fields.
constexpr int kBatteryBars = 179;
// The recording flag and the counts of what the shutter made.
constexpr int kEncodingActive = 190;
// Offsets of big-endian counters, four bytes each; endRecording reads and rewrites them whole.
constexpr int kTotalPhotos = 93;
constexpr int kTotalVideos = 97;
constexpr int kModeVideo = 0;
constexpr int kModeMulti = 2;
constexpr int kDateTime = 150;  // u16 year, month, day, hour, minute, second

// The upper size limit of 8 matches the uint64_t that carries a field's value.
bool inside(int offset, int size, int blobSize) {
  return offset >= 0 && size >= 1 && size <= 8 && offset + size <= blobSize;
}

}  // namespace

// Shifts earlier bytes up as each new one arrives: 0x07 then 0xe1 gives 0x07e1, which is 2017.
// There is no bounds check here.
uint64_t readField(const uint8_t* blob, int offset, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) {
    v = (v << 8) | blob[offset + i];
  }
  return v;
}

// Fills from the last byte backwards, so the lowest byte lands last in the field. Value bits
// beyond the field's width are dropped: 300 written to one byte leaves 44.
void writeField(uint8_t* blob, int offset, int size, uint64_t value) {
  for (int i = size - 1; i >= 0; --i) {
    blob[offset + i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

CameraState makeState(int model) {
  CameraState s;
  s.model = model;
  // The defaults are one list for every model, so an id this model lacks is skipped and its bytes
  // stay zero.
  for (const Default& d : kSettingDefaults) {
    const SettingField* f = settingById(d.id);
    if (f && modelHasSetting(model, d.id)) {
      writeField(s.settings.data(), f->offset, f->size, d.value);
    }
  }
  for (const Default& d : kStatusDefaults) {
    const StatusField* f = statusById(d.id);
    if (f && modelHasStatus(model, d.id)) {
      writeField(s.status.data(), f->offset, f->size, d.value);
    }
  }
  s.status[kBatteryBars] = 3;
  const uint8_t date[] = {0x07, 0xe1, 6, 15, 12, 0, 0};  // 2017-06-15 12:00:00
  for (int i = 0; i < 7; ++i) {
    s.status[kDateTime + i] = date[i];
  }
  return s;
}

// Only the id is checked, not the value: one too wide for the field is cut to its low bytes. On
// failure the blob is untouched.
bool setSetting(CameraState* s, int id, uint64_t value, std::string* why) {
  const SettingField* f = settingById(id);
  if (f == nullptr || !modelHasSetting(s->model, id)) {
    *why = "model " + std::to_string(s->model) + " has no setting " + std::to_string(id);
    return false;
  }
  writeField(s->settings.data(), f->offset, f->size, value);
  return true;
}

bool getSetting(const CameraState& s, int id, uint64_t* value, std::string* why) {
  const SettingField* f = settingById(id);
  if (f == nullptr || !modelHasSetting(s.model, id)) {
    *why = "model " + std::to_string(s.model) + " has no setting " + std::to_string(id);
    return false;
  }
  *value = readField(s.settings.data(), f->offset, f->size);
  return true;
}

bool setStatus(CameraState* s, int id, uint64_t value, std::string* why) {
  const StatusField* f = statusById(id);
  if (f == nullptr || !modelHasStatus(s->model, id)) {
    *why = "model " + std::to_string(s->model) + " has no status field " + std::to_string(id);
    return false;
  }
  writeField(s->status.data(), f->offset, f->size, value);
  // Matched by blob offset, since the flag is also reached directly by that offset elsewhere.
  // Clearing the kind makes recordingOf fall back to the camera's mode.
  if (f->offset == kEncodingActive) {
    // A recording that a script starts or ends: no shutter made it.
    s->recording = Recording::kNone;
  }
  return true;
}

bool getStatus(const CameraState& s, int id, uint64_t* value, std::string* why) {
  const StatusField* f = statusById(id);
  if (f == nullptr || !modelHasStatus(s.model, id)) {
    *why = "model " + std::to_string(s.model) + " has no status field " + std::to_string(id);
    return false;
  }
  *value = readField(s.status.data(), f->offset, f->size);
  return true;
}

// The flag is tested first, then the remembered kind, and the mode only as a last resort. A video
// started by a shutter thus stays a video after a switch to multi-shot mode.
Recording recordingOf(const CameraState& s) {
  if (s.status[kEncodingActive] == 0) {
    return Recording::kNone;
  }
  if (s.recording != Recording::kNone) {
    return s.recording;
  }
  switch (s.status[0]) {
    case kModeVideo:
      return Recording::kVideo;
    case kModeMulti:
      return Recording::kSeries;
    default:
      return Recording::kNone;
  }
}

void startRecording(CameraState* s, Recording kind) {
  // A second start must not replace the kind, or the running recording would be counted under the
  // wrong total when it ends.
  if (s->status[kEncodingActive] == 0) {
    s->status[kEncodingActive] = 1;
    s->recording = kind;
  }
}

bool endRecording(CameraState* s) {
  if (s->status[kEncodingActive] == 0) {
    return false;
  }
  // Must be read before the flag is cleared below, because recordingOf reports kNone once the flag
  // is 0.
  const Recording made = recordingOf(*s);
  if (made != Recording::kNone) {
    const int count = made == Recording::kVideo ? kTotalVideos : kTotalPhotos;
    writeField(s->status.data(), count, 4, readField(s->status.data(), count, 4) + 1);
  }
  s->status[kEncodingActive] = 0;
  s->recording = Recording::kNone;
  return true;
}

// Walks the settings table with `used` as the read position in the payload. With three one-byte
// settings, a three-byte payload moves it 0, 1, 2, 3; a two-byte payload stops after the second
// setting and still yields kDone.
SetResult applySetter(CameraState* s, int group, int action, const uint8_t* payload, int len) {
  bool found = false;
  int used = 0;
  for (int i = 0; i < kSettingFieldCount && used < len; ++i) {
    const SettingField& f = kSettingFields[i];
    if (f.group != group || f.action != action) {
      continue;
    }
    // Only the first match is held to this; once a setting has been written, a remainder too short
    // for the next one just ends the loop.
    if (!found && len < f.setSize) {
      return SetResult::kBadLength;
    }
    if (!modelHasSetting(s->model, f.id)) {
      return SetResult::kAbsent;
    }
    found = true;
    if (used + f.setSize > len || !inside(f.offset, f.size, CAMERA_SETTINGS_BLOB_SIZE)) {
      break;
    }
    // The width in the payload and the width in the blob may differ, so the value is decoded with
    // one and encoded with the other.
    writeField(s->settings.data(), f.offset, f.size, readField(payload, used, f.setSize));
    used += f.setSize;
  }
  if (found) {
    return SetResult::kDone;
  }
  for (int i = 0; i < kSettingFieldCount; ++i) {
    if (kSettingFields[i].group == group && kSettingFields[i].action == action) {
      return SetResult::kBadLength;  // an empty payload for a known setter
    }
  }
  return SetResult::kNoSetter;
}

bool loadSettings(const std::string& path, CameraState* s, std::string* why) {
  std::string bytes;
  if (!readWholeFile(path, s->settings.size(), &bytes, why)) {
    return false;
  }
  // Checked before the copy, which takes a full blob's worth of bytes and would read past the end
  // of a shorter file's contents.
  if (bytes.size() != s->settings.size()) {
    *why = path + ": " + std::to_string(bytes.size()) + " bytes, not the " +
           std::to_string(s->settings.size()) + " of the settings";
    return false;
  }
  std::memcpy(s->settings.data(), bytes.data(), s->settings.size());
  return true;
}

bool saveSettings(const std::string& path, const CameraState& s, std::string* why) {
  // Building the string from a range keeps zero bytes, which a C string would stop at.
  return replaceFile(path, std::string(s.settings.begin(), s.settings.end()), why);
}

namespace {

// Settings offsets of each capture mode's default and current sub mode.
struct ModeSubModes {
  uint8_t mode;
  int defaultOffset;
  int currentOffset;
};
// For mode 1, byte 61 holds the default sub mode and byte 62 the current one.
constexpr ModeSubModes kModeSubModes[] = {{0, 32, 33}, {1, 61, 62}, {2, 88, 89}};

}  // namespace

// Keeps the status bytes and the mode's current sub mode setting in step. A mode without a row in
// the table changes the status bytes only. The recording flag and kind are left alone, so a
// recording goes on across the switch.
void setModeSubMode(CameraState* s, uint8_t mode, uint8_t subMode) {
  // Leaving the mode lets the shutter go.
  s->photoShutterHeld = false;
  s->status[0] = mode;
  s->status[1] = subMode;
  for (const ModeSubModes& m : kModeSubModes) {
    if (m.mode == mode) {
      s->settings[m.currentOffset] = subMode;
    }
  }
}

namespace {

// Flat modes name a mode and its sub mode in one number, as the camera's
// menus list them: 12-15 the video sub modes, 16-18 the photo ones, 19-21
// the multi-shot ones. The mode's selected flat mode is kept in status
// bytes 2 (video), 3 (photo) and 4 (multi-shot).
struct FlatModes {
  uint8_t first;
  uint8_t count;
  uint8_t mode;
  int selectedStatus;
};
// Flat mode 17 falls in the second row: mode 1, sub mode 17 - 16 = 1, with 17 itself stored in
// status byte 3.
constexpr FlatModes kFlatModes[] = {{12, 4, 0, 2}, {16, 3, 1, 3}, {19, 3, 2, 4}};

}  // namespace

// Accepts either numbering, which works because the flat modes start at 12, above the plain modes
// 0 to 2. So 20 gives mode 2, sub mode 1, while plain 2 takes its sub mode from settings byte 88.
// A number in neither table is set as the mode with sub mode 0.
void setMode(CameraState* s, uint8_t mode) {
  for (const FlatModes& f : kFlatModes) {
    if (mode >= f.first && mode < f.first + f.count) {
      s->status[f.selectedStatus] = mode;
      setModeSubMode(s, f.mode, static_cast<uint8_t>(mode - f.first));
      return;
    }
  }
  uint8_t sub = 0;
  for (const ModeSubModes& m : kModeSubModes) {
    if (m.mode == mode) {
      sub = s->settings[m.defaultOffset];
    }
  }
  setModeSubMode(s, mode, sub);
}

}  // namespace camsim
