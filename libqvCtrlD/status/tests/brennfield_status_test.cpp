// Settings and status JSON of both camera generations: a Talvik camera sends
// the blobs as they are, a Brennfield camera its "sy" answer, rebuilt into
// the same blobs. The same members must come out of both.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "camera_status.h"
#include "camera_status_brennfield.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "status_fixture.h"

namespace {

// Bytes of the "sy" answer (R[0] is the acknowledge byte).
constexpr size_t kRMainMode = 1;
constexpr size_t kRDefaultAppMode = 3;
constexpr size_t kRTimelapseRate = 5;
constexpr size_t kRPhotoRes = 8;
constexpr size_t kRLed = 17;
constexpr size_t kRFlags18 = 18;  // bit 2 upside down, 3 quick capture, 5 video format, 6 locate
constexpr size_t kRBatteryBars = 19;
// The two-byte counters have their high byte first: 0x12 here and 0x34 in the next byte make
// 0x1234, or 4660 photos. Cases that set only the byte at + 1 therefore write small numbers.
constexpr size_t kRRemainingPhotos = 21;  // u16
constexpr size_t kRTotalPhotos = 23;      // u16
constexpr size_t kRRemainingVideo = 25;   // u16, minutes unless bit 7 of R[46]
constexpr size_t kRTotalVideos = 27;      // u16
constexpr size_t kREncoding = 29;
constexpr size_t kRFlags30 = 30;  // bit 0 busy, 1 Arvolt, 4 OTA, 5 cancel, 6 low light, 7 colour
// Does double duty: it gives setting 6 through a map (0 becomes 1, 5 becomes 0), and a value of 2
// in video mode also turns the status sub mode, id 44, into 3.
constexpr size_t kRLooping = 37;
constexpr size_t kRFlags46 = 46;  // bit 6 hot, 7 remaining time in seconds
constexpr size_t kRVideoRes = 50;
constexpr size_t kRVideoFps = 51;
constexpr size_t kRFlags52 = 52;  // bits 0-1 ISO, 4 Arvolt not default, 5 quick capture, 6 sharpness
constexpr size_t kREv = 53;
constexpr size_t kRUpsideDownLocked = 81;
constexpr size_t kRTimelapseVideo = 82;
constexpr size_t kRDate = 83;  // year - 2000, month, day, hour, minute, second
constexpr size_t kRSdStatus = 89;
constexpr size_t kRWlanSsid = 111;  // 33 bytes
constexpr size_t kRApSsid = 144;    // 33 bytes
constexpr size_t kRWifiMode = 179;
// High byte first, so 1 at + 2 and 2 at + 3 make 258.
constexpr size_t kRTimelapseLeft = 180;  // u32

// Blob offsets of the Talvik fixtures.
constexpr size_t kStDate = 150;
// The same offset as row 2 of the settings table; the two have to change together.
constexpr size_t kSetVideoResolution = 34;

// The base that the cases alter. Its length is the least the rebuild accepts, so a rebuild that
// reads further does so beyond the answer's end.
Blob syAnswer() {
  Blob sy(BRENNFIELD_SY_MIN_SIZE);
  // An acknowledged answer of a camera in video mode with a card and the
  // factory Wi-Fi mode.
  sy.u8(0, 0).u8(kRSdStatus, 0).u8(kRVideoRes, 1).u8(kRVideoFps, 4);
  return sy;
}

// Holds the two output blobs by value, so they outlive the call to rebuild. They start as fixture
// blobs, which gives them the sizes the rebuild insists on. After a refused rebuild they still
// hold the fixture's bytes, so the result has to be looked at first.
struct Rebuilt {
  Blob status = statusBlob();
  Blob settings = settingsBlob();
  int result = 0;
};

// Passes the return code on instead of asserting, because an ASSERT macro needs a function that
// returns void. The casts are there to write through the blobs' const data pointers; the blobs
// themselves are local and not const.
Rebuilt rebuild(const Blob& sy, int model) {
  Rebuilt out;
  out.result = brennfield_rebuild_blobs(sy.data(), sy.size(), model, const_cast<uint8_t*>(out.status.data()),
                                        out.status.size(), const_cast<uint8_t*>(out.settings.data()),
                                        out.settings.size());
  return out;
}

// Members of the rebuilt status or settings after a change to the answer.
struct MemberCase {
  const char* name;
  int model;
  // Applied to a fresh syAnswer for each case, so no case sees the changes of another.
  std::function<void(Blob&)> set;
  // Member id and the raw text expected in the JSON. An empty text is what a lacking member gives,
  // such as id 89 on model 16.
  std::vector<std::pair<int, const char*>> members;
};

class BrennfieldStatusTest : public testing::Test {
 protected:
  // The log level is a global that outlives a test, so it is set again before each one.
  void SetUp() override { g_logLevel = 0; }

  // Takes one case through the whole path: alter the answer, rebuild the blobs, write them as JSON
  // with the same model's table, compare members. The flag picks the status or the settings
  // document. A failed ASSERT leaves only this function, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  static void ExpectMembers(const MemberCase& c, bool status) {
    SCOPED_TRACE(c.name);
    Blob sy = syAnswer();
    c.set(sy);
    const Rebuilt rebuilt = rebuild(sy, c.model);
    ASSERT_EQ(rebuilt.result, 0);
    const std::string json =
        status ? statusJson(rebuilt.status, c.model) : settingsJson(rebuilt.settings, c.model);
    for (const auto& member : c.members) {
      EXPECT_EQ(memberText(json, member.first), member.second) << "id " << member.first << " " << json;
    }
  }
};

// The same member written from a Talvik blob and from a rebuilt "sy" answer.
TEST_F(BrennfieldStatusTest, BothGenerationsWriteTheSameMembers) {
  struct Case {
    const char* name;
    bool status;  // a status member, else a setting
    std::function<void(Blob&)> talvik;
    std::function<void(Blob&)> sy;
    int id;
    const char* expected;
  };
  // In each case the two setters express one fact in two layouts. The battery level is the two
  // bytes at 178: the bars are in the second, and a 1 in the first is written as 4 whatever the
  // bars say. The time-lapse rate is a code in the blob but seconds in the answer: 3 and 5 both
  // come out as 5.
  const Case cases[] = {
      {"date 2016-12-31 23:59:59", true,
       [](Blob& b) { b.be16(kStDate, 2016).u8(152, 12).u8(153, 31).u8(154, 23).u8(155, 59).u8(156, 59); },
       [](Blob& s) {
         // The answer counts years from 2000, while the blob holds 2016 in two bytes. Both are
         // written as %10, which is 16 in hexadecimal, followed by 12 as %0C, 31 as %1F, 23 as %17
         // and 59 as %3B.
         s.u8(kRDate, 16)
             .u8(kRDate + 1, 12)
             .u8(kRDate + 2, 31)
             .u8(kRDate + 3, 23)
             .u8(kRDate + 4, 59)
             .u8(kRDate + 5, 59);
       },
       40, "\"%10%0C%1F%17%3B%3B\""},
      {"video resolution 12", false, [](Blob& b) { b.u8(kSetVideoResolution, 12); },
       [](Blob& s) { s.u8(kRVideoRes, 1); }, 2, "12"},
      {"video resolution 13 is written 17", false, [](Blob& b) { b.u8(kSetVideoResolution, 13); },
       [](Blob& s) { s.u8(kRVideoRes, 0); }, 2, "17"},
      {"battery bars", true, [](Blob& b) { b.u8(179, 3); }, [](Blob& s) { s.u8(kRBatteryBars, 3); }, 2, "3"},
      {"charging", true, [](Blob& b) { b.u8(178, 1).u8(179, 2); },
       [](Blob& s) { s.u8(90, 1).u8(kRBatteryBars, 2); }, 2, "4"},
      {"remaining photos", true, [](Blob& b) { b.be32(77, 0x1234); },
       [](Blob& s) { s.u8(kRRemainingPhotos, 0x12).u8(kRRemainingPhotos + 1, 0x34); }, 34, "4660"},
      {"time-lapse rate 5 s", false, [](Blob& b) { b.u8(92, 3); }, [](Blob& s) { s.u8(kRTimelapseRate, 5); },
       30, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Blob talvikBlob = c.status ? statusBlob() : settingsBlob();
    c.talvik(talvikBlob);
    Blob sy = syAnswer();
    c.sy(sy);
    // The rebuild uses model 16 and the plain blob is written as model 19, which has the full
    // tables. A case therefore needs an id that model 16 has as well, or the second comparison
    // finds no member.
    const Rebuilt rebuilt = rebuild(sy, 16);
    ASSERT_EQ(rebuilt.result, 0);
    const std::string fromTalvik = c.status ? statusJson(talvikBlob, 19) : settingsJson(talvikBlob, 19);
    const std::string fromSy = c.status ? statusJson(rebuilt.status, 16) : settingsJson(rebuilt.settings, 16);
    EXPECT_EQ(memberText(fromTalvik, c.id), c.expected) << fromTalvik;
    EXPECT_EQ(memberText(fromSy, c.id), c.expected) << fromSy;
  }
}

TEST_F(BrennfieldStatusTest, StatusFromTheAnswer) {
  // Several values depend on the model as well as on the answer. Id 9 is 1 on model 16 with
  // nothing set, 0 on model 17, and follows bit 5 of R[52] on model 15. Id 46 is the inverse of
  // its flag: bit 4 of R[52] set gives 0. In the flags case, 0x31 is bits 0, 4 and 5, which become
  // ids 8, 41 and 42.
  const MemberCase cases[] = {
      {"25 minutes of video", 16, [](Blob& s) { s.u8(kRRemainingVideo + 1, 25); }, {{35, "1500"}}},
      {"remaining time already in seconds",
       16,
       [](Blob& s) { s.u8(kRRemainingVideo + 1, 25).u8(kRFlags46, 0x80); },
       {{35, "25"}}},
      {"no card",
       16,
       [](Blob& s) {
         // The counters are given values other than zero on purpose: the zeros expected below can
         // then come only from the card status of 2.
         s.u8(kRSdStatus, 2)
             .u8(kRRemainingVideo + 1, 25)
             .u8(kRRemainingPhotos + 1, 9)
             .u8(kRTotalPhotos + 1, 7)
             .u8(kRTotalVideos + 1, 5);
       },
       {{33, "2"}, {34, "0"}, {35, "0"}, {38, "0"}, {39, "0"}}},
      {"totals with a card",
       16,
       [](Blob& s) { s.u8(kRTotalPhotos + 1, 7).u8(kRTotalVideos, 1); },
       {{38, "7"}, {39, "256"}}},
      {"model 16 always in quick capture", 16, [](Blob&) {}, {{9, "1"}, {55, "1"}}},
      {"model 15 quick capture from its flag",
       15,
       [](Blob& s) { s.u8(kRFlags52, 0x20); },
       {{9, "1"}, {55, "0"}}},
      {"model 17 without quick capture", 17, [](Blob&) {}, {{9, "0"}, {55, "1"}}},
      {"time-lapse video", 16, [](Blob& s) { s.u8(kRTimelapseVideo, 1); }, {{43, "0"}, {44, "1"}}},
      {"looping video", 16, [](Blob& s) { s.u8(kRLooping, 2); }, {{43, "0"}, {44, "3"}}},
      {"multi-shot sub mode 1", 16, [](Blob& s) { s.u8(kRMainMode, 3); }, {{43, "2"}, {44, "1"}}},
      {"Talvik app mode 5", 16, [](Blob& s) { s.u8(kRMainMode, 7); }, {{43, "5"}, {55, "0"}}},
      {"recording 4K in video",
       17,
       [](Blob& s) { s.u8(kREncoding, 1).u8(kRVideoRes, 3).u8(kRVideoFps, 6); },
       {{10, "1"}, {55, "0"}, {61, "0"}}},
      {"recording outside video", 16, [](Blob& s) { s.u8(kRMainMode, 1).u8(kREncoding, 1); }, {{55, "0"}}},
      {"flags",
       16,
       [](Blob& s) { s.u8(kRFlags30, 0x31).u8(kRFlags46, 0x40).u8(kRFlags18, 0x40); },
       {{8, "1"}, {41, "1"}, {42, "1"}, {6, "1"}, {45, "1"}}},
      {"Arvolt not default", 16, [](Blob& s) { s.u8(kRFlags52, 0x10); }, {{46, "0"}}},
      {"Arvolt default", 16, [](Blob&) {}, {{46, "1"}, {1, "1"}, {3, "0"}, {32, "0"}}},
      {"time-lapse time left",
       16,
       [](Blob& s) { s.u8(kRTimelapseLeft + 2, 1).u8(kRTimelapseLeft + 3, 2); },
       {{64, "258"}}},
  };
  for (const MemberCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectMembers(c, true));
  }
  // The status bytes themselves, where the writers hide them.
  Blob sy = syAnswer();
  sy.u8(kRDate, 16).u8(kRRemainingVideo + 1, 25);
  const Rebuilt rebuilt = rebuild(sy, 16);
  // 2016 is 0x07E0, stored high byte first. The JSON shows only the year within the century, so a
  // wrong century would go unnoticed without this look at the bytes.
  EXPECT_EQ(rebuilt.status.data()[150], 0x07);
  EXPECT_EQ(rebuilt.status.data()[151], 0xE0);
  // 25 minutes are 1500 seconds, or 0x05DC, in the four bytes of row 35, which starts at offset
  // 81.
  EXPECT_EQ(std::vector<uint8_t>(rebuilt.status.data() + 81, rebuilt.status.data() + 85),
            (std::vector<uint8_t>{0x00, 0x00, 0x05, 0xDC}));
}

// A flag byte can feed several settings: 0x43 in R[52] has bits 0 and 1 for ISO 3 and bit 6 for
// sharpness 4. The orientation lock wins over the upside-down bit, as the case that sets both
// expects 0, not 2.
TEST_F(BrennfieldStatusTest, SettingsFromTheAnswer) {
  // One byte can also feed two settings in different forms: a time-lapse rate of 60 seconds is
  // code 6 in id 5 but is written as 60 in id 30. The same bit may count on one model only: bit 3
  // of R[18] gives id 54 on model 15 and is ignored on 16, and bit 6 of R[30] gives id 8 on 16 and
  // is ignored on 15.
  const MemberCase cases[] = {
      {"stream constants", 16, [](Blob&) {}, {{60, "8"}, {61, "1"}, {62, "700000"}, {64, "2"}}},
      {"video res and fps through their maps",
       16,
       [](Blob& s) { s.u8(kRVideoRes, 4).u8(kRVideoFps, 10); },
       {{2, "7"}, {3, "0"}}},
      {"looping 5 is Talvik 0, 0 is 1", 16, [](Blob& s) { s.u8(kRLooping, 5); }, {{6, "0"}}},
      {"looping off", 16, [](Blob&) {}, {{6, "1"}}},
      {"photo resolution of both modes", 16, [](Blob& s) { s.u8(kRPhotoRes, 7); }, {{17, "0"}, {28, "0"}}},
      {"time-lapse in video and multi-shot",
       16,
       [](Blob& s) { s.u8(kRTimelapseRate, 60); },
       {{5, "6"}, {30, "60"}}},
      {"unmapped time-lapse has no value",
       16,
       [](Blob& s) { s.u8(kRTimelapseRate, 7); },
       {{5, "7"}, {30, ""}}},
      {"EV", 16, [](Blob& s) { s.u8(kREv, 14); }, {{15, "0"}}},
      // Models 15 to 17 lack these settings; a table that has them shows
      // the rebuilt value.
      {"default app mode, lacking", 16, [](Blob& s) { s.u8(kRDefaultAppMode, 5); }, {{89, ""}}},
      {"default app mode", 19, [](Blob& s) { s.u8(kRDefaultAppMode, 5); }, {{89, "5"}}},
      {"LED, lacking", 15, [](Blob& s) { s.u8(kRLed, 4); }, {{91, ""}}},
      {"LED through the map of 15 and 17", 19, [](Blob& s) { s.u8(kRLed, 4); }, {{91, "1"}}},
      {"orientation locked",
       16,
       [](Blob& s) { s.u8(kRUpsideDownLocked, 1).u8(kRFlags18, 0x04); },
       {{52, "0"}}},
      {"upside down", 16, [](Blob& s) { s.u8(kRFlags18, 0x04); }, {{52, "2"}}},
      {"upright", 16, [](Blob&) {}, {{52, "1"}}},
      {"quick capture of model 15", 15, [](Blob& s) { s.u8(kRFlags18, 0x08); }, {{54, "1"}}},
      {"no quick capture setting on 16", 16, [](Blob& s) { s.u8(kRFlags18, 0x08); }, {{54, "0"}}},
      {"low light of 16", 16, [](Blob& s) { s.u8(kRFlags30, 0x40); }, {{8, "1"}}},
      {"no low light on 15", 15, [](Blob& s) { s.u8(kRFlags30, 0x40); }, {{8, "0"}}},
      {"sharpness and ISO", 16, [](Blob& s) { s.u8(kRFlags52, 0x43); }, {{14, "4"}, {13, "3"}}},
      {"wireless mode", 16, [](Blob& s) { s.u8(kRWifiMode, 7); }, {{63, "4"}}},
      {"sub modes in photo on 16",
       16,
       [](Blob& s) { s.u8(kRMainMode, 1); },
       {{68, "0"}, {69, "0"}, {70, "1"}}},
      {"sub modes in multi-shot 1 on 15",
       15,
       [](Blob& s) { s.u8(kRMainMode, 3); },
       {{68, "0"}, {69, "0"}, {70, "1"}}},
      {"sub modes in time-lapse video on 17",
       17,
       [](Blob& s) { s.u8(kRTimelapseVideo, 1); },
       {{68, "1"}, {69, "0"}, {70, "0"}}},
      {"sub modes outside the capture modes",
       16,
       [](Blob& s) { s.u8(kRMainMode, 5); },
       {{68, "0"}, {69, "0"}, {70, "0"}}},
  };
  for (const MemberCase& c : cases) {
    ASSERT_NO_FATAL_FAILURE(ExpectMembers(c, false));
  }
  // The stream bit rate's bytes.
  const Rebuilt rebuilt = rebuild(syAnswer(), 16);
  // 700000 is 0x000AAE60, high byte first, in the four bytes of row 62 at offset 155.
  EXPECT_EQ(std::vector<uint8_t>(rebuilt.settings.data() + 155, rebuilt.settings.data() + 159),
            (std::vector<uint8_t>{0x00, 0x0A, 0xAE, 0x60}));
}

TEST_F(BrennfieldStatusTest, ShortAnswersAndBuffersAreRefused) {
  Blob status = statusBlob();
  Blob settings = settingsBlob();
  // Marks in both output blobs, read back after the refusals to show that the first byte of each
  // was left alone.
  status.u8(0, 0xAA);
  settings.u8(0, 0xBB);
  auto* st = const_cast<uint8_t*>(status.data());
  auto* se = const_cast<uint8_t*>(settings.data());
  const Blob full = syAnswer();
  // The last size is one byte short of the minimum and pins the limit exactly. The braces with
  // size_t give all the entries one type, which a braced list in a range-for needs.
  for (size_t size : {size_t{0}, size_t{1}, size_t{7}, BRENNFIELD_SY_MIN_SIZE - 1}) {
    SCOPED_TRACE(size);
    const Blob sy = full.truncated(size);
    EXPECT_EQ(brennfield_rebuild_blobs(sy.data(), sy.size(), 16, st, status.size(), se, settings.size()),
              QV_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(brennfield_rebuild_blobs(nullptr, 200, 16, st, status.size(), se, settings.size()),
            QV_ERR_INVALID_PARAM);
  // Only the size passed in is one short; the buffer behind it has its full length, so the refusal
  // has to come from the size check.
  EXPECT_EQ(
      brennfield_rebuild_blobs(full.data(), full.size(), 16, st, status.size() - 1, se, settings.size()),
      QV_ERR_INVALID_PARAM);
  EXPECT_EQ(
      brennfield_rebuild_blobs(full.data(), full.size(), 16, st, status.size(), se, settings.size() - 1),
      QV_ERR_INVALID_PARAM);
  EXPECT_EQ(brennfield_rebuild_blobs(full.data(), full.size(), 16, nullptr, 0, se, settings.size()),
            QV_ERR_INVALID_PARAM);
  // Nothing was written by a refused rebuild.
  EXPECT_EQ(status.data()[0], 0xAA);
  EXPECT_EQ(settings.data()[0], 0xBB);
  // A longer answer is read as far as the rebuild needs.
  Blob longer(400);
  // Must stay behind the two mark checks, because a rebuild that succeeds writes to the same
  // blobs.
  EXPECT_EQ(
      brennfield_rebuild_blobs(longer.data(), longer.size(), 16, st, status.size(), se, settings.size()), 0);
}

// Each model's own fields only, from the rebuilt blobs as from the camera's.
TEST_F(BrennfieldStatusTest, ModelsLeaveOutWhatTheyLack) {
  for (int model : {15, 16, 17}) {
    SCOPED_TRACE(model);
    const Rebuilt rebuilt = rebuild(syAnswer(), model);
    // statusJson and settingsJson give a bare member without outer braces, so it has to be wrapped
    // before it can be parsed.
    Json status = parseJson("{" + statusJson(rebuilt.status, model) + "}");
    Json settings = parseJson("{" + settingsJson(rebuilt.settings, model) + "}");
    ASSERT_TRUE(status && settings);
    // Compares whole sets, so an extra id fails as surely as a missing one.
    EXPECT_EQ(memberIds(cJSON_GetObjectItem(status.get(), "status")), expectedStatusIds(model));
    EXPECT_EQ(memberIds(cJSON_GetObjectItem(settings.get(), "settings")), expectedSettingIds(model));
  }
  const std::string settings15 = settingsJson(rebuild(syAnswer(), 15).settings, 15);
  // Written out as numbers, so this check does not lean on the fixture's lists of expected ids.
  // The ids come from each range that kSettings15 empties.
  for (int id : {50, 51, 72, 77, 85, 89, 91, 95, 97}) {
    EXPECT_EQ(memberCount(settings15, id), 0) << id;
  }
  const std::string status15 = statusJson(rebuild(syAnswer(), 15).status, 15);
  for (int id : {11, 65, 69, 74}) {
    EXPECT_EQ(memberCount(status15, id), 0) << id;
  }
}

// SSIDs are the camera's text: quotes, backslashes, control bytes and bytes
// that are not UTF-8 come out as JSON strings.
TEST_F(BrennfieldStatusTest, SsidsAreEscaped) {
  Blob sy = syAnswer();
  // The second name fills all 33 bytes and leaves no room for a terminator, so the writer has to
  // stop at the field's size. The first field ends at 144, where the second begins.
  sy.text(kRWlanSsid, "my \"home\" \\net\n").text(kRApSsid, std::string(33, 'a'));
  const Rebuilt rebuilt = rebuild(sy, 16);
  const std::string json = statusJson(rebuilt.status, 16);
  Json parsed = parseJson("{" + json + "}");
  ASSERT_TRUE(parsed) << json;
  const cJSON* status = cJSON_GetObjectItem(parsed.get(), "status");
  // valuestring is the text after cJSON has undone the escapes, so it must equal what the camera
  // sent.
  EXPECT_STREQ(cJSON_GetObjectItem(status, "29")->valuestring, "my \"home\" \\net\n");
  EXPECT_STREQ(cJSON_GetObjectItem(status, "30")->valuestring, std::string(33, 'a').c_str());
}

// "{" + status + "," + settings + "}" for every model, from rebuilt answers of
// any content: the document parses and holds each model's ids.
TEST_F(BrennfieldStatusTest, DocumentParsesForEveryModel) {
  std::vector<int> models = variantModels();
  // begin and end come from two separate calls, so defaultModels has to return a reference to one
  // container, not a copy.
  models.insert(models.end(), defaultModels().begin(), defaultModels().end());
  // With a fixed seed the generator gives the same sequence on every platform, so the model and
  // round in the trace are enough to repeat a failure.
  std::mt19937 random(4321);
  for (int model : models) {
    // Round 0 uses the plain answer, round 1 random bytes with crafted SSIDs on top, and the other
    // rounds random bytes alone.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE("model " + std::to_string(model) + " round " + std::to_string(round));
      Blob sy = syAnswer();
      if (round > 0) {
        for (size_t i = 0; i < sy.size(); ++i) {
          // Every byte is replaced, the acknowledge byte included, and the rebuild must still
          // return 0: it refuses by length, not by content.
          sy.u8(i, static_cast<uint8_t>(random()));
        }
      }
      if (round == 1) {
        // The first name tries to close its string and its object and to open a new member, which
        // would change the document if a quote went out unescaped. The second holds a newline and
        // bytes that are not valid UTF-8.
        sy.text(kRWlanSsid, "\"},\"x\":{\"\\").text(kRApSsid, "a\nb\x7f\x80\xff");
      }
      const Rebuilt rebuilt = rebuild(sy, model);
      ASSERT_EQ(rebuilt.result, 0);
      const std::string document =
          "{" + statusJson(rebuilt.status, model) + "," + settingsJson(rebuilt.settings, model) + "}";
      Json parsed = parseJson(document);
      ASSERT_TRUE(parsed) << document;
      EXPECT_EQ(memberIds(cJSON_GetObjectItem(parsed.get(), "status")), expectedStatusIds(model));
      for (int id : memberIds(cJSON_GetObjectItem(parsed.get(), "settings"))) {
        // Only a subset is asked for, unlike for the status above: a random byte may have no
        // mapped value, as a time-lapse rate of 7 gives no text for id 30.
        EXPECT_EQ(expectedSettingIds(model).count(id), 1u) << id;
      }
    }
  }
}

}  // namespace
