// The Brennfield generation's rules on a camera state, without mailboxes:
// two-letter commands in, answers and the "sy" bytes out, the state kept in
// the remote API's numbering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camsimGeneration.h"
#include "camsimModel.h"
#include "camsimState.h"
#include "generationTest.h"
#include "qvMailboxes.h"

namespace camsim {
namespace {

using Bytes = std::vector<uint8_t>;

// Each fixture test sends two-letter commands through code(), which hands them to one generation
// object together with state_, and then checks the answer bytes, a setting read back by id, or raw
// status bytes. An answer starts with 0 for accepted or 1 for refused, and any data follows that
// byte. State carries over from one command to the next within a test, so the order of steps
// matters, while gtest builds a new fixture for each test. The last test stands apart from the
// fixture and runs one table of commands against both generations.
class BrennfieldTest : public ::testing::Test {
 protected:
  // Replaces the whole state, so settings and status changed earlier in the test are gone. The
  // generation object stays the same, so any difference between models has to come from the state.
  void useModel(int model) { state_ = makeState(model); }

  // The TLV_RSPARG bytes of the answer; empty when the camera does not answer.
  Bytes code(const char* cmd, const Bytes& arg = {}, int category = 4, const char* mailbox = QVMBOXtoCAMERA) {
    return answerBytes(*brennfield_, &state_, cmd, arg, category, mailbox);
  }
  uint64_t setting(int id) {
    uint64_t v = 0;
    std::string why;
    // Not fatal: the test goes on with v, which starts at 0, so a lookup that fails is still
    // reported where 0 is the expected value.
    EXPECT_TRUE(getSetting(state_, id, &v, &why)) << why;
    return v;
  }

  std::unique_ptr<CameraGeneration> brennfield_ = makeBrennfield();
  CameraState state_ = makeState(16);
};

TEST_F(BrennfieldTest, SyReportsTheFactoryState) {
  const Bytes sy = code("sy");
  // Fatal, because the fixed offsets read below, up to byte 88, would run past a shorter answer.
  ASSERT_EQ(184u, sy.size());
  EXPECT_EQ(0, sy[0]) << "acknowledge";
  EXPECT_EQ(0, sy[1]) << "video";
  EXPECT_EQ(1, sy[50]) << "resolution 12";
  EXPECT_EQ(4, sy[51]) << "frame rate 8";
  EXPECT_EQ(3, sy[19]) << "battery bars";
  // High byte first: 0 * 256 + 120 = 120 minutes, which is 7200 / 60. The top bit of byte 46,
  // clear here, marks a value given in seconds instead.
  EXPECT_EQ((Bytes{0, 120}), Bytes(sy.begin() + 25, sy.begin() + 27)) << "7200 s as minutes";
  EXPECT_EQ(0, sy[46] & 0x80);
  EXPECT_EQ((Bytes{17, 6, 15, 12, 0, 0}), Bytes(sy.begin() + 83, sy.begin() + 89)) << "2017-06-15 12:00";
  EXPECT_EQ((Bytes{0x07, 0xD0}), Bytes(sy.begin() + 21, sy.begin() + 23)) << "2000 photos left";
}

TEST_F(BrennfieldTest, CommandsChangeTheStateInTheRemoteApiNumbering) {
  struct Case {
    const char* name;
    const char* cmd;
    Bytes arg;
    int id;  // setting
    uint64_t value;
  };
  // The cases share one state and run in order. The same "MO" is sent three times to check its
  // three bytes apart: 4 is stored as 7 in setting 2, 7 as 5 in setting 3, and 1 as 1 in setting
  // 4. "UP" and "AC" both write setting 52, so "AC" has to turn the 2 left by "UP" back into 0.
  const Case cases[] = {
      {"res, fps, fov", "MO", {4, 7, 1}, 2, 7},
      {"frame rate of MO", "MO", {4, 7, 1}, 3, 5},
      {"field of view of MO", "MO", {4, 7, 1}, 4, 1},
      {"time-lapse 5 s", "TI", {5}, 30, 3},
      {"video time-lapse too", "TI", {10}, 5, 4},
      {"photo spot meter", "SM", {1, 1}, 20, 1},
      {"EV", "EV", {14}, 15, 0},
      {"photo resolution", "PR", {7}, 17, 0},
      {"burst rate", "BU", {4}, 29, 5},
      {"low light", "LW", {1}, 8, 1},
      {"orientation", "UP", {1}, 52, 2},
      {"auto orientation", "AC", {1}, 52, 0},
      {"Wi-Fi mode", "WM", {4}, 63, 2},
      {"video format", "VM", {1}, 57, 1},
      {"auto power down", "AO", {3}, 59, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ((Bytes{0}), code(c.cmd, c.arg));
    EXPECT_EQ(c.value, setting(c.id));
  }
  // Values the camera has no number for, and wrong lengths.
  for (const auto& bad : std::vector<std::pair<const char*, Bytes>>{{"MO", {6, 4, 0}},
                                                                    {"MO", {1, 4}},
                                                                    {"EV", {3}},
                                                                    {"LB", {2}},
                                                                    {"SM", {3, 1}},
                                                                    {"TM", {1, 2}},
                                                                    {"LO", {9}}}) {
    SCOPED_TRACE(bad.first);
    EXPECT_EQ((Bytes{1}), code(bad.first, bad.second));
  }
  // The date, a Keymark tag while recording, locate.
  EXPECT_EQ((Bytes{0}), code("TM", {16, 12, 31, 23, 59, 59}));
  // The command gives the year as 16, but the state holds it in full in two bytes: 0x07E0 is 2016.
  // Six argument bytes therefore become seven.
  EXPECT_EQ((Bytes{0x07, 0xE0, 12, 31, 23, 59, 59}),
            Bytes(state_.status.begin() + 150, state_.status.begin() + 157));
  EXPECT_EQ((Bytes{0}), code("HM", {0, 0, 0, 0, 0}));
  EXPECT_EQ(1, state_.status[109]);
  EXPECT_EQ((Bytes{0}), code("LL", {1}));
  EXPECT_EQ(1, state_.status[193]);
}

TEST_F(BrennfieldTest, ModesAsTheCameraNumbersThem) {
  EXPECT_EQ((Bytes{0, 0}), code("cm"));
  EXPECT_EQ((Bytes{0}), code("CM", {3}));
  // One camera number stands for a mode and submode pair: 3 is stored as mode 2, submode 1, and
  // "cm" turns the pair back into 3.
  EXPECT_EQ(2, state_.status[0]);
  EXPECT_EQ(1, state_.status[1]);
  EXPECT_EQ((Bytes{0, 3}), code("cm"));
  // Looping video: "CM" 0, then "LO" with the looping setting; "lo" reports it.
  EXPECT_EQ((Bytes{0}), code("CM", {0}));
  EXPECT_EQ((Bytes{0}), code("LO", {2}));
  // Looping is submode 3 of mode 0, and "cm" answers 0 for it as for plain video, so only "lo"
  // tells the two apart here.
  EXPECT_EQ((Bytes{0, 0}), code("cm"));
  EXPECT_EQ((Bytes{0, 2}), code("lo"));
  EXPECT_EQ(3, state_.status[1]);
  EXPECT_EQ(2u, setting(6));
  EXPECT_EQ(2, code("sy")[37]);
  // "LO" 0 ends it.
  EXPECT_EQ((Bytes{0}), code("LO", {0}));
  EXPECT_EQ((Bytes{0, 0}), code("lo"));
  EXPECT_EQ(0, state_.status[1]);
  // Time-lapse video is reported by "tv".
  setModeSubMode(&state_, 0, 1);
  EXPECT_EQ((Bytes{0, 1}), code("tv"));
  EXPECT_EQ(1, code("sy")[82]);
  EXPECT_EQ((Bytes{1}), code("CM", {128}));
  // The shutter of photo mode takes a photo.
  EXPECT_EQ((Bytes{0}), code("CM", {1}));
  EXPECT_EQ((Bytes{0}), code("SH", {1}));
  EXPECT_EQ(1u, readField(state_.status.data(), 93, 4));
}

TEST_F(BrennfieldTest, ModelsDifferInTheirLedAndQuickCapture) {
  EXPECT_EQ((Bytes{0}), code("LB", {1}));
  EXPECT_EQ(1, state_.settings[9]);
  useModel(15);
  // Model 15 takes 4 where model 16 took 1, and both are stored as 1 in setting 9. "sy" translates
  // the stored 1 back to this model's 4.
  EXPECT_EQ((Bytes{0}), code("LB", {4}));
  EXPECT_EQ(1, state_.settings[9]);
  EXPECT_EQ(4, code("sy")[17]);
  state_.status[189] = 1;
  EXPECT_EQ(0x20, code("sy")[52] & 0x20) << "quick capture of models 15 and 17";
}

TEST_F(BrennfieldTest, RemainingTimeInMinutesOrSeconds) {
  struct Case {
    uint32_t seconds;
    Bytes r25;
    bool inSeconds;
  };
  // 1500 s is reported as 25 minutes, while 1501 s, not a whole number of minutes, is sent as
  // seconds: 0x05DD is 1501. The largest count is far too big for two bytes even in minutes, so it
  // is held at 0xFFFF.
  const Case cases[] = {
      {1500, {0, 25}, false},
      {1501, {0x05, 0xDD}, true},
      {0, {0, 0}, false},
      {0xFFFFFFFF, {0xFF, 0xFF}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    writeField(state_.status.data(), 81, 4, c.seconds);
    const Bytes sy = code("sy");
    EXPECT_EQ(c.r25, Bytes(sy.begin() + 25, sy.begin() + 27));
    EXPECT_EQ(c.inSeconds, (sy[46] & 0x80) != 0);
  }
}

TEST_F(BrennfieldTest, QueriesAndOtherMailboxes) {
  // After the acknowledge byte come resolution, frame rate and field of view, in the order "MO"
  // takes them and with the numbers "sy" gives at bytes 50 and 51.
  EXPECT_EQ((Bytes{0, 1, 4, 0}), code("mo"));
  EXPECT_EQ((Bytes{0, 0}), code("vm"));
  const Bytes an = code("an");
  ASSERT_GE(an.size(), 5u);
  // The count leaves out the acknowledge byte and itself, hence the 2.
  EXPECT_EQ(an.size(), static_cast<size_t>(an[1]) + 2) << "n counts the bytes after it and the 3 reserved";
  EXPECT_EQ('a', an[5]);
  EXPECT_EQ(0, an.back());
  EXPECT_EQ((Bytes{0}), code("DF", {3, 'a', '/', 'b'}));
  // The first argument byte is the text's length: 3 matches "a/b" above, but 9 promises more than
  // the one byte that follows.
  EXPECT_EQ((Bytes{1}), code("DF", {9, 'a'}));
  EXPECT_EQ((Bytes{1}), code("YY", {0, 7, 30, 0, 0})) << "no remote API";
  EXPECT_EQ((Bytes{1}), code("zz"));
  // Notices and the accessory set on the other mailboxes are answered as a
  // Talvik camera answers them.
  EXPECT_EQ((Bytes{0}), code("HS", {}, 10, QVMBOXtoWIF));
  EXPECT_EQ(Bytes(), code("WU", {2, 2, 20, 0, 0, 0}, 10, QVMBOXtoWIF));
}

// The legacy accessory commands the network manager forwards to the camera
// unchanged from the HTTP server's legacy paths (category 2): both
// generations answer them alike.
TEST(CamsimLegacyPaths, AccessoryCommandsInCategoryTwo) {
  // In this category an accepted "SH" answers two bytes, where category 4 answers one. "lc" is
  // accepted with or without an argument.
  const struct {
    const char* cmd;
    Bytes arg;
    Bytes rsp;
  } cases[] = {
      {"SH", {1}, {0, 0}}, {"SH", {0}, {0, 0}}, {"SH", {5}, {1}}, {"OO", {1}, {0}},
      {"PW", {2}, {0}},    {"lc", {}, {0}},     {"lc", {1}, {0}}, {"zz", {}, {1}},
  };
  for (int model : {16, 19}) {
    std::unique_ptr<CameraGeneration> generation = model == 16 ? makeBrennfield() : makeTalvik();
    CameraState state = makeState(model);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(generation->name()) + " " + c.cmd);
      Command command;
      command.mailbox = QVMBOXtoCAMERA;
      command.category = 2;
      command.code[0] = c.cmd[0];
      command.code[1] = c.cmd[1];
      // Borrowed, not copied: the bytes belong to the case, which outlives the call. For an empty
      // argument the pointer may be null, so argLen has to be 0.
      command.arg = c.arg.data();
      command.argLen = static_cast<int>(c.arg.size());
      const Answer a = generation->answer(command, &state);
      ASSERT_TRUE(a.reply);
      EXPECT_EQ(c.rsp, generation->encode(command, a));
    }
  }
}

}  // namespace
}  // namespace camsim
