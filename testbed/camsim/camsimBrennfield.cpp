// The Brennfield generation (models 15 to 17): the camera takes two-letter
// commands in category 4 on "/to_camera" and answers {status byte, data}; a
// remote-API request is refused. Its state is the same CameraState as a
// Talvik camera's, kept in the Talvik numbering, so scripts and blobs read
// alike for both: the commands turn the camera's own numbering into it, and
// the "sy" answer (184 bytes) turns it back. Messages on the other
// mailboxes (notices, the accessory set) are answered as a Talvik camera
// answers them.
#include <cstring>

#include "camsimGeneration.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"

namespace camsim {

namespace {

// {Talvik value, the camera's value}; a search takes the first row that
// matches. mode_map's third column is the Talvik sub mode.
struct MapRow {
  uint8_t talvik;
  uint8_t camera;
  uint8_t sub;
};
struct ValueMap {
  const MapRow* rows;
  int count;
};
template <size_t N>
constexpr ValueMap mapOf(const MapRow (&rows)[N]) {
  return {rows, static_cast<int>(N)};
}

constexpr MapRow kModeRows[] = {{0, 0, 0}, {0, 128, 1}, {0, 129, 3}, {1, 1, 0},
                                {2, 2, 0}, {2, 3, 1},   {4, 5, 0},   {5, 7, 0}};
constexpr MapRow kVideoResRows[] = {{7, 4, 0},   {8, 9, 0},  {9, 3, 0}, {10, 2, 0},
                                    {11, 10, 0}, {12, 1, 0}, {13, 0, 0}};
constexpr MapRow kVideoFpsRows[] = {{0, 10, 0}, {1, 9, 0}, {2, 8, 0},  {5, 7, 0},  {6, 6, 0}, {7, 5, 0},
                                    {8, 4, 0},  {9, 3, 0}, {10, 2, 0}, {11, 1, 0}, {12, 0, 0}};
constexpr MapRow kPhotoResRows[] = {{3, 3, 0}, {1, 4, 0}, {0, 7, 0}};
constexpr MapRow kBurstRows[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 4, 0}, {6, 5, 0}, {7, 6, 0}};
constexpr MapRow kTimelapseRows[] = {{0, 0, 0},  {1, 1, 0},  {2, 2, 0}, {3, 5, 0},
                                     {4, 10, 0}, {5, 30, 0}, {6, 60, 0}};
constexpr MapRow kLoopingRows[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {0, 5, 0}, {1, 0, 0}};
constexpr MapRow kWifiModeRows[] = {{0, 0, 0}, {1, 1, 0}, {2, 4, 0}, {3, 5, 0}, {4, 7, 0}};
constexpr MapRow kOrientationRows[] = {{0, 2, 0}, {1, 0, 0}, {2, 1, 0}};
constexpr MapRow kAppModeRows[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {5, 5, 0}};
constexpr MapRow kPowerDownRows[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {4, 3, 0}};
constexpr MapRow kLed16Rows[] = {{0, 0, 0}, {1, 1, 0}};
constexpr MapRow kLedRows[] = {{0, 0, 0}, {1, 4, 0}, {2, 3, 0}, {3, 5, 0}};
constexpr MapRow kBeepRows[] = {{2, 0, 0}, {3, 3, 0}, {1, 1, 0}, {0, 2, 0}};
constexpr MapRow kEvRows[] = {{8, 6, 0},  {7, 7, 0},  {6, 8, 0},  {5, 9, 0}, {4, 10, 0},
                              {3, 11, 0}, {2, 12, 0}, {1, 13, 0}, {0, 14, 0}};

const ValueMap kVideoRes = mapOf(kVideoResRows);
const ValueMap kVideoFps = mapOf(kVideoFpsRows);
const ValueMap kPhotoRes = mapOf(kPhotoResRows);
const ValueMap kBurst = mapOf(kBurstRows);
const ValueMap kTimelapse = mapOf(kTimelapseRows);
const ValueMap kLooping = mapOf(kLoopingRows);
const ValueMap kWifiMode = mapOf(kWifiModeRows);
const ValueMap kOrientation = mapOf(kOrientationRows);
const ValueMap kAppMode = mapOf(kAppModeRows);
const ValueMap kPowerDown = mapOf(kPowerDownRows);
const ValueMap kBeep = mapOf(kBeepRows);
const ValueMap kEv = mapOf(kEvRows);

bool toTalvik(const ValueMap& m, uint8_t camera, uint8_t* talvik) {
  for (int i = 0; i < m.count; ++i) {
    if (m.rows[i].camera == camera) {
      *talvik = m.rows[i].talvik;
      return true;
    }
  }
  return false;
}

// A Talvik value the camera has no number for is reported as it is.
uint8_t toCamera(const ValueMap& m, uint8_t talvik) {
  for (int i = 0; i < m.count; ++i) {
    if (m.rows[i].talvik == talvik) {
      return m.rows[i].camera;
    }
  }
  return talvik;
}

ValueMap ledMap(int model) {
  return model == 16 ? mapOf(kLed16Rows) : mapOf(kLedRows);
}

// Blob places (Talvik layout) the commands and the "sy" answer use.
enum : int {
  kStMode = 0,
  kStSubMode = 1,
  kStArvoltDefault = 18,
  kStRemainingVideo = 81,  // u32 seconds
  kStKeymarks = 109,
  kStYear = 150,  // u16, then month, day, hour, minute, second
  kStQuickCapture = 189,
  kStEncoding = 190,
  kStLocate = 193,
  kStWirelessEnable = 228,
  kStTotalPhotos = 93,
  kStTotalVideos = 97,
  kStRemainingPhotos = 77,

  kSetDefaultAppMode = 4,
  kSetBeep = 7,
  kSetPowerDown = 8,
  kSetLed = 9,
  kSetQuickCapture = 10,
  kSetOrientation = 11,
  kSetLcdBrightness = 12,
  kSetLcdSleep = 13,
  kSetVideoFormat = 16,
  kSetVideoRes = 34,
  kSetVideoFps = 35,
  kSetVideoFov = 36,
  kSetLooping = 38,
  kSetVideoSpot = 39,
  kSetLowLight = 40,
  kSetVideoTimelapse = 41,
  kSetArvolt = 42,
  kSetColour = 43,
  kSetSharpness = 44,
  kSetIso = 45,
  kSetEv = 46,
  kSetWhiteBalance = 47,
  kSetPhotoRes = 63,
  kSetPhotoSpot = 65,
  kSetMultiRes = 90,
  kSetBurst = 91,
  kSetMultiTimelapse = 92,
  kSetMultiSpot = 94,
  kSetWifiMode = 168,
};

constexpr int kSySize = 184;

// The camera's mode from the Talvik mode and sub mode: its main mode ("cm"),
// time-lapse video ("tv") and looping ("lo", the looping setting while in
// looping video, else 0).
struct KjMode {
  uint8_t cm = 0;
  uint8_t tv = 0;
  uint8_t lo = 0;
};

KjMode kjMode(const CameraState& s) {
  uint8_t mode = 0;
  bool found = false;
  for (const MapRow& r : kModeRows) {
    if (r.talvik == s.status[kStMode] && r.sub == s.status[kStSubMode]) {
      mode = r.camera;
      found = true;
      break;
    }
  }
  if (!found) {
    mode = toCamera(mapOf(kModeRows), s.status[kStMode]);
  }
  KjMode k;
  if (mode == 128) {
    k.tv = 1;
  } else if (mode == 129) {
    k.lo = toCamera(kLooping, s.settings[kSetLooping]);
  } else {
    k.cm = mode;
  }
  return k;
}

uint8_t bit(bool on, int n) {
  return static_cast<uint8_t>(on ? 1 << n : 0);
}

// Bytes copied into the answer as they are: {R index, from the status blob
// (else settings), offset, count}.
struct Copy {
  uint8_t r;
  bool status;
  uint16_t offset;
  uint8_t count;
};
constexpr Copy kSyCopies[] = {
    {7, false, kSetVideoFov, 1},
    {19, true, 179, 1},
    {21, true, 79, 2},
    {23, true, 95, 2},
    {27, true, 99, 2},
    {29, true, kStEncoding, 1},
    {34, false, kSetWhiteBalance, 1},
    {39, true, 58, 1},
    {48, false, kSetLcdBrightness, 1},
    {49, false, kSetLcdSleep, 1},
    {56, true, 110, 4},
    {60, true, kStKeymarks, 1},
    {61, true, 198, 4},
    {65, true, 101, 8},
    {73, true, 14, 4},
    {77, true, 36, 4},
    {84, true, 152, 5},
    {89, true, 76, 1},
    {90, true, 178, 1},
    {91, false, kSetVideoSpot, 1},
    {92, false, kSetPhotoSpot, 1},
    {93, false, kSetMultiSpot, 1},
    {95, true, kStWirelessEnable, 1},
    {96, true, 233, 1},
    {97, true, 234, 1},
    {98, true, 235, 4},
    {102, true, 247, 1},
    {103, true, 248, 4},
    {107, true, 264, 1},
    {108, true, 230, 1},
    {109, true, 231, 1},
    {110, true, 229, 1},
    {111, true, 266, 33},
    {144, true, 299, 33},
    {177, true, 232, 1},
    {178, true, 265, 1},
    {180, true, 114, 4},
};

// Settings in the camera's numbering: {R index, settings offset, map}.
struct Mapped {
  uint8_t r;
  uint16_t offset;
  const ValueMap* map;
};
const Mapped kSyMapped[] = {
    {3, kSetDefaultAppMode, &kAppMode},
    {5, kSetMultiTimelapse, &kTimelapse},
    {6, kSetPowerDown, &kPowerDown},
    {8, kSetPhotoRes, &kPhotoRes},
    {16, kSetBeep, &kBeep},
    {32, kSetBurst, &kBurst},
    {50, kSetVideoRes, &kVideoRes},
    {51, kSetVideoFps, &kVideoFps},
    {53, kSetEv, &kEv},
    {179, kSetWifiMode, &kWifiMode},
};

// The whole state in one answer, as the camera reports it: the data of
// R[1] to R[183], indexed here as in the answer.
std::vector<uint8_t> syAnswer(const CameraState& s) {
  std::vector<uint8_t> r(kSySize, 0);
  for (const Copy& c : kSyCopies) {
    const uint8_t* blob = c.status ? s.status.data() : s.settings.data();
    std::memcpy(&r[c.r], blob + c.offset, c.count);
  }
  for (const Mapped& m : kSyMapped) {
    r[m.r] = toCamera(*m.map, s.settings[m.offset]);
  }
  const KjMode k = kjMode(s);
  r[1] = k.cm;
  r[37] = k.lo;
  r[82] = k.tv;
  r[17] = toCamera(ledMap(s.model), s.settings[kSetLed]);
  const uint8_t orientation = s.settings[kSetOrientation];
  r[18] = static_cast<uint8_t>(bit(orientation == 2, 2) | bit(s.settings[kSetQuickCapture] != 0, 3) |
                               bit(s.settings[kSetVideoFormat] != 0, 5) | bit(s.status[kStLocate] != 0, 6));
  r[81] = orientation == 0 ? 1 : 0;
  r[30] = static_cast<uint8_t>(bit(s.status[188] != 0, 0) | bit(s.settings[kSetArvolt] != 0, 1) |
                               bit(s.status[166] != 0, 4) | bit(s.status[167] != 0, 5) |
                               bit(s.settings[kSetLowLight] != 0, 6) | bit(s.settings[kSetColour] != 0, 7));
  // The time left in minutes while it is whole minutes that fit, else in
  // seconds (bit 7 of R[46]) while those fit.
  const uint64_t seconds = readField(s.status.data(), kStRemainingVideo, 4);
  uint64_t left = seconds / 60;
  bool inSeconds = false;
  if (seconds % 60 != 0 && seconds <= 0xFFFF) {
    left = seconds;
    inSeconds = true;
  }
  left = left > 0xFFFF ? 0xFFFF : left;
  writeField(&r[25], 0, 2, left);
  r[46] = static_cast<uint8_t>(bit(s.status[192] != 0, 2) | bit(s.status[187] != 0, 6) | bit(inSeconds, 7));
  r[52] = static_cast<uint8_t>((s.settings[kSetIso] & 0x03) | bit(s.status[kStArvoltDefault] == 0, 4) |
                               bit(s.model != 16 && s.status[kStQuickCapture] != 0, 5) |
                               bit(s.settings[kSetSharpness] == 4, 6) | bit(s.status[202] != 0, 7));
  r[83] = static_cast<uint8_t>(readField(s.status.data(), kStYear, 2) - 2000);
  // R[0] is the status byte the answer starts with.
  r.erase(r.begin());
  return r;
}

// A two-letter command that sets one setting from its one-byte argument,
// through a map when the camera numbers it differently.
struct Setter {
  char code[3];
  int offset;
  const ValueMap* map;
  int also;  // a second setting that takes the same value, or -1
};
const Setter kSetters[] = {
    {"LW", kSetLowLight, nullptr, -1},
    {"WB", kSetWhiteBalance, nullptr, -1},
    {"CO", kSetColour, nullptr, -1},
    {"SP", kSetSharpness, nullptr, -1},
    {"GA", kSetIso, nullptr, -1},
    {"EV", kSetEv, &kEv, -1},
    {"PR", kSetPhotoRes, &kPhotoRes, kSetMultiRes},
    {"BU", kSetBurst, &kBurst, -1},
    {"TI", kSetMultiTimelapse, &kTimelapse, kSetVideoTimelapse},
    {"UP", kSetOrientation, &kOrientation, -1},
    {"DM", kSetDefaultAppMode, &kAppMode, -1},
    {"BS", kSetBeep, &kBeep, -1},
    {"VM", kSetVideoFormat, nullptr, -1},
    {"AO", kSetPowerDown, &kPowerDown, -1},
    {"LN", kSetLcdBrightness, nullptr, -1},
    {"LS", kSetLcdSleep, nullptr, -1},
    {"OB", kSetQuickCapture, nullptr, -1},
};

bool setFrom(CameraState* s, int offset, const ValueMap* map, uint8_t value, int also) {
  uint8_t talvik = value;
  if (map != nullptr && !toTalvik(*map, value, &talvik)) {
    return false;
  }
  s->settings[offset] = talvik;
  if (also >= 0) {
    s->settings[also] = talvik;
  }
  return true;
}

// "CM" {main mode}: one of the camera's modes other than the two video
// variants, which "LO" (and the camera's menu) select.
Answer setMainMode(CameraState* s, uint8_t value) {
  if (value >= 128) {
    return nak();
  }
  for (const MapRow& r : kModeRows) {
    if (r.camera == value) {
      const bool video = s->status[kStMode] == 0;
      if (!(value == 0 && video)) {
        setModeSubMode(s, r.talvik, r.sub);
      }
      return ack();
    }
  }
  return nak();
}

// "LO" {looping}: 0 ends looping video; another value is the looping
// setting, and in video it starts looping video.
Answer setLooping(CameraState* s, uint8_t value) {
  const bool video = s->status[kStMode] == 0;
  if (value == 0) {
    if (video && s->status[kStSubMode] == 3) {
      setModeSubMode(s, 0, 0);
    }
    return ack();
  }
  uint8_t talvik = 0;
  if (!toTalvik(kLooping, value, &talvik)) {
    return nak();
  }
  s->settings[kSetLooping] = talvik;
  if (video) {
    setModeSubMode(s, 0, 3);
  }
  return ack();
}

// "SH" {1 or 0}: recording runs between on and off in video and multi-shot;
// a photo is taken at on.
Answer shutter(CameraState* s, uint8_t on) {
  if (on > 1) {
    return nak();
  }
  auto add = [&](int offset, int delta) {
    const uint64_t v = readField(s->status.data(), offset, 4);
    if (delta > 0 || v > 0) {
      writeField(s->status.data(), offset, 4, v + static_cast<uint64_t>(static_cast<int64_t>(delta)));
    }
  };
  switch (s->status[kStMode]) {
    case 1:
      if (on) {
        add(kStTotalPhotos, 1);
        add(kStRemainingPhotos, -1);
      }
      return ack();
    case 0:
    case 2:
      if (on) {
        startRecording(s, s->status[kStMode] == 0 ? Recording::kVideo : Recording::kSeries);
      } else {
        // Counted as what its shutter started, whatever the mode is now.
        endRecording(s);
      }
      return ack();
    default:
      return nak();
  }
}

Answer camera(const Command& cmd, CameraState* s) {
  const std::string code(cmd.code, 2);
  const uint8_t* p = cmd.arg;
  const int len = cmd.argLen;
  if (code == "sy") {
    return ack(syAnswer(*s));
  }
  const KjMode k = kjMode(*s);
  if (code == "cm") {
    return ack({k.cm});
  }
  if (code == "tv") {
    return ack({k.tv});
  }
  if (code == "lo") {
    return ack({k.lo});
  }
  if (code == "pt") {
    return ack({s->settings[kSetArvolt]});
  }
  if (code == "mo") {
    return ack({toCamera(kVideoRes, s->settings[kSetVideoRes]),
                toCamera(kVideoFps, s->settings[kSetVideoFps]), s->settings[kSetVideoFov]});
  }
  if (code == "vm") {
    return ack({s->settings[kSetVideoFormat]});
  }
  if (code == "an") {
    static const char kName[] = "analytics\\camera.bin";
    std::vector<uint8_t> data = {static_cast<uint8_t>(sizeof kName + 3), 0, 0, 0};
    data.insert(data.end(), kName, kName + sizeof kName);
    return ack(data);
  }
  if (code == "AN" || code == "DL" || code == "DA") {
    return len == 0 ? ack() : nak();
  }
  if (code == "DF" || code == "DG") {
    return len >= 2 && p[0] == len - 1 ? ack() : nak();
  }
  if (code == "HM") {
    if (len < 5) {
      return nak();
    }
    if (len == 5 && s->status[kStKeymarks] < 255) {
      s->status[kStKeymarks]++;  // a tag while recording
    }
    return ack();
  }
  if (code == "MO") {
    if (len != 3 || !setFrom(s, kSetVideoRes, &kVideoRes, p[0], -1) ||
        !setFrom(s, kSetVideoFps, &kVideoFps, p[1], -1)) {
      return nak();
    }
    s->settings[kSetVideoFov] = p[2];
    return ack();
  }
  if (code == "TM") {
    if (len != 6) {
      return nak();
    }
    writeField(s->status.data(), kStYear, 2, 2000u + p[0]);
    std::memcpy(&s->status[kStYear + 2], p + 1, 5);
    return ack();
  }
  if (code == "SM") {
    static const int kSpots[] = {kSetVideoSpot, kSetPhotoSpot, kSetMultiSpot};
    if (len != 2 || p[0] > 2) {
      return nak();
    }
    s->settings[kSpots[p[0]]] = p[1];
    return ack();
  }
  if (len != 1) {
    return nak();
  }
  // The commands of one byte.
  const uint8_t v = p[0];
  if (code == "CM") {
    return setMainMode(s, v);
  }
  if (code == "LO") {
    return setLooping(s, v);
  }
  if (code == "SH") {
    return shutter(s, v);
  }
  if (code == "PT") {
    if (v == 2) {
      return ack();  // Arvolt reset
    }
    s->settings[kSetArvolt] = v;
    return ack();
  }
  if (code == "AC") {
    if (v == 1) {
      s->settings[kSetOrientation] = 0;  // turns with the camera
    }
    return ack();
  }
  if (code == "LB") {
    const ValueMap led = ledMap(s->model);
    return setFrom(s, kSetLed, &led, v, -1) ? ack() : nak();
  }
  if (code == "LL") {
    s->status[kStLocate] = v;
    return ack();
  }
  if (code == "WM" || code == "WE") {
    if (!setFrom(s, kSetWifiMode, &kWifiMode, v, -1)) {
      return nak();
    }
    s->status[kStWirelessEnable] = v != 0 ? 1 : 0;
    return ack();
  }
  for (const Setter& set : kSetters) {
    if (code == set.code) {
      return setFrom(s, set.offset, set.map, v, set.also) ? ack() : nak();
    }
  }
  return nak();
}

class Brennfield final : public CameraGeneration {
 public:
  Brennfield() : talvik_(makeTalvik()) {}
  const char* name() const override { return "Brennfield"; }

  Answer answer(const Command& cmd, CameraState* s) override {
    if (!toCamera(cmd)) {
      return talvik_->answer(cmd, s);
    }
    if (std::strcmp(cmd.code, "YY") == 0) {
      return nak();  // no remote API on this generation
    }
    return camera(cmd, s);
  }

  // {status byte, data}: 0 done, 1 refused, or the scripted error.
  std::vector<uint8_t> encode(const Command& cmd, const Answer& a) const override {
    if (!toCamera(cmd)) {
      return talvik_->encode(cmd, a);
    }
    std::vector<uint8_t> out{a.error != 0 ? static_cast<uint8_t>(a.error) : a.ack};
    out.insert(out.end(), a.payload.begin(), a.payload.end());
    return out;
  }

 private:
  static bool toCamera(const Command& cmd) {
    return cmd.mailbox == QVMBOXtoCAMERA && cmd.category == CAT_CGI_CAM_CMD;
  }

  std::unique_ptr<CameraGeneration> talvik_;
};

}  // namespace

std::unique_ptr<CameraGeneration> makeBrennfield() {
  return std::make_unique<Brennfield>();
}

}  // namespace camsim
