// The Brennfield adapter against the relay and a two-letter camera played by
// the test: the remote-API requests of the library's callers and the exact
// two-letter commands that reach the camera for each.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "camera_status.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_commands.h"
#include "qvc_commands_brennfield.h"
#include "qvc_setup.h"
#include "qvc_storage.h"
#include "qvc_video.h"
#include "qvtest/bytes.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"
#include "tlc_camera.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fakecam::Tlc;
using qvtest::Concat;
using qvtest::Text;

constexpr const char* kReplyMailbox = "/to_qvtest";
// The path as the camera gets it: without the leading DCIM, with a forward slash and without a
// final zero.
const Bytes kVideoPath = Text("100MEDIA/VID0001.MP4");

class BrennfieldAdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    g_logLevel = UTIL_LOG_INFO;
    // A fatal failure in SetUp keeps the test body from running, so no test talks to a relay that
    // did not start.
    ASSERT_TRUE(relay_.ok());
    relay_.SetResponder([this](const fakecam::Request& request) { return camera_.Respond(request); });
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    // The choice of adapter is not tied to a context, so it outlives a test. Selecting 16 here
    // undoes what an earlier test that switched to 15 or 17 left behind.
    qvc_select_protocol_adapter(16);
  }
  // Runs before the members are destroyed, so the context is closed while the relay still exists.
  void TearDown() override { qvc_close_context(&context_); }

  // The relay keeps its requests for the whole test. A test takes Count() before an action and
  // passes it here as from, which leaves only the commands that this action caused.
  std::vector<Tlc> SentSince(size_t from) { return fakecam::TlcsOf(relay_.Requests(), from); }
  size_t Count() { return relay_.Requests().size(); }

  // One request with payload (or, when empty, without) and its reply.
  int Send(uint8_t group, uint8_t action, const Bytes& payload, Bytes* reply = nullptr) {
    const uint8_t* data = nullptr;
    int length = 0;
    // An empty payload takes the call without payload, so this helper cannot send a payload of
    // length zero; the test for that calls the library directly.
    int rc = payload.empty()
                 ? qvc_send_remote_api_for_response(&context_, group, action, &data, &length)
                 : qvc_send_remote_api_payload_response(&context_, group, action, payload.data(),
                                                        static_cast<int>(payload.size()), &data, &length);
    if (reply != nullptr) {
      // With a null pointer the length is ignored and the reply becomes empty. The bytes are
      // copied because data points to memory that the test does not own.
      reply->assign(data, data + (data != nullptr ? length : 0));
    }
    return rc;
  }

  // The camera outlives the relay whose thread answers through it.
  fakecam::TlcCamera camera_;
  // Declared after camera_ because members are destroyed in reverse order: the relay goes first.
  fakecam::FakeCameraRelay relay_;
  qvc_msg_q_context_t context_;
};

// Entries of the same signature could trade places in the table without a compiler error;
// comparing the addresses catches that.
TEST_F(BrennfieldAdapterTest, SlotsInOrder) {
  EXPECT_EQ(protocol_function_map_brennfield.send_remote_api, &qvc_send_remote_api_brennfield);
  EXPECT_EQ(protocol_function_map_brennfield.send_remote_api_for_response,
            &qvc_send_remote_api_for_response_brennfield);
  EXPECT_EQ(protocol_function_map_brennfield.send_remote_api_payload,
            &qvc_send_remote_api_payload_brennfield);
  EXPECT_EQ(protocol_function_map_brennfield.send_remote_api_payload_response,
            &qvc_send_remote_api_payload_response_brennfield);
  EXPECT_EQ(protocol_function_map_brennfield.shutter, &qvc_shutter_brennfield);
}

// Result and commands are checked together. A result of 0 with an empty list means that the
// request is accepted although nothing reaches the camera.
struct TranslationCase {
  const char* name;
  uint8_t group;
  uint8_t action;
  Bytes payload;  // empty: a query without payload
  int result;
  std::vector<Tlc> sent;
};

// Requests that translate into commands of their own, on model 16.
TEST_F(BrennfieldAdapterTest, Translations) {
  // The callers' form of a path: DCIM in front, backslashes, and the terminating zero as part of
  // the payload. The delete requests strip these; the tag request passes them on unchanged.
  const Bytes datePath = Concat({Text("DCIM\\100MEDIA\\VID0001.MP4"), {0}});
  // A value that is refused sends nothing. Some numbers are mapped on the way: EV 0 becomes 14,
  // beep volume 0 becomes 2, time-lapse rate 3 becomes 5. The year 0x07E0 is 2016 and travels as
  // 16. The three spot meters share SM, with 0, 1 or 2 in front for video, photo and multi-shot.
  // Groups 5, 10, 11, 14 and 99 answer 0 without a command, while an unknown action in group 2 or
  // 9 is an error.
  const TranslationCase cases[] = {
      {"res/fps/fov 13, 12, 2", 2, 3, {13, 12, 2}, 0, {{"MO", {0, 0, 2}}}},
      {"unmapped resolution", 2, 3, {6, 12, 2}, QV_ERR_INVALID_PARAM, {}},
      {"res/fps/fov of two bytes", 2, 3, {13, 12}, QV_ERR_INVALID_PARAM, {}},
      {"date 2016", 7, 27, {0x07, 0xE0, 12, 31, 23, 59, 59}, 0, {{"TM", {16, 12, 31, 23, 59, 59}}}},
      {"looping Talvik 0", 2, 7, {0}, 0, {{"LO", {5}}}},
      {"looping unmapped", 2, 7, {9}, QV_ERR_INVALID_PARAM, {}},
      {"low light", 2, 9, {1}, 0, {{"LW", {1}}}},
      {"low light above 1", 2, 9, {2}, QV_ERR_INVALID_PARAM, {}},
      {"video spot meter", 2, 11, {3}, 0, {{"SM", {0, 3}}}},
      {"photo spot meter", 3, 7, {4}, 0, {{"SM", {1, 4}}}},
      {"multi-shot spot meter", 4, 11, {5}, 0, {{"SM", {2, 5}}}},
      {"Arvolt", 2, 15, {1}, 0, {{"PT", {1}}}},
      {"white balance", 2, 17, {3}, 0, {{"WB", {3}}}},
      {"colour", 2, 19, {1}, 0, {{"CO", {1}}}},
      {"sharpness", 2, 21, {2}, 0, {{"SP", {2}}}},
      {"ISO", 2, 23, {3}, 0, {{"GA", {3}}}},
      {"EV", 2, 25, {0}, 0, {{"EV", {14}}}},
      {"EV unmapped", 2, 25, {9}, QV_ERR_INVALID_PARAM, {}},
      {"Arvolt reset", 2, 26, {}, 0, {{"PT", {2}}}},
      {"shutter on", 2, 27, {}, 0, {{"SH", {1}}}},
      {"shutter off", 2, 28, {}, 0, {{"SH", {0}}}},
      {"resolution list", 2, 34, {0}, QV_ERR_NOT_SUPPORTED, {}},
      {"field-of-view list", 2, 36, {0, 0, 12, 8}, QV_ERR_NOT_SUPPORTED, {}},
      {"photo resolution", 3, 3, {0}, 0, {{"PR", {7}}}},
      {"photo resolution the camera lacks", 3, 3, {1}, QV_ERR_INVALID_PARAM, {}},
      {"multi-shot resolution", 4, 3, {3}, 0, {{"PR", {3}}}},
      {"burst rate", 4, 5, {3}, 0, {{"BU", {3}}}},
      {"burst rate too high", 4, 5, {5}, QV_ERR_INVALID_PARAM, {}},
      {"time-lapse rate", 4, 7, {3}, 0, {{"TI", {5}}}},
      {"time-lapse rate unmapped", 4, 7, {9}, QV_ERR_INVALID_PARAM, {}},
      {"Wi-Fi mode", 6, 1, {2}, 0, {{"WM", {4}}}},
      {"Wi-Fi off", 6, 1, {0}, 0, {{"WE", {0}}}},
      {"Wi-Fi mode unmapped", 6, 1, {9}, QV_ERR_INVALID_PARAM, {}},
      {"orientation up", 7, 9, {0}, 0, {{"AC", {1}}}},
      {"orientation fixed", 7, 9, {1}, 0, {{"AC", {0}}, {"UP", {0}}}},
      {"default app mode", 7, 11, {5}, 0, {{"DM", {5}}}},
      {"default app mode unmapped", 7, 11, {4}, QV_ERR_INVALID_PARAM, {}},
      {"LED of model 16", 7, 15, {1}, 0, {{"LB", {1}}}},
      {"LED of model 16 unmapped", 7, 15, {2}, QV_ERR_INVALID_PARAM, {}},
      {"beep volume", 7, 17, {0}, 0, {{"BS", {2}}}},
      {"beep volume unmapped goes as it is", 7, 17, {7}, 0, {{"BS", {7}}}},
      {"video format", 7, 19, {1}, 0, {{"VM", {1}}}},
      {"auto power down", 7, 23, {4}, 0, {{"AO", {3}}}},
      {"auto power down unmapped", 7, 23, {3}, QV_ERR_INVALID_PARAM, {}},
      {"power off", 8, 2, {1}, 0, {{"PW", {0}}}},
      {"locate", 8, 13, {1}, 0, {{"LL", {1}}}},
      {"analytics", 8, 20, {}, 0, {{"AN", {}}}},
      {"delete last", 9, 9, {}, 0, {{"DL", {}}}},
      {"delete all", 9, 10, {}, 0, {{"DA", {}}}},
      {"Keymark tag", 9, 12, {}, 0, {{"HM", {0, 0, 0, 0, 0}}}},
      {"delete file", 9, 14, Concat({{1}, datePath}), 0, {{"DF", Concat({{20}, kVideoPath})}}},
      {"delete group by kind 0", 9, 14, Concat({{0}, datePath}), 0, {{"DG", Concat({{20}, kVideoPath})}}},
      {"delete file of another kind", 9, 14, Concat({{5}, datePath}), 0, {{"DF", Concat({{5}, kVideoPath})}}},
      {"delete file without a path", 9, 14, {1}, QV_ERR_INVALID_PARAM, {}},
      {"delete group", 9, 15, datePath, 0, {{"DG", Concat({{20}, kVideoPath})}}},
      {"delete group without DCIM",
       9,
       15,
       Text("100MEDIA\\VID0001.MP4"),
       0,
       {{"DG", Concat({{20}, kVideoPath})}}},
      // The path and its zero whatever the offset's bytes: an offset whose
      // low byte is 0 keeps its path too.
      {"tag at offset 4096",
       9,
       18,
       Concat({{1, 0, 0, 0x10, 0x00}, datePath}),
       0,
       {{"HM", Concat({{1, 0, 0, 0x10, 0x00}, Text("DCIM\\100MEDIA\\VID0001.MP4"), {0}})}}},
      {"tag at offset 5",
       9,
       18,
       Concat({{1, 0, 0, 0, 5}, datePath}),
       0,
       {{"HM", Concat({{1, 0, 0, 0, 5}, Text("DCIM\\100MEDIA\\VID0001.MP4"), {0}})}}},
      {"tag without its header", 9, 18, {1, 2, 3}, QV_ERR_INVALID_PARAM, {}},
      {"another video action", 2, 40, {1}, QV_ERR, {}},
      {"another storage action", 9, 3, {}, QV_ERR, {}},
      {"live stream", 5, 3, {1, 2, 3}, 0, {}},
      {"stream bit rate", 10, 7, {0, 0x0A, 0xAE, 0x60}, 0, {}},
      {"firmware update", 11, 3, {1}, 0, {}},
      {"audio", 14, 1, {1}, 0, {}},
      {"unknown group", 99, 1, {1}, 0, {}},
  };
  for (const TranslationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = Count();
    EXPECT_EQ(Send(c.group, c.action, c.payload), c.result);
    EXPECT_EQ(SentSince(from), c.sent);
  }
  // Power off is the network manager's own command.
  const std::vector<fakecam::Request> requests = relay_.Requests();
  // Runs over the whole record, so each command that the table caused has its category and
  // destination checked, not only its bytes.
  for (const fakecam::Request& request : requests) {
    const bool powerOff = request.command == "PW";
    EXPECT_EQ(request.category, powerOff ? 2 : 4) << request.command;
    EXPECT_EQ(request.dst, powerOff ? "/to_qvnet" : "/to_camera") << request.command;
  }
}

TEST_F(BrennfieldAdapterTest, RequestsInTheirRemoteApiForm) {
  // The header's declared length decides the payload.
  const Bytes request = {0, 8, 13, 0, 1, 1, 0xEE};
  const size_t from = Count();
  EXPECT_EQ(
      qvc_send_remote_api(&context_, request.data(), static_cast<int>(request.size()), nullptr, nullptr), 0);
  EXPECT_EQ(qvc_send_simple_remote_api(&context_, 9, 9), 0);
  EXPECT_EQ(SentSince(from), (std::vector<Tlc>{{"LL", {1}}, {"DL", {}}}));
  // A declared length beyond the bytes, a header cut short, an empty payload.
  const Bytes beyond = {0, 8, 13, 0, 5, 1};
  EXPECT_EQ(qvc_send_remote_api(&context_, beyond.data(), static_cast<int>(beyond.size()), nullptr, nullptr),
            QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_send_remote_api(&context_, beyond.data(), 4, nullptr, nullptr), QV_ERR_INVALID_PARAM);
  const uint8_t one = 1;
  EXPECT_EQ(qvc_send_remote_api_payload(&context_, 8, 13, &one, 0), QV_ERR_INVALID_PARAM);
  // Still the two commands from above: the three refusals were decided before anything was sent.
  EXPECT_EQ(Count(), from + 2);
  // Exactly one out argument.
  int length = 0;
  // A length without a data pointer is refused. The calls below pass neither, which is allowed.
  EXPECT_EQ(translate_cmd_to_qvNet(&context_, 8, 13, &one, 1, nullptr, &length), QV_ERR_INVALID_PARAM);
  // Called directly with fewer bytes than the translation reads: the
  // missing ones are zeros, nothing past the caller's bytes is read.
  const size_t direct = Count();
  // The year's high byte is 1 and its missing low byte counts as 0, which makes 256. Less 2000
  // that is -1744, and kept to one byte it is 48.
  EXPECT_EQ(translate_cmd_to_qvNet(&context_, 7, 27, &one, 1, nullptr, nullptr), 0);
  EXPECT_EQ(translate_cmd_to_qvNet(&context_, 8, 13, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(SentSince(direct), (std::vector<Tlc>{{"TM", {48, 0, 0, 0, 0, 0}}, {"LL", {0}}}));
}

TEST_F(BrennfieldAdapterTest, ModelsFifteenAndSeventeenSetFiveSetupCommandsTheirWay) {
  struct Case {
    uint8_t action;
    Bytes payload;
    std::vector<Tlc> model16;  // empty: -1
    std::vector<Tlc> model15;
  };
  // Three of the requests are refused on model 16 but work on the others. Orientation 1 first
  // clears AC on 16 and goes straight to UP elsewhere. LED value 1 is sent as 1 on 16 and as 4 on
  // the others. The last row is the control: the same command on all three.
  const Case cases[] = {
      {1, {3}, {}, {{"LN", {3}}}},
      {3, {2}, {}, {{"LS", {2}}}},
      {9, {1}, {{"AC", {0}}, {"UP", {0}}}, {{"UP", {0}}}},
      {13, {1}, {}, {{"OB", {1}}}},
      {15, {1}, {{"LB", {1}}}, {{"LB", {4}}}},
      {15, {3}, {}, {{"LB", {5}}}},
      {11, {5}, {{"DM", {5}}}, {{"DM", {5}}}},
  };
  for (int model : {15, 16, 17}) {
    qvc_select_protocol_adapter(model);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "model " << model << " (7, " << int(c.action) << ")");
      // Models 15 and 17 share one column; only 16 differs.
      const std::vector<Tlc>& expected = model == 16 ? c.model16 : c.model15;
      const size_t from = Count();
      const int result = Send(7, c.action, c.payload);
      if (expected.empty()) {
        // The exact code is left open here. With the empty command list checked below, it shows
        // that the request was refused before it reached the camera.
        EXPECT_NE(result, 0);
      } else {
        EXPECT_EQ(result, 0);
      }
      EXPECT_EQ(SentSince(from), expected);
    }
  }
  // The loop ended on 17, so model 15 has to be selected again for the refused values.
  qvc_select_protocol_adapter(15);
  EXPECT_EQ(Send(7, 9, {7}), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(Send(7, 15, {9}), QV_ERR_INVALID_PARAM);
}

TEST_F(BrennfieldAdapterTest, QueriesAnswerInTalvikForm) {
  struct Case {
    const char* name;
    Bytes cm, tv, lo;  // camera answers' data
    uint8_t group, action;
    int result;
    Bytes reply;
    std::vector<Tlc> sent;
  };
  // The mode is found step by step: tv is asked only when cm says 0, which is video, and lo only
  // when tv is 0 as well. The reply is main mode, then sub mode: cm 3 becomes {2, 1} and lo 2
  // becomes {0, 3}. A cm answer without data counts as 0, so it ends as plain video.
  const Case cases[] = {
      {"mode of multi-shot 1", {3}, {0}, {0}, 1, 4, 0, {2, 1}, {{"cm", {}}}},
      {"mode of photo", {1}, {0}, {0}, 1, 4, 0, {1, 0}, {{"cm", {}}}},
      {"mode of time-lapse video", {0}, {1}, {0}, 1, 4, 0, {0, 1}, {{"cm", {}}, {"tv", {}}}},
      {"mode of looping video", {0}, {0}, {2}, 1, 4, 0, {0, 3}, {{"cm", {}}, {"tv", {}}, {"lo", {}}}},
      {"mode answer of a wrong length", {}, {0}, {0}, 1, 4, 0, {0, 0}, {{"cm", {}}, {"tv", {}}, {"lo", {}}}},
      {"res, fps, fov", {0}, {0}, {0}, 2, 2, 0, {12, 8, 2}, {{"mo", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three answers are set for each case, since one left over from the case before would
    // change which queries follow.
    camera_.Data("cm", c.cm);
    camera_.Data("tv", c.tv);
    camera_.Data("lo", c.lo);
    const size_t from = Count();
    Bytes reply;
    EXPECT_EQ(Send(c.group, c.action, {}, &reply), c.result);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(SentSince(from), c.sent);
  }
  camera_.Data("cm", {0});

  // The video sub mode: 29 bytes, byte 1; 0 outside video.
  camera_.Data("tv", {1});
  int8_t subMode = -1;
  EXPECT_EQ(qvc_video_get_current_sub_mode(&context_, &subMode), 0);
  EXPECT_EQ(subMode, 1);
  // tv still answers 1 at this point, so a sub mode of 0 shows that the main mode is looked at
  // first.
  camera_.Data("cm", {1});
  EXPECT_EQ(qvc_video_get_current_sub_mode(&context_, &subMode), 0);
  EXPECT_EQ(subMode, 0);
  camera_.Data("cm", {0});
  camera_.Data("tv", {0});

  // res, fps, fov answer of the wrong size: 1.
  camera_.Data("mo", {1, 4});
  EXPECT_EQ(Send(2, 2, {}), 1);

  // A looping value the camera has no number for, on its own line.
  const size_t mark = qvtest::SyslogMark();
  const size_t before = Count();
  EXPECT_EQ(Send(2, 7, {9}), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(Count(), before);
  EXPECT_TRUE(qvtest::WaitForSyslog("Failed to convert looping value 9  @", mark));

  // The analytics read: {ack, n, 3 bytes, n - 3 bytes}: the data and a zero.
  camera_.Data("an", Concat({{6, 9, 9, 9}, Text("abc")}));
  Bytes reply;
  EXPECT_EQ(Send(8, 21, {}, &reply), 0);
  EXPECT_EQ(reply, Concat({Text("abc"), {0}}));
  camera_.Data("an", {3, 9, 9, 9});
  EXPECT_EQ(Send(8, 21, {}, &reply), 0);
  EXPECT_EQ(reply, Bytes{0});
  // No length byte at all, a length below the three skipped bytes, a length that claims four data
  // bytes where three follow, and the largest length with two bytes behind it.
  for (const Bytes& bad : {Bytes{}, Bytes{2, 9, 9, 9}, Bytes{7, 9, 9, 9, 1, 2, 3}, Bytes{255, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "analytics length byte " << (bad.empty() ? -1 : bad[0]));
    camera_.Data("an", bad);
    EXPECT_EQ(Send(8, 21, {}), QV_ERR_INVALID_PARAM);
  }

  // The video format query hands out the camera's answer; a refused query
  // leaves an empty reply, which the caller finds too short.
  camera_.Data("vm", {1});
  EXPECT_EQ(Send(7, 18, {}, &reply), 0);
  EXPECT_EQ(reply, (Bytes{0, 1}));
  // Reply sets the whole answer, including the acknowledge byte, here 1 for a refusal. Data sets
  // only what follows an acknowledge of 0, which is why the query above returned {0, 1}.
  camera_.Reply("vm", fakecam::RspArg({1}));
  EXPECT_EQ(Send(7, 18, {}, &reply), 0);
  EXPECT_TRUE(reply.empty());
  uint8_t format = 0;
  EXPECT_EQ(qvc_setup_get_video_format(&context_, &format), QV_ERR_INVALID_PARAM);
}

TEST_F(BrennfieldAdapterTest, ModeChanges) {
  struct Case {
    const char* name;
    int model;
    uint8_t action;
    Bytes payload;
    Bytes cm;  // the camera's main mode
    int result;
    std::vector<Tlc> sent;
  };
  // Changing the main mode starts by asking for the current one, and from plain video that takes
  // all three queries.
  const std::vector<Tlc> videoQueries = {{"cm", {}}, {"tv", {}}, {"lo", {}}};
  auto after = [&](std::vector<Tlc> more) {
    std::vector<Tlc> all = videoQueries;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Action 1 sets a main mode with its default sub mode: for multi-shot that is CM 3 on model 16
  // and CM 2 on 15. It sends no change if the mode is already current. Action 5 names both modes
  // and asks nothing first. Plain video turns looping off before it sets the main mode, whereas
  // looping video sets the main mode first and then turns looping on. A mode without a default is
  // refused only after the queries.
  const Case cases[] = {
      {"to the current mode", 16, 1, {0}, {0}, 0, videoQueries},
      {"video to photo", 16, 1, {1}, {0}, 0, after({{"CM", {1}}})},
      {"to multi-shot on 16: sub mode 1", 16, 1, {2}, {0}, 0, after({{"CM", {3}}})},
      {"to multi-shot on 15: sub mode 0", 15, 1, {2}, {0}, 0, after({{"CM", {2}}})},
      {"photo to video", 16, 1, {0}, {1}, 0, {{"cm", {}}, {"LO", {0}}, {"CM", {0}}}},
      {"to a mode without default", 16, 1, {3}, {0}, QV_ERR_INVALID_PARAM, videoQueries},
      {"looping video", 16, 5, {0, 3}, {1}, 0, {{"CM", {0}}, {"LO", {1}}}},
      {"video", 16, 5, {0, 0}, {1}, 0, {{"LO", {0}}, {"CM", {0}}}},
      {"time-lapse video cannot be set", 16, 5, {0, 1}, {1}, QV_ERR_INVALID_PARAM, {}},
      {"unknown mode", 16, 5, {9, 9}, {1}, QV_ERR_INVALID_PARAM, {}},
      {"one byte", 16, 5, {0}, {1}, QV_ERR_INVALID_PARAM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case selects 16, so the checks after the loop run on that model.
    qvc_select_protocol_adapter(c.model);
    camera_.Data("cm", c.cm);
    const size_t from = Count();
    EXPECT_EQ(Send(1, c.action, c.payload), c.result);
    EXPECT_EQ(SentSince(from), c.sent);
  }
  // A camera that refuses the mode is asked four times, then given up.
  camera_.Reply("CM", fakecam::RspArg({1}));
  size_t from = Count();
  EXPECT_EQ(Send(1, 5, {1, 0}), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from), std::vector<Tlc>(4, Tlc{"CM", {1}}));
  // Video: a refused looping-off does not stop the main mode, which decides.
  camera_.Reply("CM", fakecam::RspArg({0}));
  camera_.Reply("LO", fakecam::RspArg({1}));
  from = Count();
  EXPECT_EQ(Send(1, 5, {0, 0}), 0);
  // Looping-off is also tried four times; then the main mode is accepted at once, which makes five
  // commands and a result of 0.
  std::vector<Tlc> expected(4, Tlc{"LO", {0}});
  expected.push_back({"CM", {0}});
  EXPECT_EQ(SentSince(from), expected);
}

TEST_F(BrennfieldAdapterTest, ShutterAndCameraRefusal) {
  size_t from = Count();
  EXPECT_EQ(qvc_shutter(&context_, 1), 0);
  EXPECT_EQ(qvc_shutter(&context_, 0), 0);
  // Only 0 and 1 are valid. The list below has no third command, so the value is refused before
  // sending.
  EXPECT_EQ(qvc_shutter(&context_, 2), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from), (std::vector<Tlc>{{"SH", {1}}, {"SH", {0}}}));
  // The shutter call reports the camera's refusal as an invalid parameter, unlike the plain
  // command below, which returns the refusal code.
  camera_.Reply("SH", fakecam::RspArg({1}));
  EXPECT_EQ(qvc_shutter(&context_, 1), QV_ERR_INVALID_PARAM);
  // The camera's refusal of a plain command: its acknowledge byte.
  camera_.Reply("LL", fakecam::RspArg({1, 7}));
  EXPECT_EQ(Send(8, 13, {1}), QV_ERR_NAK);
  // The first byte of the answer {1, 7} is kept in the context, not the 7.
  EXPECT_EQ(context_.rtos_error, 1);
  // An answer without even an acknowledge byte is not a refusal but a malformed answer, so the
  // result differs.
  camera_.Reply("LL", fakecam::RspArg({}));
  EXPECT_EQ(Send(8, 13, {1}), QV_ERR_INVALID_PARAM);
}

// The network manager's refusal {2} while the camera goes to sleep: the
// camera never got the command, so no operation reports it done.
TEST_F(BrennfieldAdapterTest, RefusalOfTheNetworkManagerIsNeverSuccess) {
  struct Case {
    const char* name;
    uint8_t group, action;
    Bytes payload;
    size_t sends;  // the request stops at the refusal
  };
  // One send each also shows that nothing is retried or continued: orientation would go on to UP
  // after AC, and the mode query to tv after cm, if the refusal were overlooked.
  const Case cases[] = {
      {"status", 8, 11, {}, 1},
      {"settings", 7, 30, {}, 1},
      {"remaining video", 9, 2, {}, 1},
      {"power off", 8, 2, {1}, 1},
      {"mode", 1, 4, {}, 1},
      {"res/fps/fov", 2, 2, {}, 1},
      {"set res/fps/fov", 2, 3, {13, 12, 2}, 1},
      {"video sub mode", 2, 29, {}, 1},
      {"video format", 7, 18, {}, 1},
      {"Wi-Fi mode", 6, 1, {2}, 1},
      {"orientation", 7, 9, {1}, 1},
      {"date", 7, 27, {0x07, 0xE0, 1, 1, 0, 0, 0}, 1},
      {"analytics", 8, 21, {}, 1},
      {"delete file", 9, 14, Concat({{1}, kVideoPath}), 1},
      {"shutter", 2, 27, {}, 1},
  };
  // Composed operations fail as a whole (-3) at the step that was refused;
  // a mode command is tried its four times.
  const Case composed[] = {
      {"set mode", 1, 1, {1}, 1},
      {"set mode and sub mode", 1, 5, {1, 0}, 4},
      {"set looping mode", 1, 5, {0, 3}, 4},
      {"set video mode", 1, 5, {0, 0}, 8},
  };
  // Replaces the fake camera for the rest of the test: each request now gets the same refusal,
  // whatever its command.
  relay_.SetResponder([](const fakecam::Request&) { return fakecam::NakOff(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t from = Count();
    Bytes reply;
    EXPECT_EQ(Send(c.group, c.action, c.payload, &reply), QV_ERR_NAK_OFF);
    // The refusal byte itself reaches the caller as the reply, next to the error code.
    EXPECT_EQ(reply, Bytes{2});
    EXPECT_EQ(Count() - from, c.sends);
  }
  for (const Case& c : composed) {
    SCOPED_TRACE(c.name);
    const size_t from = Count();
    EXPECT_EQ(Send(c.group, c.action, c.payload), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(Count() - from, c.sends);
  }
  EXPECT_EQ(qvc_shutter(&context_, 1), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(last_call_was_status, 0);
}

TEST_F(BrennfieldAdapterTest, StatusThenSettingsCostsOneSy) {
  camera_.SyByte(50, 1);   // resolution 12
  camera_.SyByte(51, 4);   // 30 frames a second
  camera_.SyByte(83, 16);  // 2016
  camera_.SyByte(26, 25);  // 25 minutes of video
  size_t from = Count();
  Bytes status;
  Bytes settings;
  ASSERT_EQ(Send(8, 11, {}, &status), 0);
  ASSERT_EQ(Send(7, 30, {}, &settings), 0);
  // The settings poll directly after a status poll is served from the same camera answer, so both
  // blobs describe one moment and the camera is asked once.
  EXPECT_EQ(SentSince(from), (std::vector<Tlc>{{"sy", {}}}));
  ASSERT_EQ(status.size(), CAMERA_STATUS_BLOB_SIZE);
  ASSERT_EQ(settings.size(), CAMERA_SETTINGS_BLOB_SIZE);
  std::ostringstream json;
  // The serialisers write members without the outer braces, so the test adds these and the comma
  // between the two parts.
  json << '{';
  camera_status_serialize_status_to_json(json, status.data(), status.size(), 16);
  json << ',';
  camera_settings_serialize_to_json(json, settings.data(), settings.size(), 16);
  json << '}';
  // 25 minutes times 60 gives 1500 seconds; the reply of the remaining-video request further down,
  // 0x05DC, is the same number.
  EXPECT_NE(json.str().find("\"35\":1500,"), std::string::npos) << json.str();
  // The year byte 16 is 0x10, and the date is written as percent-encoded bytes.
  EXPECT_NE(json.str().find("\"40\":\"%10%00%00%00%00%00\""), std::string::npos) << json.str();
  // The bytes set at 50 and 51 arrive translated: 1 as resolution 12 and 4 as frame rate 8.
  EXPECT_NE(json.str().find("\"settings\":{\"1\":0,\"2\":12,\"3\":8,"), std::string::npos) << json.str();

  // A second settings poll asks again; so does one after another request.
  from = Count();
  ASSERT_EQ(Send(7, 30, {}), 0);
  ASSERT_EQ(Send(8, 11, {}), 0);
  ASSERT_EQ(Send(8, 13, {1}), 0);
  ASSERT_EQ(Send(7, 30, {}), 0);
  // The remaining video time leaves the blobs for the settings poll too.
  Bytes remaining;
  ASSERT_EQ(Send(9, 2, {}, &remaining), 0);
  EXPECT_EQ(remaining, (Bytes{0x00, 0x00, 0x05, 0xDC}));
  ASSERT_EQ(Send(7, 30, {}), 0);
  // In order: settings, status, LL, settings, remaining time. The settings poll after LL has to
  // ask again, because the other request came between it and the status. The last settings poll
  // adds nothing, since the remaining-time request had just fetched the data.
  EXPECT_EQ(SentSince(from), (std::vector<Tlc>{{"sy", {}}, {"sy", {}}, {"LL", {1}}, {"sy", {}}, {"sy", {}}}));

  // The looping check reads the same time.
  EXPECT_EQ(qvc_storage_looping_sd_check(&context_, 1), 0);
  EXPECT_EQ(qvc_storage_looping_sd_check(&context_, 3), QV_ERR);
}

TEST_F(BrennfieldAdapterTest, ShortSyAnswersAreRefused) {
  camera_.SyByte(26, 25);
  ASSERT_EQ(Send(8, 11, {}), 0);
  // A copy of the blob from the good answer. The pointer leads to the adapter's own storage, which
  // later polls may overwrite, so comparing through the pointer alone would prove nothing.
  const Bytes before(brennfield_status_blob(), brennfield_status_blob() + CAMERA_STATUS_BLOB_SIZE);
  // One byte short of a full answer, and almost nothing.
  for (size_t size : {fakecam::TlcCamera::kSySize - 1, size_t{2}}) {
    SCOPED_TRACE(size);
    camera_.SySize(size);
    // Byte 1 lies inside even the two-byte answer. An adapter that translated first and checked
    // the size later could therefore leave a change in the blob.
    camera_.SyByte(1, 1);
    EXPECT_EQ(Send(8, 11, {}), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(Send(9, 2, {}), QV_ERR_INVALID_PARAM);
    // Not a fetched status: the settings poll asks the camera again.
    const size_t from = Count();
    EXPECT_EQ(Send(7, 30, {}), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(SentSince(from), (std::vector<Tlc>{{"sy", {}}}));
    // A refused answer leaves the last good status untouched instead of mixing old and new fields.
    EXPECT_EQ(Bytes(brennfield_status_blob(), brennfield_status_blob() + CAMERA_STATUS_BLOB_SIZE), before);
  }
  camera_.Reply("sy", fakecam::RspArg({1}));
  // An answer that carries a refusal gives the refusal code, not the one for a wrong size,
  // although it is short too.
  EXPECT_EQ(Send(8, 11, {}), QV_ERR_NAK);
}

}  // namespace
