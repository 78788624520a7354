// The simulated camera's state: the settings and status blobs of its model,
// as the remote API reports them, and the few values kept beside them. All
// multi-byte fields are big-endian, as on the wire.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "camsimModel.h"

namespace camsim {

// What a recording makes once it ends.
enum class Recording : uint8_t { kNone, kVideo, kSeries };

struct CameraState {
  int model = 0;
  std::array<uint8_t, CAMERA_SETTINGS_BLOB_SIZE> settings{};
  std::array<uint8_t, CAMERA_STATUS_BLOB_SIZE> status{};
  uint8_t broadcastEnable = 0;
  uint64_t lastTranscodeId = 0;
  // Photo sub mode 1 is started and stopped with one and the same request:
  // whether its shutter is held tells the press from the release.
  bool photoShutterHeld = false;
  // What the shutter that started the recording in progress makes, kept
  // whatever mode the camera is put in meanwhile (the remote API's
  // video-on records a video in any mode). kNone while nothing records,
  // and for a recording that a script set (status 10).
  Recording recording = Recording::kNone;
};

// A camera of the model with its factory settings; fields the model lacks
// stay zero.
CameraState makeState(int model);

// Big-endian field of 1 to 8 bytes; the caller keeps it inside the blob.
uint64_t readField(const uint8_t* blob, int offset, int size);
void writeField(uint8_t* blob, int offset, int size, uint64_t value);

// A setting or status field by id, as the camera's own menus change it.
// False with the reason for an id the model lacks or that has no field.
bool setSetting(CameraState* s, int id, uint64_t value, std::string* why);
bool getSetting(const CameraState& s, int id, uint64_t* value, std::string* why);
bool setStatus(CameraState* s, int id, uint64_t value, std::string* why);
bool getStatus(const CameraState& s, int id, uint64_t* value, std::string* why);

// What the recording in progress makes: what its shutter started, or for
// one that a script set, what the camera's mode makes (a video in video
// mode, a series in multi-shot mode, nothing in another). kNone when
// nothing records.
Recording recordingOf(const CameraState& s);

// A shutter starts a recording of this kind; one in progress goes on as
// it is.
void startRecording(CameraState* s, Recording kind);

// The camera is switched off: the recording in progress ends, whatever
// mode the camera is in, and what it made is counted as its shutter's
// release counts it (a video in the videos, a series in the photos).
// False when nothing records.
bool endRecording(CameraState* s);

enum class SetResult { kDone, kNoSetter, kAbsent, kBadLength };
// The setter of (group, action): the payload fills, in table order, the
// settings whose set command it is, setSize bytes each, as far as it
// reaches; so (2, 3) {res, fps, fov} sets all three and a one-byte (2, 5)
// sets the first of its settings. A payload shorter than the first
// setting's set size is kBadLength; a setting the model lacks, kAbsent.
SetResult applySetter(CameraState* s, int group, int action, const uint8_t* payload, int len);

// The settings as the real-time side keeps them in its flash, across a
// power cycle: a file of the settings blob's bytes. loadSettings takes them
// into the state; a file that is missing, unreadable or not the blob's size
// leaves the state as it is (the factory values) and says why.
// saveSettings writes a new file beside it and renames it into place, so a
// kill leaves the old file or the new one, never half of one.
bool loadSettings(const std::string& path, CameraState* s, std::string* why);
bool saveSettings(const std::string& path, const CameraState& s, std::string* why);

// App mode and sub mode (status bytes 0 and 1). Setting the mode alone
// takes the mode's default sub mode from its settings.
void setMode(CameraState* s, uint8_t mode);
void setModeSubMode(CameraState* s, uint8_t mode, uint8_t subMode);

}  // namespace camsim
