// The Talvik generation's rules on a camera state, without mailboxes:
// remote-API requests in, answers and blobs out.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "camsimGeneration.h"
#include "camsimModel.h"
#include "camsimState.h"
#include "generationTest.h"
#include "qvtest/bytes.h"

namespace camsim {
namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::Api;

// Sends raw request bytes to the Talvik rules and checks the bytes answered, then reads the
// settings and status blobs back to see what the request changed. One generation object serves a
// whole test, while the model and its values live in the CameraState passed with each request.
// Requests therefore build on each other until a test puts a new state in place, and their order
// matters. Remote-API requests go through api() and come apart in payloadOf(), other commands go
// through code(). The tests at the end need no fixture and check the model table, the status
// fields and the identity keys.
class TalvikTest : public ::testing::Test {
 protected:
  // Replaces the whole state, so whatever earlier requests wrote is gone; the generation object
  // stays the same.
  void useModel(int model) { state_ = makeState(model); }

  // The TLV_RSPARG bytes the camera answers to a "YY" request; empty when
  // it does not answer.
  Bytes api(const Bytes& req) { return answerBytes(*talvik_, &state_, "YY", req, 4); }
  // Wraps a payload in a request header. Tests that need a wrong header pass their own bytes to
  // the overload above.
  Bytes api(int group, int action, const Bytes& payload = {}) { return api(Api(group, action, payload)); }

  // The category is part of what is tested: the same code can be served in one category and
  // refused in another, as "YY" is outside category 4.
  Bytes code(const char* cmd, const Bytes& arg, int category = 2) {
    return answerBytes(*talvik_, &state_, cmd, arg, category);
  }

  // The payload of a good answer, checking its 7-byte header.
  Bytes payloadOf(int group, int action, const Bytes& rsp) {
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value,
    // so the check is repeated as an early return before the header bytes are indexed.
    EXPECT_GE(rsp.size(), 7u);
    if (rsp.size() < 7) {
      return {};
    }
    EXPECT_EQ(0, rsp[0]) << "acknowledge";
    EXPECT_EQ(group, rsp[1]);
    EXPECT_EQ(action, rsp[2]);
    EXPECT_EQ(0, rsp[4]) << "error byte";
    // The length is big-endian in bytes 5 and 6: 0x01 0x61 declares 353 bytes.
    EXPECT_EQ(rsp.size() - 7, static_cast<size_t>((rsp[5] << 8) | rsp[6])) << "declared length";
    return Bytes(rsp.begin() + 7, rsp.end());
  }

  // Asks anew at each call; a blob kept from before does not follow later commands.
  Bytes settingsBlob() { return payloadOf(7, 30, api(7, 30)); }
  Bytes statusBlob() { return payloadOf(8, 11, api(8, 11)); }

  std::unique_ptr<CameraGeneration> talvik_ = makeTalvik();
  // GoogleTest builds a new fixture for each TEST_F, so every test starts from an untouched model
  // 19.
  CameraState state_ = makeState(19);
};

// An answer without payload is the bare 7-byte header, with both length bytes 0.
Bytes ackOf(int group, int action) {
  return {0, static_cast<uint8_t>(group), static_cast<uint8_t>(action), 0, 0, 0, 0};
}
// A refusal differs from an acknowledgement in byte 0 alone; it still names the group and action
// it refuses.
Bytes nakOf(int group, int action) {
  return {1, static_cast<uint8_t>(group), static_cast<uint8_t>(action), 0, 0, 0, 0};
}

TEST_F(TalvikTest, BlobAnswersHaveTheirSizeAndHeader) {
  Bytes settings = api(7, 30);
  ASSERT_EQ(7u + 186u, settings.size());
  // 0xba is 186, the size of the settings blob without its header. The status blob below needs
  // both length bytes, 0x0161 being 353.
  EXPECT_EQ((Bytes{0x00, 0x07, 0x1e, 0x00, 0x00, 0x00, 0xba}), Bytes(settings.begin(), settings.begin() + 7));
  Bytes status = api(8, 11);
  ASSERT_EQ(7u + 353u, status.size());
  EXPECT_EQ((Bytes{0x00, 0x08, 0x0b, 0x00, 0x00, 0x01, 0x61}), Bytes(status.begin(), status.begin() + 7));
}

// Every setter of the setting table: the values written by its (group,
// action) show at their offsets in the settings blob.
TEST_F(TalvikTest, EverySetterShowsInTheSettingsBlob) {
  // Settings that share a (group, action) are written by one request, so they are gathered per
  // pair. Each list keeps the table's order, which is also the order of the values in the payload.
  std::map<std::pair<int, int>, std::vector<const SettingField*>> setters;
  for (int i = 0; i < kSettingFieldCount; ++i) {
    setters[{kSettingFields[i].group, kSettingFields[i].action}].push_back(&kSettingFields[i]);
  }
  for (const auto& s : setters) {
    SCOPED_TRACE("setter " + std::to_string(s.first.first) + "," + std::to_string(s.first.second));
    Bytes payload;
    std::vector<uint64_t> values;
    for (const SettingField* f : s.second) {
      // Deriving the value from the id makes neighbours differ, so a value landing at another
      // setting's offset shows up. Id 7 gives 107, or 700007 in four bytes, which fills three of
      // them and so shows a wrong byte order too.
      uint64_t v =
          f->setSize == 4 ? 700000u + static_cast<uint64_t>(f->id) : 100u + static_cast<uint64_t>(f->id);
      values.push_back(v);
      for (int b = f->setSize - 1; b >= 0; --b) {
        payload.push_back(static_cast<uint8_t>(v >> (8 * b)));
      }
    }
    // The state is not reset between setters. Each one is checked right after its own request,
    // before a later setter could write the same bytes.
    ASSERT_EQ(ackOf(s.first.first, s.first.second), api(s.first.first, s.first.second, payload));
    Bytes blob = settingsBlob();
    ASSERT_EQ(186u, blob.size());
    for (size_t i = 0; i < s.second.size(); ++i) {
      const SettingField* f = s.second[i];
      SCOPED_TRACE("setting " + std::to_string(f->id));
      // setSize is the width in the request and size the width in the blob; the two are separate
      // fields of the table, so the value is compared and not the bytes.
      EXPECT_EQ(values[i], readField(blob.data(), f->offset, f->size));
    }
  }
}

TEST_F(TalvikTest, OneByteOfASharedSetterSetsTheFirstSetting) {
  // (2, 5) sets PIV (id 7, offset 37) and names the current sub mode too.
  ASSERT_EQ(ackOf(2, 5), api(2, 5, {1}));
  // A payload that covers only the first setting writes offset 37 and must leave offset 33 at 0.
  Bytes blob = settingsBlob();
  EXPECT_EQ(1, blob[37]);
  EXPECT_EQ(0, blob[33]);
}

TEST_F(TalvikTest, FourByteSettingIsBigEndian) {
  // 0x000aae60 is 700000, and its most significant byte must come first at offset 155.
  ASSERT_EQ(ackOf(10, 7), api(10, 7, {0x00, 0x0a, 0xae, 0x60}));
  Bytes blob = settingsBlob();
  EXPECT_EQ((Bytes{0x00, 0x0a, 0xae, 0x60}), Bytes(blob.begin() + 155, blob.begin() + 159));
}

TEST_F(TalvikTest, SettingsTheModelLacksAreRefused) {
  struct Case {
    int model;
    int group, action;
    bool has;
  };
  const Case cases[] = {
      {19, 7, 52, true},   // GPS
      {12, 7, 52, false},  // models 12, 16-18 lack ids 77-89
      {21, 7, 5, false},   // LCD lock
      {13, 3, 39, false},  // night raw: model 19 and the default variant only
      {19, 3, 39, true},  {4, 3, 39, true}, {22, 7, 56, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + " setter " + std::to_string(c.group) + "," +
                 std::to_string(c.action));
    // A new state for each case keeps the 7 written by an accepted setter out of the next
    // comparison.
    useModel(c.model);
    Bytes before = settingsBlob();
    EXPECT_EQ(c.has ? ackOf(c.group, c.action) : nakOf(c.group, c.action), api(c.group, c.action, {7}));
    // A refusal must not write anything, so the whole blob is compared and not just one offset.
    if (!c.has) {
      EXPECT_EQ(before, settingsBlob());
    }
  }
}

TEST_F(TalvikTest, ModeChangesShowInStatus) {
  ASSERT_EQ(ackOf(1, 5), api(1, 5, {1, 2}));
  Bytes status = statusBlob();
  EXPECT_EQ(1, status[0]);
  EXPECT_EQ(2, status[1]);
  EXPECT_EQ(2, settingsBlob()[62]) << "photo current sub mode";
  EXPECT_EQ((Bytes{1, 2}), payloadOf(1, 4, api(1, 4)));

  // The mode alone takes its default sub mode.
  ASSERT_EQ(ackOf(2, 1), api(2, 1, {3}));
  ASSERT_EQ(ackOf(1, 1), api(1, 1, {0}));
  EXPECT_EQ((Bytes{0, 3}), payloadOf(1, 4, api(1, 4)));
  Bytes sub = payloadOf(2, 29, api(2, 29));
  ASSERT_EQ(29u, sub.size());
  EXPECT_EQ(3, sub[1]);
}

// A flat mode, as the control daemon sends it for models 19 and 21, opens
// its mode and sub mode, so the shutter of that mode is found afterwards.
TEST_F(TalvikTest, FlatModesOpenTheirModeAndSubMode) {
  // selectedStatus is the status offset that keeps the flat mode last chosen for a mode. It is 2
  // plus the mode: flat mode 17 opens {1, 1} and shows at offset 3.
  const struct {
    uint8_t flat;
    Bytes modeSubMode;
    int selectedStatus;
  } cases[] = {{12, {0, 0}, 2}, {15, {0, 3}, 2}, {16, {1, 0}, 3}, {17, {1, 1}, 3},
               {19, {2, 0}, 4}, {20, {2, 1}, 4}, {21, {2, 2}, 4}};
  // The cases share one state, so each request also has to replace the mode the one before it
  // opened.
  for (const auto& c : cases) {
    SCOPED_TRACE("flat mode " + std::to_string(c.flat));
    ASSERT_EQ(ackOf(1, 1), api(1, 1, {c.flat}));
    EXPECT_EQ(c.modeSubMode, payloadOf(1, 4, api(1, 4)));
    EXPECT_EQ(c.flat, statusBlob()[c.selectedStatus]);
  }
}

TEST_F(TalvikTest, GettersAnswerFromTheBlobs) {
  EXPECT_EQ((Bytes{12, 8, 0}), payloadOf(2, 2, api(2, 2)));
  ASSERT_EQ(ackOf(2, 3), api(2, 3, {13, 10, 2}));
  EXPECT_EQ((Bytes{13, 10, 2}), payloadOf(2, 2, api(2, 2)));
  // 0x1c20 is 7200, sent as four bytes, most significant first.
  EXPECT_EQ((Bytes{0x00, 0x00, 0x1c, 0x20}), payloadOf(9, 2, api(9, 2))) << "7200 s of video left";
  EXPECT_EQ((Bytes{12, 9}), payloadOf(2, 34, api(2, 34, {8})));
  EXPECT_EQ((Bytes{8, 0, 1, 2}), payloadOf(2, 36, api(2, 36, {0, 0, 12, 8})));
  EXPECT_EQ((Bytes{0, 0, 0, 0}), payloadOf(5, 0, api(5, 0)));
  // 0x012c is 300. The setter wants all four bytes; a single byte is refused, as the malformed
  // requests below show.
  ASSERT_EQ(ackOf(5, 13), api(5, 13, {0x00, 0x00, 0x01, 0x2c}));
  EXPECT_EQ((Bytes{0x00, 0x00, 0x01, 0x2c}), payloadOf(5, 12, api(5, 12)));
  EXPECT_EQ(21u, payloadOf(5, 25, api(5, 25)).size());
  EXPECT_EQ(11u, payloadOf(5, 26, api(5, 26)).size());
}

TEST_F(TalvikTest, DateTimeLocateAndShutterChangeStatus) {
  // The year takes two bytes, 0x07e0 being 2016, followed by one byte each for month, day, hour,
  // minute and second. They land unchanged at status offsets 150 to 156.
  ASSERT_EQ(ackOf(7, 27), api(7, 27, {0x07, 0xe0, 12, 31, 23, 59, 59}));
  ASSERT_EQ(ackOf(8, 13), api(8, 13, {1}));
  Bytes status = statusBlob();
  EXPECT_EQ((Bytes{0x07, 0xe0, 12, 31, 23, 59, 59}), Bytes(status.begin() + 150, status.begin() + 157));
  EXPECT_EQ(1, status[193]);

  // Starting only raises the encoding flag; the video counter at offset 97 is checked after the
  // stop, when the recording becomes a medium.
  ASSERT_EQ(ackOf(2, 27), api(2, 27));
  EXPECT_EQ(1, statusBlob()[190]) << "encoding";
  ASSERT_EQ(ackOf(2, 28), api(2, 28));
  status = statusBlob();
  EXPECT_EQ(0, status[190]);
  EXPECT_EQ(1u, readField(status.data(), 97, 4)) << "videos on the card";
  ASSERT_EQ(ackOf(3, 23), api(3, 23));
  EXPECT_EQ(1u, readField(statusBlob().data(), 93, 4)) << "photos on the card";
}

// A recording is counted as what its shutter started, also when the
// shutter of the other kind ends it: a video in the videos, a series in
// the photos, as the medium written at its end.
TEST_F(TalvikTest, ARecordingIsCountedAsWhatItsShutterStarted) {
  // The start group alone decides which counter rises: begun with group 4 and ended with group 2,
  // a recording counts as one photo and no video.
  struct Case {
    const char* what;
    int startGroup;
    int endGroup;
    uint32_t videos;
    uint32_t photos;
  } cases[] = {
      {"video-on, video-off", 2, 2, 1, 0},
      {"video-on, multi-off", 2, 4, 1, 0},
      {"multi-on, multi-off", 4, 4, 0, 1},
      {"multi-on, video-off", 4, 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counters live in the state, so a new one brings them back to 0 for each case.
    state_ = makeState(19);
    ASSERT_EQ(ackOf(c.startGroup, 27), api(c.startGroup, 27));
    ASSERT_EQ(ackOf(c.endGroup, 28), api(c.endGroup, 28));
    const Bytes status = statusBlob();
    EXPECT_EQ(0, status[190]) << "encoding";
    EXPECT_EQ(c.videos, readField(status.data(), 97, 4)) << "videos on the card";
    EXPECT_EQ(c.photos, readField(status.data(), 93, 4)) << "photos on the card";
  }
}

// A press takes one photo and a release none, in every photo sub mode:
// sub mode 1 is pressed and released with the same (8, 18) {1, 3}.
TEST_F(TalvikTest, APhotoShutterTakesOnePhotoPerPress) {
  const Bytes system = {1, 3};
  struct Step {
    int group;
    int action;
    Bytes payload;
  };
  const Step press0 = {3, 23, {}};
  const Step release0 = {3, 24, {}};
  // Press and release are the same bytes here, so the rules must remember whether the shutter is
  // held. Sub mode 0 has two actions, 23 and 24, and does not need that.
  const Step toggle1 = {8, 18, system};
  const Step photoMode1 = {1, 5, {1, 1}};
  const Step videoMode = {1, 1, {0}};
  // In the case with a mode change the first toggle takes a photo, and leaving the mode drops the
  // held press. The toggle after the return is thus a new press, and the count is 2 instead of 1.
  struct Case {
    const char* what;
    uint8_t subMode;
    std::vector<Step> steps;
    uint32_t photos;
  } cases[] = {
      {"sub mode 0, press and release", 0, {press0, release0}, 1},
      {"sub mode 0, two presses", 0, {press0, release0, press0, release0}, 2},
      {"sub mode 1, press and release", 1, {toggle1, toggle1}, 1},
      {"sub mode 1, two presses and releases", 1, {toggle1, toggle1, toggle1, toggle1}, 2},
      {"sub mode 1, a press held over a mode change", 1, {toggle1, videoMode, photoMode1, toggle1}, 2},
      {"sub mode 1, press only", 1, {toggle1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = makeState(19);
    ASSERT_EQ(ackOf(1, 5), api(1, 5, {1, c.subMode}));
    for (const Step& step : c.steps) {
      ASSERT_EQ(ackOf(step.group, step.action), api(step.group, step.action, step.payload));
    }
    EXPECT_EQ(c.photos, readField(statusBlob().data(), 93, 4)) << "photos on the card";
  }
}

TEST_F(TalvikTest, TranscodeRequestsGetIds) {
  // The name must end with a zero byte; three more bytes follow it here.
  Bytes req = {'a', '.', 'M', 'P', '4', 0, 1, 2, 3};
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 30}), payloadOf(12, 5, api(12, 5, req)));
  // Both actions draw on one id counter, so this request gets 2 after the 1 given to (12, 5).
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 30}), payloadOf(12, 6, api(12, 6, req)));
  EXPECT_EQ(nakOf(12, 5), api(12, 5, {'a'})) << "no terminated name";
}

TEST_F(TalvikTest, MalformedRequestsAreRefused) {
  struct Case {
    const char* what;
    Bytes req;
    Bytes rsp;
  };
  // Three bytes are enough to name group and action, so the refusal can echo them even when the
  // header is cut short. In the second case the header declares 3 payload bytes and only 12 and 8
  // follow.
  const Case cases[] = {
      {"shorter than the header", {0, 7, 30}, nakOf(7, 30)},
      {"declares more payload than it carries", {0, 2, 3, 0, 3, 12, 8}, nakOf(2, 3)},
      {"unknown group", Api(99, 1), nakOf(99, 1)},
      {"setter without payload", Api(2, 3), nakOf(2, 3)},
      {"set status of the wrong size", Api(5, 13, {1}), nakOf(5, 13)},
      {"ack row with a payload too long", Api(8, 2, {1, 2}), nakOf(8, 2)},
      {"date of six bytes", Api(7, 27, {1, 2, 3, 4, 5, 6}), nakOf(7, 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.rsp, api(c.req));
  }
  // With the action byte absent the answer echoes neither number, not even the group 7 that did
  // arrive.
  EXPECT_EQ((Bytes{1, 0, 0, 0, 0, 0, 0}), api(Bytes{0, 7})) << "too short to name the group";
}

TEST_F(TalvikTest, PayloadBeyondTheDeclaredLengthIsIgnored) {
  // The declared length is 3, so 13, 9 and 1 are taken and the trailing 0xff is dropped without a
  // refusal.
  ASSERT_EQ(ackOf(2, 3), api(Bytes{0, 2, 3, 0, 3, 13, 9, 1, 0xff}));
  EXPECT_EQ((Bytes{13, 9, 1}), payloadOf(2, 2, api(2, 2)));
}

TEST_F(TalvikTest, TwoLetterCommands) {
  EXPECT_EQ((Bytes{0, 0}), code("SH", {1})) << "shutter on in video";
  EXPECT_EQ(1, statusBlob()[190]);
  EXPECT_EQ((Bytes{0, 0}), code("SH", {0}));
  // Two-letter commands are refused with the single byte 1, not with the 7-byte header of the
  // remote API.
  EXPECT_EQ((Bytes{1}), code("SH", {2}));
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0}), code("st", {}, 8));
  EXPECT_EQ((Bytes{0, 0, 2}), code("cv", {}, 8));
  EXPECT_EQ(11u, code("cf", Bytes(26, 0), 8).size());
  EXPECT_EQ((Bytes{0}), code("PW", {1}));
  EXPECT_EQ((Bytes{0}), code("HS", {}, 10));
  // No answer at all reads as empty bytes here, which is different from the refusal {1}.
  EXPECT_EQ(Bytes(), code("WU", {2, 2, 20, 0, 0, 0}, 10)) << "no answer";
  EXPECT_EQ(Bytes(), code("LC", Bytes(600, 0), 6)) << "no answer";
  EXPECT_EQ((Bytes{1}), code("zz", {})) << "unknown";
  EXPECT_EQ((Bytes{1}), code("sy", {}, 4)) << "a Brennfield command";
  // These same request bytes fetch the settings blob when sent in category 4.
  EXPECT_EQ((Bytes{1}), code("YY", Api(7, 30), 2)) << "remote API only in category 4";
}

TEST(CamsimModel, ModelsAndGenerations) {
  Model m;
  std::string why;
  ASSERT_TRUE(findModel(19, &m, &why));
  EXPECT_EQ("QV19", m.name);
  EXPECT_EQ(Generation::kTalvik, m.generation);
  EXPECT_NE(nullptr, makeGeneration(m, &why));
  ASSERT_TRUE(findModel(16, &m, &why));
  EXPECT_EQ(Generation::kBrennfield, m.generation);
  std::unique_ptr<CameraGeneration> brennfield = makeGeneration(m, &why);
  ASSERT_NE(nullptr, brennfield);
  EXPECT_STREQ("Brennfield", brennfield->name());
  EXPECT_FALSE(findModel(23, &m, &why)) << "not in the model table";
  EXPECT_FALSE(findModel(5, &m, &why));
}

TEST(CamsimModel, StatusFieldsTheModelLacksStayZero) {
  CameraState s = makeState(15);
  EXPECT_EQ(0, s.status[177]) << "battery percentage, id 70";
  EXPECT_EQ(80, makeState(19).status[177]);
  std::string why;
  EXPECT_FALSE(setStatus(&s, 70, 50, &why));
  // Ids and offsets are separate numberings: id 8 is stored at offset 188, id 70 at 177.
  EXPECT_TRUE(setStatus(&s, 8, 1, &why));
  EXPECT_EQ(1, s.status[188]);
}

TEST(CamsimModel, IdentityKeys) {
  Model m;
  std::string why;
  ASSERT_TRUE(findModel(19, &m, &why));
  std::vector<CsiValue> keys = identityKeys(defaultIdentity(m));
  // The loop indexes expected by the number of keys, so a longer list has to stop the test here.
  ASSERT_EQ(6u, keys.size());
  // The numbers in these values are little-endian, unlike those in the blobs: model 19 is {19, 0,
  // 0, 0}.
  const std::vector<std::pair<uint32_t, Bytes>> expected = {
      {20, {19, 0, 0, 0}},
      {19, {'Q', 'V', '1', '9'}},
      {21, {'Q', 'V', '1', '9', '.', '0', '1', '.', '0', '0', '.', '0', '0'}},
      {0, {'Q', 'C', '1', '9', '0', '0', '0', '0', '0', '1', '2', '3', '4', '5'}},
      {1, {'1', '3'}},
      {89, {3, 0, 0, 0}},
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(expected[i].first));
    EXPECT_EQ(expected[i].first, keys[i].key);
    EXPECT_EQ(expected[i].second, keys[i].value);
  }
  ASSERT_TRUE(findModel(13, &m, &why));
  // back() is the value of key 89, which relies on that key being the last, as the list above
  // establishes.
  EXPECT_EQ((Bytes{0, 0, 0, 0}), identityKeys(defaultIdentity(m)).back().value);
}

}  // namespace
}  // namespace camsim
