// The camera operations against the relay and a camera played by the test:
// a camera answers each (group, action) by rule, and the requests that reach
// it are checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qvErrno.h"
#include "qvLog.h"
#include "qvc_broadcast.h"
#include "qvc_commands.h"
#include "qvc_fwupdate.h"
#include "qvc_multishot.h"
#include "qvc_photo.h"
#include "qvc_setup.h"
#include "qvc_storage.h"
#include "qvc_video.h"
#include "qvtest/bytes.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qvtest::Concat;
using qvtest::Text;

constexpr const char* kReplyMailbox = "/to_qvtest";

// A camera that answers by (group, action); requests without a rule are
// acknowledged without payload. A rule may also change the rules (the
// camera's state).
class RuleCamera {
 public:
  using Rule = std::function<fakecam::Answer(const fakecam::Request&, RuleCamera&)>;

  void Answer(int group, int action, fakecam::Answer answer) {
    On(group, action, [answer](const fakecam::Request&, RuleCamera&) { return answer; });
  }
  void On(int group, int action, Rule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[{group, action}] = std::move(rule);
  }
  fakecam::Answer Respond(const fakecam::Request& request) {
    Rule rule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = rules_.find({request.group, request.action});
      if (found == rules_.end()) {
        return fakecam::Talvik();
      }
      rule = found->second;
    }
    return rule(request, *this);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<int, int>, Rule> rules_;
};

// (group, action, payload) of a remote-API request.
using Sent = fakecam::ApiCall;

class CameraOpsTest : public testing::Test {
 protected:
  void SetUp() override {
    g_logLevel = UTIL_LOG_INFO;
    ASSERT_TRUE(relay_.ok());
    relay_.SetResponder([this](const fakecam::Request& request) { return camera_.Respond(request); });
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    qvc_select_protocol_adapter(19);
  }
  void TearDown() override { qvc_close_context(&context_); }

  std::vector<Sent> SentSince(size_t from = 0) {
    std::vector<Sent> sent;
    std::vector<fakecam::Request> requests = relay_.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].command, "YY");
      EXPECT_EQ(requests[i].dst, "/to_camera");
      sent.push_back({requests[i].group, requests[i].action, requests[i].payload});
    }
    return sent;
  }
  size_t Count() { return relay_.Requests().size(); }

  // The camera outlives the relay whose thread answers through it.
  RuleCamera camera_;
  fakecam::FakeCameraRelay relay_;
  qvc_msg_q_context_t context_;
};

TEST_F(CameraOpsTest, ModeSetThenReadBack) {
  // The camera keeps the mode and sub mode it was given.
  uint8_t mode = 0;
  uint8_t subMode = 0;
  camera_.On(1, 5, [&](const fakecam::Request& r, RuleCamera&) {
    mode = r.payload.at(0);
    subMode = r.payload.at(1);
    return fakecam::Talvik();
  });
  camera_.On(1, 1, [&](const fakecam::Request& r, RuleCamera&) {
    mode = r.payload.at(0);
    subMode = 0;
    return fakecam::Talvik();
  });
  camera_.On(1, 4, [&](const fakecam::Request&, RuleCamera&) { return fakecam::Talvik({mode, subMode}); });

  ASSERT_EQ(qvc_app_set_mode_sub_mode(&context_, 2, 1), 0);
  uint8_t readMode = 0xFF;
  uint8_t readSub = 0xFF;
  ASSERT_EQ(qvc_app_get_mode_sub_mode(&context_, &readMode, &readSub), 0);
  EXPECT_EQ(readMode, 2);
  EXPECT_EQ(readSub, 1);

  ASSERT_EQ(qvc_app_set_mode(&context_, 1), 0);
  ASSERT_EQ(qvc_app_get_mode_sub_mode(&context_, &readMode, &readSub), 0);
  EXPECT_EQ(readMode, 1);
  EXPECT_EQ(readSub, 0);
  EXPECT_EQ(SentSince(), (std::vector<Sent>{{1, 5, {2, 1}}, {1, 4, {}}, {1, 1, {1}}, {1, 4, {}}}));

  // The camera judges the modes: each goes as its low byte.
  size_t from = Count();
  EXPECT_EQ(qvc_app_set_mode(&context_, 200), 0);
  EXPECT_EQ(qvc_app_set_mode(&context_, 256), 0);
  EXPECT_EQ(qvc_app_set_mode_sub_mode(&context_, 0, -1), 0);
  EXPECT_EQ(qvc_app_set_mode_sub_mode(&context_, 130, 255), 0);
  EXPECT_EQ(SentSince(from),
            (std::vector<Sent>{{1, 1, {200}}, {1, 1, {0}}, {1, 5, {0, 0xFF}}, {1, 5, {130, 255}}}));

  // A mode reply shorter than two bytes.
  camera_.Answer(1, 4, fakecam::Talvik({2}));
  const size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(qvc_app_get_mode_sub_mode(&context_, &readMode, &readSub), QV_ERR_INVALID_PARAM);
  EXPECT_TRUE(qvtest::WaitForSyslog("rsp_size exp/act, 2,1", mark));
}

TEST_F(CameraOpsTest, ShutterFollowsTheModeTable) {
  struct Case {
    int mode;
    int subMode;
    uint8_t on;
    int result;
    std::vector<Sent> after;  // requests after the mode query
  };
  const Case cases[] = {
      {0, 3, 1, 0, {{2, 27, {}}}},         {0, 3, 0, 0, {{2, 28, {}}}},
      {0, 0, 1, 0, {{2, 27, {}}}},         {1, 0, 1, 0, {{3, 23, {}}}},
      {1, 2, 0, 0, {{3, 24, {}}}},         {1, 1, 1, 0, {{8, 18, {1, 3}}}},
      {1, 1, 0, 0, {{8, 18, {1, 3}}}},     {2, 2, 0, 0, {{4, 28, {}}}},
      {2, 1, 1, 0, {{4, 27, {}}}},         {2, 3, 1, QV_ERR_INVALID_PARAM, {}},
      {4, 0, 1, QV_ERR_INVALID_PARAM, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sub " << c.subMode << " on " << int(c.on));
    camera_.Answer(1, 4, fakecam::Talvik({static_cast<uint8_t>(c.mode), static_cast<uint8_t>(c.subMode)}));
    const size_t from = Count();
    EXPECT_EQ(qvc_shutter(&context_, c.on), c.result);
    std::vector<Sent> expected = {{1, 4, {}}};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(SentSince(from), expected);
  }
  // A camera that refuses the shutter request.
  camera_.Answer(1, 4, fakecam::Talvik({0, 0}));
  camera_.Answer(2, 27, fakecam::Talvik({}, 0, -5));
  EXPECT_EQ(qvc_shutter(&context_, 1), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(context_.rtos_error, -5);
}

// A camera in video sub mode `subMode` and video format `format`.
void VideoCamera(RuleCamera& camera, uint8_t subMode, uint8_t format) {
  Bytes subModeReply(29, 0);
  subModeReply[1] = subMode;
  camera.Answer(2, 29, fakecam::Talvik(subModeReply));
  camera.Answer(7, 18, fakecam::Talvik({format}));
}

TEST_F(CameraOpsTest, ResolutionChangeTakesTheCamerasFrameRateAndFieldOfView) {
  struct Case {
    const char* name;
    uint8_t subMode;
    Bytes capabilities;  // {fps, fov...}
    int res, fps, fov;
    uint8_t filter;
    Bytes set;  // {res, fps, fov}
  };
  const Case cases[] = {
      {"fov not offered: the first offered", 1, {8, 0, 1, 2}, 12, 8, 3, 8, {12, 8, 0}},
      {"fov offered: kept", 2, {7, 0, 3}, 12, 9, 3, 1, {12, 7, 3}},
      {"frame rate only", 0, {9}, 12, 8, 3, 0, {12, 9, 3}},
      {"unknown sub mode", 5, {8, 2}, 11, 8, 2, 0, {11, 8, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCamera(camera_, c.subMode, 1);
    camera_.Answer(2, 36, fakecam::Talvik(c.capabilities));
    const size_t from = Count();
    EXPECT_EQ(qvc_video_set_res_fps_fov(&context_, c.res, c.fps, c.fov), 0);
    const std::vector<Sent> expected = {
        {7, 18, {}},
        {2, 29, {}},
        {2, 36, {c.filter, 1, static_cast<uint8_t>(c.res), static_cast<uint8_t>(c.fps)}},
        {2, 3, c.set}};
    EXPECT_EQ(SentSince(from), expected);
  }

  // A resolution the camera cannot take is not sent.
  camera_.Answer(2, 36, fakecam::Talvik({8, 0}));
  size_t from = Count();
  EXPECT_EQ(qvc_video_set_res_fps_fov(&context_, 20, 8, 0), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from).size(), 3u);
  // An empty capability answer.
  camera_.Answer(2, 36, fakecam::Talvik({}));
  from = Count();
  EXPECT_EQ(qvc_video_set_res_fps_fov(&context_, 12, 8, 0), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from).size(), 3u);
  // Without a current sub mode the filter is 0 and the change goes on.
  camera_.Answer(2, 29, fakecam::Talvik({0, 1}));
  camera_.Answer(2, 36, fakecam::Talvik({8, 0}));
  from = Count();
  EXPECT_EQ(qvc_video_set_res_fps_fov(&context_, 12, 8, 0), 0);
  EXPECT_EQ(SentSince(from).at(2), (Sent{2, 36, {0, 1, 12, 8}}));

  // One value changed: the others are read first.
  VideoCamera(camera_, 0, 0);
  camera_.Answer(2, 2, fakecam::Talvik({9, 8, 1}));
  camera_.Answer(2, 36, fakecam::Talvik({5, 1, 2}));
  from = Count();
  EXPECT_EQ(qvc_video_set_fps(&context_, 5), 0);
  std::vector<Sent> sent = SentSince(from);
  EXPECT_EQ(sent.front(), (Sent{2, 2, {}}));
  EXPECT_EQ(sent.back(), (Sent{2, 3, {9, 5, 1}}));
}

TEST_F(CameraOpsTest, ResetToValidChoosesAnOfferedResolution) {
  struct Case {
    const char* name;
    Bytes offered;
    uint8_t chosen;
  };
  const Case cases[] = {
      {"current offered", {13, 12, 9, 7}, 9},
      {"smallest below the current", {13, 12, 10, 7}, 7},
      {"none below: the first", {13, 12, 10}, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoCamera(camera_, 0, 0);
    camera_.Answer(2, 2, fakecam::Talvik({9, 8, 3}));
    camera_.Answer(2, 34, fakecam::Talvik(c.offered));
    camera_.Answer(2, 36, fakecam::Talvik({8}));
    const size_t from = Count();
    EXPECT_EQ(qvc_video_reset_to_valid_res_fps_fov(&context_), 0);
    std::vector<Sent> sent = SentSince(from);
    EXPECT_EQ(sent.at(2), (Sent{2, 34, {0}}));
    EXPECT_EQ(sent.back(), (Sent{2, 3, {c.chosen, 8, 3}}));
  }
  uint8_t list[QVC_RES_LIST_MAX] = {};
  int count = -1;
  // Twenty resolutions fill the list; more are refused, not cut.
  camera_.Answer(2, 34, fakecam::Talvik(Bytes(20, 4)));
  EXPECT_EQ(qvc_get_res_list(&context_, list, &count), 0);
  EXPECT_EQ(count, 20);
  camera_.Answer(2, 34, fakecam::Talvik(Bytes(21, 5)));
  EXPECT_EQ(qvc_get_res_list(&context_, list, &count), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(list[19], 4);
  camera_.Answer(2, 34, fakecam::Talvik({}));
  EXPECT_EQ(qvc_get_res_list(&context_, list, &count), QV_ERR_INVALID_PARAM);
  camera_.Answer(2, 34, fakecam::Talvik(Bytes(21, 5)));
  EXPECT_EQ(qvc_video_reset_to_valid_res_fps_fov(&context_), QV_ERR_INVALID_PARAM);
}

TEST_F(CameraOpsTest, ResFpsFovLimitsAreUpperOnly) {
  // Values at their limit or above are refused; below it each goes as its
  // low byte, a negative one too.
  const size_t from = Count();
  EXPECT_EQ(qvc_video_set_res_fps_fov_camera(&context_, 20, 0, 0), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_video_set_res_fps_fov_camera(&context_, 0, 14, 0), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_video_set_res_fps_fov_camera(&context_, 0, 0, 5), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from).size(), 0u);
  EXPECT_EQ(qvc_video_set_res_fps_fov_camera(&context_, 19, 13, 4), 0);
  EXPECT_EQ(qvc_video_set_res_fps_fov_camera(&context_, -1, -2, -128), 0);
  EXPECT_EQ(SentSince(from), (std::vector<Sent>{{2, 3, {19, 13, 4}}, {2, 3, {0xFF, 0xFE, 0x80}}}));
}

TEST_F(CameraOpsTest, ShutterValidityByFrameRate) {
  struct Case {
    const char* name;
    int settingsLength;
    int8_t fps;
    int8_t shutter;
    int result;
    bool valid;
  };
  const Case cases[] = {
      {"allowed", 186, 2, 21, 0, true},
      {"not allowed", 186, 2, 22, 0, false},
      {"auto in a short row", 186, 2, 0, 0, true},
      {"auto in a full row", 186, 0, 0, 0, false},
      {"last row", 186, 12, 1, 0, true},
      {"frame rate beyond the table", 186, 13, 9, 0, true},
      {"unknown frame rate", 186, -1, 9, 0, true},
      {"just long enough", 49, 5, 22, 0, true},
      // The check answers 0 whatever it could read: the setting it follows
      // was made, and the shutter is then left as it is.
      {"settings too short", 48, 5, 22, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes settings(static_cast<size_t>(c.settingsLength), 0);
    settings[QVC_SETTINGS_VIDEO_RES] = 12;
    settings[QVC_SETTINGS_VIDEO_FPS] = static_cast<uint8_t>(c.fps);
    if (c.settingsLength > QVC_SETTINGS_VIDEO_SHUTTER) {
      settings[QVC_SETTINGS_VIDEO_SHUTTER] = static_cast<uint8_t>(c.shutter);
    }
    camera_.Answer(7, 30, fakecam::Talvik(settings));
    bool valid = !c.valid;
    EXPECT_EQ(qvc_video_validate_shutter(&context_, &valid), c.result);
    EXPECT_EQ(valid, c.valid);
  }
  Bytes settings(186, 0);
  settings[34] = 12;
  settings[35] = 0xFF;
  settings[48] = 3;
  camera_.Answer(7, 30, fakecam::Talvik(settings));
  int8_t res = 0, fps = 0, shutter = 0;
  EXPECT_EQ(qvc_video_get_current_res_fps_shutter(&context_, &res, &fps, &shutter), 0);
  EXPECT_EQ(res, 12);
  EXPECT_EQ(fps, -1);
  EXPECT_EQ(shutter, 3);
  camera_.Answer(7, 30, fakecam::NakOff());
  EXPECT_EQ(qvc_video_get_current_res_fps_shutter(&context_, &res, &fps, &shutter), QV_ERR_NAK_OFF);
  EXPECT_EQ(res, -1);
}

TEST_F(CameraOpsTest, WhiteBalanceFollowsAFixedExposure) {
  struct Case {
    const char* name;
    int (*fit)(qvc_msg_q_context_t*, int);
    int group, get, set;
    int exposure;
    fakecam::Answer whiteBalance;
    bool sets;
  };
  const Case cases[] = {
      {"photo auto exposure, wb 14", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 0,
       fakecam::Talvik({14}), false},
      {"photo fixed exposure, wb auto", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5,
       fakecam::Talvik({0}), true},
      {"photo fixed exposure, wb 3", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5, fakecam::Talvik({3}),
       false},
      {"photo fixed exposure, wb 14 counts as auto", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5,
       fakecam::Talvik({14}), true},
      {"four bytes, little-endian", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5,
       fakecam::Talvik({7, 0, 0, 0}), false},
      {"five bytes count as auto", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5,
       fakecam::Talvik({3, 0, 0, 0, 0}), true},
      {"read refused counts as auto", qvc_photo_set_white_balance_best_fit, 3, 12, 13, 5,
       fakecam::Talvik({}, 1), true},
      {"multi-shot fixed exposure, wb auto", qvc_multishot_set_white_balance_best_fit, 4, 16, 17, 2,
       fakecam::Talvik({0}), true},
      {"multi-shot auto exposure", qvc_multishot_set_white_balance_best_fit, 4, 16, 17, 0,
       fakecam::Talvik({0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_.Answer(c.group, c.get, c.whiteBalance);
    const size_t from = Count();
    EXPECT_EQ(c.fit(&context_, c.exposure), 0);
    std::vector<Sent> expected = {{c.group, c.get, {}}};
    if (c.sets) {
      expected.push_back({c.group, c.set, {2}});
    }
    EXPECT_EQ(SentSince(from), expected);
  }
}

TEST_F(CameraOpsTest, NightLapseRateFitsTheExposure) {
  struct Case {
    const char* name;
    uint8_t rate;
    int exposureIndex;
    bool sets;
  };
  const Case cases[] = {
      {"20 s with 30 s exposure", 2, 6, true},   {"20 s with 10 s exposure", 2, 3, false},
      {"10 s with 10 s exposure", 0, 3, true},   {"continuous stays continuous", 9, 0, true},
      {"unknown rate left alone", 12, 6, false}, {"unknown exposure left alone", 2, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_.Answer(4, 8, fakecam::Talvik({c.rate}));
    const size_t from = Count();
    EXPECT_EQ(qvc_multishot_nightlapse_rate_best_fit(&context_, c.exposureIndex), 0);
    std::vector<Sent> sent = SentSince(from);
    if (c.exposureIndex > 6) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    std::vector<Sent> expected = {{4, 8, {}}};
    if (c.sets) {
      expected.push_back({4, 9, {9}});
    }
    EXPECT_EQ(sent, expected);
  }
  EXPECT_EQ(qvc_multishot_nightlapse_rate_set(&context_, 12), QV_ERR_INVALID_PARAM);
  const size_t from = Count();
  EXPECT_EQ(qvc_multishot_nightlapse_rate_set(&context_, 11), 0);
  EXPECT_EQ(qvc_multishot_nightlapse_rate_set(&context_, -1), 0);  // its low byte
  EXPECT_EQ(SentSince(from), (std::vector<Sent>{{4, 9, {11}}, {4, 9, {0xFF}}}));
}

TEST_F(CameraOpsTest, ResetsAndPreviewStream) {
  const size_t from = Count();
  EXPECT_EQ(qvc_video_arvolt_reset(&context_), 0);
  EXPECT_EQ(qvc_photo_arvolt_reset(&context_), 0);
  EXPECT_EQ(qvc_multishot_arvolt_reset(&context_), 0);
  EXPECT_EQ(qvc_stream_set_gop_size(&context_, 0x130), 0);
  EXPECT_EQ(qvc_stream_set_idr_interval(&context_, 2), 0);
  EXPECT_EQ(qvc_stream_set_bit_rate(&context_, 700000), 0);
  EXPECT_EQ(SentSince(from),
            (std::vector<Sent>{
                {2, 26, {}}, {3, 22, {}}, {4, 26, {}}, {10, 3, {0x30}}, {10, 5, {2}}, {10, 7, {0x60}}}));
}

TEST_F(CameraOpsTest, DeleteAndTagNameTheFileUnderDcim) {
  size_t from = Count();
  EXPECT_EQ(qvc_storage_delete_file(&context_, "/100MEDIA/VID0001.MP4", 21), 0);
  // The whole message: the path with backslashes behind the byte 1, ended by 0.
  const Bytes request = Concat({{0, 9, 14, 0, 27, 1}, Text("DCIM\\100MEDIA\\VID0001.MP4"), {0}});
  EXPECT_EQ(relay_.Requests().back().bytes,
            fakecam::RequestBytes(4, "YY", request, kReplyMailbox, "/to_camera"));

  EXPECT_EQ(qvc_storage_delete_group(&context_, "\\100ZELKO\\ZELK0042.MP4", 22), 0);
  EXPECT_EQ(qvc_storage_tag_file(&context_, "100ZELKO/ZELK0001.JPG", 21, 0x01020304, 1), 0);
  EXPECT_EQ(qvc_storage_delete_last(&context_), 0);
  EXPECT_EQ(qvc_storage_delete_all(&context_), 0);
  EXPECT_EQ(SentSince(from),
            (std::vector<Sent>{{9, 14, Concat({{1}, Text("DCIM\\100MEDIA\\VID0001.MP4"), {0}})},
                               {9, 15, Concat({Text("DCIM\\100ZELKO\\ZELK0042.MP4"), {0}})},
                               {9, 18, Concat({{1, 1, 2, 3, 4}, Text("DCIM\\100ZELKO\\ZELK0001.JPG"), {0}})},
                               {9, 9, {}},
                               {9, 10, {}}}));

  // Names from outside that are not media of the card never reach the camera.
  const char* refused[] = {"../etc/passwd",
                           "/100MEDIA/../VID0001.MP4",
                           "100MEDIA/VID0001.MP4/..",
                           "C:\\100MEDIA\\VID0001.MP4",
                           "100MEDIA//VID0001.MP4",
                           "..\\..\\100MEDIA\\VID0001.MP4",
                           ""};
  from = Count();
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    const size_t mark = qvtest::SyslogMark();
    EXPECT_EQ(qvc_storage_delete_file(&context_, name, std::strlen(name)), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(qvc_storage_delete_group(&context_, name, std::strlen(name)), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(qvc_storage_tag_file(&context_, name, std::strlen(name), 0, 1), QV_ERR_INVALID_PARAM);
    EXPECT_TRUE(qvtest::WaitForSyslog("Invalid filename specified", mark));
  }
  // The refused name is the phone's text: on the line of the refusal,
  // escaped, it starts no line of its own.
  const size_t mark = qvtest::SyslogMark();
  const std::string forged = "100MEDIA/../VID0001.MP4\nMkName\r\x1b[2J";
  EXPECT_EQ(qvc_storage_delete_file(&context_, forged.data(), forged.size()), QV_ERR_INVALID_PARAM);
  EXPECT_TRUE(qvtest::WaitForSyslog(
      "Invalid filename specified [100MEDIA/../VID0001.MP4\\x0aMkName\\x0d\\x1b[2J]", mark));
  const std::string log = qvtest::Syslog().substr(mark);
  EXPECT_EQ(log.find("\nMkName"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(qvc_storage_delete_file(&context_, nullptr, 0), QV_ERR_INVALID_PARAM);
  std::string longName = "100MEDIA/VID0001.MP4";
  longName.resize(256, '\0');
  EXPECT_EQ(qvc_storage_delete_file(&context_, longName.data(), 256), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_storage_delete_file(&context_, longName.data(), 255), 0);
  EXPECT_EQ(SentSince(from).size(), 1u);

  // The camera's refusal to delete.
  camera_.Answer(9, 14, fakecam::Talvik({}, 0, -3));
  EXPECT_EQ(qvc_storage_delete_file(&context_, "100MEDIA/VID0001.MP4", 20), QV_ERR);
  EXPECT_EQ(context_.rtos_error, -3);
}

TEST_F(CameraOpsTest, LoopingNeedsRoomOnTheCard) {
  auto seconds = [](uint32_t s) {
    return fakecam::Talvik({static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16),
                            static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)});
  };
  struct Case {
    const char* name;
    int looping;
    fakecam::Answer remaining;
    int result;
  };
  const Case cases[] = {
      {"65 min wanted, 64 left", 3, seconds(3899), QV_ERR},
      {"65 min wanted, 65 left", 3, seconds(3900), 0},
      {"20 min wanted, 20 left", 0, seconds(1200), 0},
      {"20 min wanted, 19 left", 0, seconds(1199), QV_ERR},
      {"6 min wanted", 1, seconds(360), 0},
      {"25 min wanted", 2, seconds(1499), QV_ERR},
      {"125 min wanted", 4, seconds(7500), 0},
      {"big card", 4, seconds(0xFFFFFFFF), 0},
      {"unknown looping value", 5, seconds(0xFFFFFFFF), QV_ERR},
      {"short answer", 0, fakecam::Talvik({0, 0, 0x10}), QV_ERR_INVALID_PARAM},
      {"camera off", 0, fakecam::NakOff(), QV_ERR_NAK_OFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    camera_.Answer(9, 2, c.remaining);
    const size_t from = Count();
    EXPECT_EQ(qvc_storage_looping_sd_check(&context_, c.looping), c.result);
    EXPECT_EQ(SentSince(from), (std::vector<Sent>{{9, 2, {}}}));
  }
}

TEST_F(CameraOpsTest, FirmwareUpdateHandshake) {
  csidouble::Reset();
  EXPECT_EQ(qvc_fwupdate_download_start(&context_), 0);
  EXPECT_EQ(csidouble::Get(42), std::string(1, '\x06'));
  EXPECT_EQ(qvc_fwupdate_download_cancel(&context_), 0);
  EXPECT_EQ(csidouble::Get(42), std::string(1, '\0'));
  csidouble::FailSet(42, -5);
  const size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(qvc_fwupdate_download_start(&context_), QV_ERR);
  EXPECT_TRUE(qvtest::WaitForSyslog("error during csi_set ota_state 6", mark));
  csidouble::FailSet(42, 0);
  EXPECT_EQ(Count(), 0u);

  EXPECT_EQ(qvc_fwupdate_download_done(&context_, true), 0);
  EXPECT_EQ(qvc_fwupdate_download_done(&context_, false), 0);
  EXPECT_EQ(qvc_fwupdate_flashing_start(&context_), 0);
  EXPECT_EQ(SentSince(), (std::vector<Sent>{{11, 3, {1}}, {11, 3, {0}}, {11, 0, {}}}));
}

TEST_F(CameraOpsTest, LiveStreamSettersAndGetters) {
  size_t from = Count();
  EXPECT_EQ(qvc_broadcast_set_viewers_count(&context_, 300), 0);
  EXPECT_EQ(qvc_broadcast_set_bit_rate(&context_, 700000), 0);
  EXPECT_EQ(qvc_broadcast_set_res_fps_fov(&context_, 1, 2, 3), 0);
  EXPECT_EQ(qvc_broadcast_set_record_res_fps_fov(&context_, 4, 5, 6), 0);
  EXPECT_EQ(qvc_broadcast_set_stop(&context_), 0);
  EXPECT_EQ(qvc_broadcast_set_start(&context_, 1), 0);
  EXPECT_EQ(qvc_broadcast_set_window_size(&context_, 9), 0);
  EXPECT_EQ(qvc_broadcast_set_window_size(&context_, 10), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(qvc_broadcast_set_window_size(&context_, -1), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(SentSince(from), (std::vector<Sent>{{5, 13, {0x00, 0x00, 0x01, 0x2C}},
                                                {5, 21, {0x00, 0x0A, 0xAE, 0x60}},
                                                {5, 3, {1, 2, 3}},
                                                {5, 5, {4, 5, 6}},
                                                {5, 7, {}},
                                                {5, 6, {1}},
                                                {5, 23, {9}}}));

  camera_.Answer(5, 20, fakecam::Talvik({0x00, 0x0A, 0xAE, 0x60}));
  uint32_t bitRate = 0;
  EXPECT_EQ(qvc_broadcast_get_bit_rate(&context_, &bitRate), 0);
  EXPECT_EQ(bitRate, 700000u);
  camera_.Answer(5, 12, fakecam::Talvik({0x01, 0x2C}));
  uint32_t viewers = 7;
  EXPECT_EQ(qvc_broadcast_get_viewers_count(&context_, &viewers), QV_ERR_INVALID_PARAM);
  EXPECT_EQ(viewers, 7u);
  camera_.Answer(5, 2, fakecam::Talvik({7, 8, 9}));
  uint8_t res = 0, fps = 0, fov = 0;
  EXPECT_EQ(qvc_broadcast_get_res_fps_fov(&context_, &res, &fps, &fov), 0);
  EXPECT_EQ(Bytes({res, fps, fov}), (Bytes{7, 8, 9}));
  camera_.Answer(5, 22, fakecam::Talvik({12}));
  uint8_t window = 0;
  EXPECT_EQ(qvc_broadcast_get_window_size(&context_, &window), 0);
  EXPECT_EQ(window, 12);
  EXPECT_EQ(qvc_broadcast_get_privacy(&context_, nullptr), QV_ERR_INVALID_PARAM);

  // Records take their size from the reply, never more.
  Bytes settingsReply(25);
  for (size_t i = 0; i < settingsReply.size(); ++i) {
    settingsReply[i] = static_cast<uint8_t>(i + 1);
  }
  camera_.Answer(5, 25, fakecam::Talvik(settingsReply));
  qvc_broadcast_settings settings[2];
  std::memset(settings, 0xEE, sizeof settings);
  EXPECT_EQ(qvc_broadcast_get_settings(&context_, &settings[0]), 0);
  EXPECT_EQ(Bytes(settings[0].bytes, settings[0].bytes + 21),
            Bytes(settingsReply.begin(), settingsReply.begin() + 21));
  EXPECT_EQ(settings[1].bytes[0], 0xEE);
  camera_.Answer(5, 26, fakecam::Talvik(Bytes(10, 1)));
  qvc_broadcast_status status;
  EXPECT_EQ(qvc_broadcast_get_status(&context_, &status), QV_ERR_INVALID_PARAM);
  camera_.Answer(5, 26, fakecam::Talvik(Bytes(11, 1)));
  EXPECT_EQ(qvc_broadcast_get_status(&context_, &status), 0);
}

}  // namespace
