// The Talvik generation: remote-API requests ("YY" in category 4) are
// answered from a table of (group, action) rules, falling back to the
// setting table for setters; a few two-letter commands of the accessory and
// remote-control sets are acknowledged.
#include <cstring>

#include "camsimGeneration.h"
#include "qvCsiKeys.h"
#include "qvTLcmds.h"

namespace camsim {

namespace {

constexpr int kApiHeader = 5;  // {0, group, action, u16 big-endian payload length}

// Status bytes the camera's own work changes.
constexpr int kLocateActive = 193;
constexpr int kTotalPhotos = 93;
constexpr int kRemainingPhotos = 77;
constexpr int kKeymarks = 109;
constexpr int kDateTime = 150;
constexpr int kExposureType = 341;
constexpr int kExposureX = 342;
constexpr int kExposureY = 343;

void addToField(CameraState* s, int offset, int size, int64_t delta) {
  uint64_t v = readField(s->status.data(), offset, size);
  if (delta < 0 && v == 0) {
    return;
  }
  writeField(s->status.data(), offset, size, v + static_cast<uint64_t>(delta));
}

// Shutter of each capture mode: recording runs between on and off; a photo
// is taken at on, a multi-shot series is counted at off. What a recording
// makes is set by the shutter that starts it, whatever the mode is later.
Answer videoShutter(CameraState* s, bool on) {
  if (on) {
    startRecording(s, Recording::kVideo);
  } else {
    endRecording(s);
  }
  return ack();
}

Answer photoShutter(CameraState* s, bool on) {
  if (on) {
    addToField(s, kTotalPhotos, 4, 1);
    addToField(s, kRemainingPhotos, 4, -1);
  }
  return ack();
}

Answer multiShutter(CameraState* s, bool on) {
  if (on) {
    startRecording(s, Recording::kSeries);
  } else {
    endRecording(s);
  }
  return ack();
}

Answer shutterOfMode(CameraState* s, bool on) {
  switch (s->status[0]) {
    case 0:
      return videoShutter(s, on);
    case 1:
      return photoShutter(s, on);
    case 2:
      return multiShutter(s, on);
    default:
      return nak();
  }
}

using Handler = Answer (*)(CameraState* s, const uint8_t* p, int len);

Answer apiSetMode(CameraState* s, const uint8_t* p, int len) {
  if (len < 1) {
    return nak();
  }
  setMode(s, p[0]);
  return ack();
}

Answer apiGetMode(CameraState* s, const uint8_t*, int) {
  return ack({s->status[0], s->status[1]});
}

Answer apiSetModeSubMode(CameraState* s, const uint8_t* p, int len) {
  if (len < 2) {
    return nak();
  }
  setModeSubMode(s, p[0], p[1]);
  return ack();
}

Answer apiVideoOn(CameraState* s, const uint8_t*, int) {
  return videoShutter(s, true);
}
Answer apiVideoOff(CameraState* s, const uint8_t*, int) {
  return videoShutter(s, false);
}
Answer apiPhotoOn(CameraState* s, const uint8_t*, int) {
  return photoShutter(s, true);
}
Answer apiPhotoOff(CameraState* s, const uint8_t*, int) {
  return photoShutter(s, false);
}
Answer apiMultiOn(CameraState* s, const uint8_t*, int) {
  return multiShutter(s, true);
}
Answer apiMultiOff(CameraState* s, const uint8_t*, int) {
  return multiShutter(s, false);
}

// Shutter of photo sub mode 1: {1, 3} presses it and the same {1, 3}
// releases it, so the camera's own state says which one it is: the press
// takes the photo, the release none.
Answer apiPhotoSubMode1Shutter(CameraState* s, const uint8_t* p, int len) {
  if (len != 2) {
    return nak();
  }
  const bool press = p[0] != 0 && !s->photoShutterHeld;
  s->photoShutterHeld = press;
  return photoShutter(s, press);
}

// 29 bytes; byte 0 the app mode, byte 1 the current video sub mode.
Answer apiVideoCurrentSubMode(CameraState* s, const uint8_t*, int) {
  std::vector<uint8_t> r(29, 0);
  r[0] = s->status[0];
  r[1] = s->settings[33];
  return ack(std::move(r));
}

// Resolutions the camera offers, by capability filter: 8 time-lapse video,
// 1 looping, anything else all of them.
Answer apiResList(CameraState*, const uint8_t* p, int len) {
  uint8_t filter = len > 0 ? p[0] : 0;
  if (filter == 8) {
    return ack({12, 9});
  }
  if (filter == 1) {
    return ack({12, 9, 7});
  }
  return ack({13, 12, 11, 10, 9, 7});
}

// {filter, format, res, fps}: the suggested frame rate, then the fields of
// view that resolution allows.
Answer apiFovList(CameraState*, const uint8_t* p, int len) {
  if (len != 4) {
    return nak();
  }
  uint8_t fps = p[3] <= 12 ? p[3] : 8;
  if (p[2] == 13) {
    return ack({fps, 0});
  }
  return ack({fps, 0, 1, 2});
}

Answer apiBroadcastEnableGet(CameraState* s, const uint8_t*, int) {
  return ack({0, 0, 0, s->broadcastEnable});
}

Answer apiBroadcastEnableSet(CameraState* s, const uint8_t* p, int len) {
  if (len != 1) {
    return nak();
  }
  s->broadcastEnable = p[0];
  return ack();
}

// {u16 year, month, day, hour, minute, second}
Answer apiDateTime(CameraState* s, const uint8_t* p, int len) {
  if (len != 7) {
    return nak();
  }
  std::memcpy(&s->status[kDateTime], p, 7);
  return ack();
}

Answer apiLocate(CameraState* s, const uint8_t* p, int len) {
  if (len != 1) {
    return nak();
  }
  s->status[kLocateActive] = p[0];
  return ack();
}

// Factory reset {reset type}: the camera's settings go back to the
// factory's (and so does the copy it keeps), and it asks the network manager
// to reset the access point and the rest of the wireless side ("AP" with
// operation 2), whose acknowledgement comes back once that is done. Every
// reset type resets the whole camera.
Answer apiFactoryReset(CameraState* s, const uint8_t*, int len) {
  if (len != 1) {
    return nak();
  }
  s->settings = makeState(s->model).settings;
  Answer a = ack();
  Notice ap;
  ap.code = "AP";
  ap.arg = {0, 2};  // no mode request, operation 2: factory reset
  ap.purpose = "factory reset";
  a.requests.push_back(ap);
  return a;
}

// The analytics file's name under the card's system folder, with its zero.
Answer apiAnalyticsName(CameraState*, const uint8_t*, int) {
  static const char kName[] = "analytics\\camera.bin";
  return ack(std::vector<uint8_t>(kName, kName + sizeof kName));
}

Answer apiKeymark(CameraState* s, const uint8_t*, int) {
  if (s->status[kKeymarks] < 255) {
    s->status[kKeymarks]++;
  }
  return ack();
}

// 1: the stream is upright.
Answer apiStreamOrientation(CameraState*, const uint8_t*, int) {
  return ack({1});
}

// A transcode request {source text, 0, fields}: a new id (u64) and an
// estimate of 30 s (u32), big-endian. The job then reports itself started
// in CSI key 79, "id:status:progress" (status 1, running, at 0 %); the
// rest of its progress is scripted ("csi 79 text:...").
Answer apiTranscode(CameraState* s, const uint8_t* p, int len) {
  if (len < 2 || std::memchr(p, 0, static_cast<size_t>(len)) == nullptr) {
    return nak();
  }
  uint64_t id = ++s->lastTranscodeId;
  std::vector<uint8_t> r(12, 0);
  writeField(r.data(), 0, 8, id);
  writeField(r.data(), 8, 4, 30);
  Answer a = ack(std::move(r));
  const std::string started = std::to_string(id) + ":1:0";
  a.reports.push_back({CSI_TRANSCODE_STATUS, std::vector<uint8_t>(started.begin(), started.end())});
  return a;
}

// {mode byte 0 or 1, x, y}: the exposure point of the live view.
Answer apiExposureSelect(CameraState* s, const uint8_t* p, int len) {
  if (len != 3 || p[0] > 1 || p[1] > 100 || p[2] > 100) {
    return nak();
  }
  s->status[kExposureType] = static_cast<uint8_t>(p[0] + 1);
  s->status[kExposureX] = p[1];
  s->status[kExposureY] = p[2];
  return ack();
}

Answer apiLiveviewOff(CameraState* s, const uint8_t*, int) {
  s->status[kExposureType] = 0;
  return ack();
}

enum class Kind : uint8_t {
  kSettingsBlob,
  kStatusBlob,
  kGetSettings,  // a bytes of the settings blob from b
  kGetStatus,    // likewise of the status blob
  kSetStatus,    // exactly size bytes into the status blob
  kGetU32,       // one settings byte answered as u32
  kGetLowByte,   // the last byte of a settings field
  kAck,          // payload of min to max bytes, nothing else happens
  kCall,
};

struct ApiRule {
  uint8_t group;
  uint8_t action;
  Kind kind;
  int offset;  // field offset, or the smallest payload of kAck
  int size;    // field size, or the largest payload of kAck
  Handler fn;
};

constexpr ApiRule kApiRules[] = {
    {1, 1, Kind::kCall, 0, 0, apiSetMode},
    {1, 4, Kind::kCall, 0, 0, apiGetMode},
    {1, 5, Kind::kCall, 0, 0, apiSetModeSubMode},
    {2, 2, Kind::kGetSettings, 34, 3, nullptr},
    {2, 26, Kind::kAck, 0, 0, nullptr},
    {2, 27, Kind::kCall, 0, 0, apiVideoOn},
    {2, 28, Kind::kCall, 0, 0, apiVideoOff},
    {2, 29, Kind::kCall, 0, 0, apiVideoCurrentSubMode},
    {2, 34, Kind::kCall, 0, 0, apiResList},
    {2, 36, Kind::kCall, 0, 0, apiFovList},
    {3, 12, Kind::kGetSettings, 72, 1, nullptr},
    {3, 22, Kind::kAck, 0, 0, nullptr},
    {3, 23, Kind::kCall, 0, 0, apiPhotoOn},
    {3, 24, Kind::kCall, 0, 0, apiPhotoOff},
    {4, 8, Kind::kGetSettings, 93, 1, nullptr},
    {4, 16, Kind::kGetSettings, 101, 1, nullptr},
    {4, 26, Kind::kAck, 0, 0, nullptr},
    {4, 27, Kind::kCall, 0, 0, apiMultiOn},
    {4, 28, Kind::kCall, 0, 0, apiMultiOff},
    {5, 0, Kind::kGetU32, 116, 1, nullptr},
    {5, 2, Kind::kGetSettings, 118, 3, nullptr},
    {5, 4, Kind::kGetSettings, 121, 3, nullptr},
    {5, 6, Kind::kAck, 1, 1, nullptr},
    {5, 7, Kind::kAck, 0, 0, nullptr},
    {5, 8, Kind::kGetSettings, 124, 1, nullptr},
    {5, 10, Kind::kGetStatus, 58, 1, nullptr},
    {5, 11, Kind::kSetStatus, 58, 1, nullptr},
    {5, 12, Kind::kGetStatus, 54, 4, nullptr},
    {5, 13, Kind::kSetStatus, 54, 4, nullptr},
    {5, 14, Kind::kCall, 0, 0, apiBroadcastEnableGet},
    {5, 15, Kind::kCall, 0, 0, apiBroadcastEnableSet},
    {5, 16, Kind::kGetLowByte, 126, 4, nullptr},
    {5, 18, Kind::kGetLowByte, 130, 4, nullptr},
    {5, 20, Kind::kGetSettings, 134, 4, nullptr},
    {5, 22, Kind::kGetSettings, 125, 1, nullptr},
    {5, 24, Kind::kGetStatus, 50, 4, nullptr},
    {5, 25, Kind::kGetSettings, 116, 21, nullptr},
    {5, 26, Kind::kGetStatus, 50, 11, nullptr},
    {7, 18, Kind::kGetSettings, 16, 1, nullptr},
    {7, 27, Kind::kCall, 0, 0, apiDateTime},
    {7, 30, Kind::kSettingsBlob, 0, 0, nullptr},
    {8, 2, Kind::kAck, 1, 1, nullptr},
    {8, 4, Kind::kCall, 0, 0, apiFactoryReset},
    {8, 11, Kind::kStatusBlob, 0, 0, nullptr},
    {8, 13, Kind::kCall, 0, 0, apiLocate},
    {8, 18, Kind::kCall, 0, 0, apiPhotoSubMode1Shutter},
    {8, 20, Kind::kAck, 0, 0, nullptr},
    {8, 21, Kind::kCall, 0, 0, apiAnalyticsName},
    {9, 2, Kind::kGetStatus, 81, 4, nullptr},
    {9, 9, Kind::kAck, 0, 0, nullptr},
    {9, 10, Kind::kAck, 0, 0, nullptr},
    {9, 12, Kind::kCall, 0, 0, apiKeymark},
    {9, 14, Kind::kAck, 2, 1500, nullptr},
    {9, 15, Kind::kAck, 2, 1500, nullptr},
    {9, 18, Kind::kAck, 7, 1500, nullptr},
    {10, 14, Kind::kCall, 0, 0, apiStreamOrientation},
    {11, 0, Kind::kAck, 0, 0, nullptr},
    {11, 3, Kind::kAck, 1, 1, nullptr},
    {12, 3, Kind::kAck, 8, 8, nullptr},
    {12, 5, Kind::kCall, 0, 0, apiTranscode},
    {12, 6, Kind::kCall, 0, 0, apiTranscode},
    {13, 0, Kind::kCall, 0, 0, apiExposureSelect},
    {13, 2, Kind::kCall, 0, 0, apiLiveviewOff},
    {15, 0, Kind::kAck, 0, 0, nullptr},
    {15, 1, Kind::kAck, 0, 0, nullptr},
    {15, 2, Kind::kAck, 0, 0, nullptr},
    {15, 3, Kind::kAck, 0, 0, nullptr},
    {15, 4, Kind::kAck, 0, 0, nullptr},
    {15, 5, Kind::kAck, 0, 0, nullptr},
    {15, 6, Kind::kAck, 0, 0, nullptr},
    {15, 9, Kind::kAck, 1, 1, nullptr},
};

std::vector<uint8_t> blobBytes(const uint8_t* blob, int offset, int size) {
  return std::vector<uint8_t>(blob + offset, blob + offset + size);
}

Answer runRule(const ApiRule& r, CameraState* s, const uint8_t* p, int len) {
  switch (r.kind) {
    case Kind::kSettingsBlob:
      return ack(blobBytes(s->settings.data(), 0, CAMERA_SETTINGS_BLOB_SIZE));
    case Kind::kStatusBlob:
      return ack(blobBytes(s->status.data(), 0, CAMERA_STATUS_BLOB_SIZE));
    case Kind::kGetSettings:
      return ack(blobBytes(s->settings.data(), r.offset, r.size));
    case Kind::kGetStatus:
      return ack(blobBytes(s->status.data(), r.offset, r.size));
    case Kind::kSetStatus:
      if (len != r.size) {
        return nak();
      }
      writeField(s->status.data(), r.offset, r.size, readField(p, 0, len));
      return ack();
    case Kind::kGetU32:
      return ack({0, 0, 0, s->settings[r.offset]});
    case Kind::kGetLowByte:
      return ack({s->settings[r.offset + r.size - 1]});
    case Kind::kAck:
      return (len >= r.offset && len <= r.size) ? ack() : nak();
    case Kind::kCall:
      return r.fn(s, p, len);
  }
  return nak();
}

Answer remoteApi(const Command& cmd, CameraState* s) {
  if (cmd.argLen < kApiHeader) {
    return nak();
  }
  int group = cmd.arg[1];
  int action = cmd.arg[2];
  int declared = (cmd.arg[3] << 8) | cmd.arg[4];
  if (declared > cmd.argLen - kApiHeader) {
    return nak();
  }
  const uint8_t* payload = cmd.arg + kApiHeader;
  for (const ApiRule& r : kApiRules) {
    if (r.group == group && r.action == action) {
      return runRule(r, s, payload, declared);
    }
  }
  switch (applySetter(s, group, action, payload, declared)) {
    case SetResult::kDone:
      return ack();
    case SetResult::kNoSetter:
    case SetResult::kAbsent:
    case SetResult::kBadLength:
      return nak();
  }
  return nak();
}

// Two-letter commands: the accessory set forwarded by the network manager,
// the remote control's commands and the network manager's notices. A code
// not listed is refused.
enum class CodeKind : uint8_t { kAck, kSilent, kShutter, kRcStatus, kCapabilities, kRcIdentity };

struct CodeRule {
  char code[3];
  CodeKind kind;
};

constexpr CodeRule kCodeRules[] = {
    {"SH", CodeKind::kShutter},    {"st", CodeKind::kRcStatus}, {"cv", CodeKind::kCapabilities},
    {"cf", CodeKind::kRcIdentity}, {"OO", CodeKind::kAck},      {"PW", CodeKind::kAck},
    {"lc", CodeKind::kAck},        {"CM", CodeKind::kAck},      {"RB", CodeKind::kAck},
    {"RR", CodeKind::kAck},        {"se", CodeKind::kAck},      {"DB", CodeKind::kAck},
    {"HS", CodeKind::kAck},        {"IT", CodeKind::kAck},      {"WU", CodeKind::kSilent},
    {"LC", CodeKind::kSilent},
};

Answer twoLetter(const Command& cmd, CameraState* s) {
  for (const CodeRule& r : kCodeRules) {
    if (std::strcmp(r.code, cmd.code) != 0) {
      continue;
    }
    switch (r.kind) {
      case CodeKind::kAck:
        return ack();
      case CodeKind::kSilent:
        return Answer{};
      case CodeKind::kShutter:
        if (cmd.argLen != 1 || cmd.arg[0] > 1) {
          return nak();
        }
        return shutterOfMode(s, cmd.arg[0] == 1).ack ? nak() : ack({0});
      case CodeKind::kRcStatus:
        return ack({s->status[0], 0, 0, 0, 0, 0});
      case CodeKind::kCapabilities:
        return ack({0, 2});
      case CodeKind::kRcIdentity:
        return ack(std::vector<uint8_t>(10, 0));
    }
  }
  return nak();
}

class Talvik final : public CameraGeneration {
 public:
  const char* name() const override { return "Talvik"; }

  Answer answer(const Command& cmd, CameraState* s) override {
    if (cmd.category == CAT_CGI_CAM_CMD && std::strcmp(cmd.code, "YY") == 0) {
      return remoteApi(cmd, s);
    }
    return twoLetter(cmd, s);
  }

  std::vector<uint8_t> encode(const Command& cmd, const Answer& a) const override {
    std::vector<uint8_t> out;
    if (cmd.category == CAT_CGI_CAM_CMD && std::strcmp(cmd.code, "YY") == 0) {
      uint8_t group = cmd.argLen >= 3 ? cmd.arg[1] : 0;
      uint8_t action = cmd.argLen >= 3 ? cmd.arg[2] : 0;
      // {ack, group, action, 0, error, u16 big-endian payload length}
      size_t n = a.payload.size();
      out = {a.ack,
             group,
             action,
             0,
             static_cast<uint8_t>(a.error),
             static_cast<uint8_t>(n >> 8),
             static_cast<uint8_t>(n)};
    } else {
      // Legacy answers: one status byte (0 done, 1 refused, or the error).
      out.push_back(a.error != 0 ? static_cast<uint8_t>(a.error) : a.ack);
    }
    out.insert(out.end(), a.payload.begin(), a.payload.end());
    return out;
  }
};

}  // namespace

std::unique_ptr<CameraGeneration> makeTalvik() {
  return std::make_unique<Talvik>();
}

}  // namespace camsim
