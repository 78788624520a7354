// The remote-API road end to end: the camera control library in this
// program (its host) -> "/to_qvnet" -> the network manager's camera relay
// -> "/to_camera" of the simulated real-time side -> the answer back through
// the relay into the host's reply mailbox. World: see remote_api_world.h.
// The checks read what camsim received and sent, its state through "get",
// and what the library hands out.
#include <mqueue.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "csi.h"
#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvc_commands.h"
#include "qvc_commands_talvik.h"
#include "qvc_setup.h"
#include "qvc_state.h"
#include "qvc_storage.h"
#include "qvc_video.h"
#include "qvtest/mailbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kCmd = 0x41;
constexpr uint8_t kArg = 0x42;
constexpr uint8_t kDst = 0x43;
constexpr uint8_t kSrc = 0x44;
constexpr uint8_t kRsp = 0x45;
constexpr uint8_t kAnalytics = 0x57;

// Remote-API requests of every message camsim received on "/to_camera".
std::vector<std::string> requestsSince(World& w, size_t mark) {
  std::vector<std::string> args;
  for (const std::string& m : w.Received(QVMBOXtoCAMERA, mark)) {
    args.push_back(Hex(ElementOf(m, kArg)));
  }
  return args;
}

Bytes withZero(const std::string& text) {
  Bytes b = Text(text);
  b.push_back(0);
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using RemoteApiRoad = RemoteApiTest;

TEST_F(RemoteApiRoad, SetterReachesTheCameraAsYyWithTheAnalyticsElement) {
  size_t mark = world().Mark();
  ASSERT_EQ(qvc_video_set_res_fps_fov_camera(context(), 9, 5, 1), QV_OK);
  std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "003c0004"                        // 60 bytes, category 4
            "000002415959"                    // TLV_CMD "YY"
            "000008420002030003090501"        // TLV_CMDARG (2, 3), 3 bytes {res 9, fps 5, fov 1}
            "00000b442f746f5f6532655f617069"  // TLV_SRC "/to_e2e_api"
            "00000a432f746f5f63616d657261"    // TLV_DST "/to_camera"
            "00000157ff"                      // TLV_ANALYTICS_SOURCE: none given (key 92's default)
            "000000ee");                      // end
}

TEST_F(RemoteApiRoad, GetterReachesTheCameraAndItsAnswerComesBackUnchanged) {
  ASSERT_TRUE(world().Script("mode 1 2"));
  size_t mark = world().Mark();
  uint8_t mode = 0xff;
  uint8_t sub = 0xff;
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(sub, 2);
  std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0],
            "00390004"                        // 57 bytes, category 4
            "000002415959"                    // TLV_CMD "YY"
            "000005420001040000"              // TLV_CMDARG (1, 4), no payload
            "00000b442f746f5f6532655f617069"  // TLV_SRC "/to_e2e_api"
            "00000a432f746f5f63616d657261"    // TLV_DST "/to_camera"
            "00000157ff"                      // TLV_ANALYTICS_SOURCE
            "000000ee");
  // The relay passes the camera's answer on byte for byte.
  std::vector<std::string> answers = world().Sent(QVMBOXtoQVNET, mark);
  ASSERT_EQ(answers.size(), 1u);
  const qvmsg_iobuf& io = context()->iobuf;
  EXPECT_EQ(Hex(io.buf, io.len), answers[0]);
  EXPECT_EQ(answers[0], Hex(Message(5, {{kCmd, Text("YY")},
                                        {kArg, Api(1, 4)},
                                        {kDst, Text(kReplyMbox)},
                                        {kSrc, Text(QVMBOXtoCAMERA)},
                                        {kAnalytics, {0xff}},
                                        {kRsp, {0, 1, 4, 0, 0, 0x00, 0x02, 1, 2}}})));
}

TEST_F(RemoteApiRoad, SettingsBlobAfterASetterHoldsTheNewValues) {
  ASSERT_EQ(qvc_video_set_res_fps_fov_camera(context(), 10, 6, 2), QV_OK);
  const uint8_t* blob = nullptr;
  int len = 0;
  ASSERT_EQ(qvc_send_remote_api_for_response(context(), REMOTE_GROUP_SETUP, REMOTE_SETUP_ALL_SETTINGS_GET,
                                             &blob, &len),
            QV_OK);
  ASSERT_EQ(len, 186);
  EXPECT_EQ(blob[QVC_SETTINGS_VIDEO_RES], 10);
  EXPECT_EQ(blob[QVC_SETTINGS_VIDEO_FPS], 6);
  EXPECT_EQ(blob[QVC_SETTINGS_VIDEO_FPS + 1], 2);  // field of view

  ASSERT_TRUE(world().Script("setting 73 7"));  // the camera's own exposure-time change
  int8_t res = -1;
  int8_t fps = -1;
  int8_t shutter = -1;
  ASSERT_EQ(qvc_video_get_current_res_fps_shutter(context(), &res, &fps, &shutter), QV_OK);
  EXPECT_EQ(res, 10);
  EXPECT_EQ(fps, 6);
  EXPECT_EQ(shutter, 7);
}

// The access point's state belongs to the network manager: the relay writes
// it over byte 332 of the camera's status blob (status bit 58, clear while
// no access point is reported on).
TEST_F(RemoteApiRoad, StatusAnswerCarriesTheNetworkManagersAccessPointState) {
  ASSERT_TRUE(world().Script("status 69 1; poke status 331 hex:5a; poke status 333 hex:a5"));
  size_t mark = world().Mark();
  const uint8_t* blob = nullptr;
  int len = 0;
  ASSERT_EQ(
      qvc_send_remote_api_for_response(context(), REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_STATUS_GET, &blob, &len),
      QV_OK);
  ASSERT_EQ(len, 353);
  EXPECT_EQ(blob[331], 0x5a);
  EXPECT_EQ(blob[332], 0);
  EXPECT_EQ(blob[333], 0xa5);
  std::vector<std::string> answers = world().Sent(QVMBOXtoQVNET, mark);
  ASSERT_EQ(answers.size(), 1u);
  Bytes sent = ElementOf(answers[0], kRsp);
  ASSERT_EQ(sent.size(), 7u + 353u);
  EXPECT_EQ(sent[7 + 332], 1);  // what the camera said
}

TEST_F(RemoteApiRoad, CameraFaultsGiveTheirResults) {
  struct Case {
    const char* fault;
    int result;
    int camera_error;
    int handed_out;  // bytes handed out, -1 when not checked
  };
  const Case cases[] = {
      {"nak", QV_ERR_NAK, 1, -1},
      {"error -2", QV_ERR, -2, -1},
      {"off", QV_ERR_NAK_OFF, 0, 1},  // the sleeping camera's one byte 2, as the relay would answer
      {"short 5", QV_ERR_INVALID_PARAM, 0, -1},
      {"short 8", QV_OK, 0, 1},  // one payload byte of the two declared
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(world().Script(std::string("fault 1,4 ") + c.fault + " count 1"));
    const uint8_t* reply = nullptr;
    int len = -1;
    EXPECT_EQ(qvc_send_remote_api_for_response(context(), REMOTE_GROUP_APP_MODE, REMOTE_APP_MODE_SUB_MODE_GET,
                                               &reply, &len),
              c.result);
    EXPECT_EQ(context()->rtos_error, c.camera_error);
    if (c.handed_out >= 0) {
      EXPECT_EQ(len, c.handed_out);
    }
    // The rule was used up: the next request is answered.
    EXPECT_EQ(qvc_app_get_mode_sub_mode(context(), nullptr, nullptr), QV_OK);
  }
}

// An answer that misses the first two-second receive is taken by the next.
TEST_F(RemoteApiRoad, LateAnswerWithinTheReceivesIsTaken) {
  ASSERT_TRUE(world().Script("mode 2 1; fault 1,4 delay 2300 count 1"));
  uint8_t mode = 0;
  uint8_t sub = 0;
  auto begin = Clock::now();
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  auto took = Clock::now() - begin;
  EXPECT_GE(took, std::chrono::milliseconds(2300));
  EXPECT_LT(took, std::chrono::milliseconds(4000));
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(sub, 1);
}

// Replies left over from earlier requests are thrown away before a request
// is sent, so they are never taken for its answer.
TEST_F(RemoteApiRoad, StaleRepliesAreDrainedBeforeTheRequest) {
  ASSERT_TRUE(world().Script("mode 0 3"));
  Bytes stale = Message(5, {{kCmd, Text("YY")},
                            {kArg, Api(1, 4)},
                            {kDst, Text(kReplyMbox)},
                            {kSrc, Text(QVMBOXtoCAMERA)},
                            {kRsp, {0, 1, 4, 0, 0, 0, 2, 7, 7}}});
  for (int i = 0; i < 2; ++i) {  // the reply mailbox holds two
    ASSERT_TRUE(qvtest::SendTo(kReplyMbox, stale));
  }
  size_t mark = world().Mark();
  uint8_t mode = 0xff;
  uint8_t sub = 0xff;
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(sub, 3);
  EXPECT_EQ(requestsSince(world(), mark), std::vector<std::string>{Hex(Api(1, 4))});
  struct mq_attr attr = {};
  ASSERT_EQ(mq_getattr(context()->rx_q, &attr), 0);
  EXPECT_EQ(attr.mq_curmsgs, 0);
}

TEST_F(RemoteApiRoad, SyIsForwardedUnchangedAndItsAnswerRelayed) {
  size_t mark = world().Mark();
  const uint8_t* reply = nullptr;
  int len = 0;
  ASSERT_EQ(qvc_send_camera_command_via_qvNet(context(), "sy", nullptr, 0, &reply, &len), QV_OK);
  // A camera of the remote-API generation refuses "sy".
  ASSERT_EQ(len, 1);
  EXPECT_EQ(reply[0], 1);
  std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(
      got[0],
      Hex(Message(4,
                  {{kCmd, Text("sy")}, {kArg, {}}, {kSrc, Text(kReplyMbox)}, {kDst, Text(QVMBOXtoCAMERA)}})));
}

// A request that leaves the 16 bytes the relay (the analytics element) and
// the camera (its answer element) add to the 1500 of a message travels the
// whole road; one byte more is refused before it is sent.
TEST_F(RemoteApiRoad, LargestRequestIsRelayedAndAnswered) {
  // 4 header, 6 command, 4 + 5 + payload, 4 + 11 source, 4 + 10 destination, 4 end.
  const int largest = 1484 - 52;
  Bytes payload(static_cast<size_t>(largest) + 1, 0x55);
  size_t mark = world().Mark();
  EXPECT_EQ(qvc_send_remote_api_payload(context(), REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_GROUP,
                                        payload.data(), largest + 1),
            QV_ERR_INVALID_PARAM);
  EXPECT_TRUE(world().Received(QVMBOXtoCAMERA, mark).empty());
  ASSERT_EQ(qvc_send_remote_api_payload(context(), REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_GROUP,
                                        payload.data(), largest),
            QV_OK);
  std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 2u * 1489u);
  EXPECT_EQ(context()->iobuf.len, 1500u);
}

// At debug level 36 with the camera topic the relay traces each command and
// answer, the payload as hex cut to 49 characters; the two polls of the
// control daemon are never traced. A power-off request is noted with its
// requester at the default level.
TEST_F(RemoteApiRoad, RelayTracesCommandsButNotPolls) {
  auto setDebug = [](uint32_t level, uint32_t topics) {
    const uint8_t words[8] = {static_cast<uint8_t>(level >> 24),  static_cast<uint8_t>(level >> 16),
                              static_cast<uint8_t>(level >> 8),   static_cast<uint8_t>(level),
                              static_cast<uint8_t>(topics >> 24), static_cast<uint8_t>(topics >> 16),
                              static_cast<uint8_t>(topics >> 8),  static_cast<uint8_t>(topics)};
    const uint8_t* reply = nullptr;
    int len = 0;
    // The debug-level command is the daemons' own (category 18); the legacy
    // HTTP clients' category 2 refuses it.
    return qvc_reset_context(context()) == QV_OK &&
           qvc_send_qvmsg(context(), CAT_QVNET_CMD, QVMBOXtoQVNET, QVMBOXtoQVNET, "DB", words, sizeof words,
                          &reply, &len) == QV_OK &&
           len == 1 && reply[0] == 0;
  };
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(setDebug(0x285424, 0x30000000));
  ASSERT_EQ(qvc_send_remote_api_for_response(context(), REMOTE_GROUP_SETUP, REMOTE_SETUP_ALL_SETTINGS_GET,
                                             nullptr, nullptr),
            QV_OK);
  ASSERT_EQ(qvc_video_set_res_fps_fov_camera(context(), 9, 5, 1), QV_OK);
  Bytes hundred(100);
  for (size_t i = 0; i < hundred.size(); ++i) {
    hundred[i] = static_cast<uint8_t>(i);
  }
  ASSERT_EQ(qvc_send_remote_api_payload(context(), REMOTE_GROUP_STORAGE, REMOTE_STORAGE_DELETE_GROUP,
                                        hundred.data(), static_cast<int>(hundred.size())),
            QV_OK);
  const uint8_t shutDown = 1;
  ASSERT_EQ(
      qvc_send_remote_api_payload(context(), REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_POWER_OFF, &shutDown, 1),
      QV_OK);
  ASSERT_EQ(qvc_send_camera_command_via_qvNet(context(), "sy", nullptr, 0, nullptr, nullptr), QV_OK);
  bool restored = setDebug(0x285420, 0x30000000);

  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_e2e_api:YY CMD 0,2,3[3] 090501", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_camera :YY RSP 0,2,3[7] 00020300000000", mark));
  const std::string longCmd = "/fr_e2e_api:YY CMD 0,9,15[100] ";
  ASSERT_TRUE(qvtest::WaitForSyslog(longCmd, mark));
  std::string log = qvtest::Syslog().substr(mark);
  size_t at = log.find(longCmd) + longCmd.size();
  // 49 characters: 24 bytes and the first digit of the 25th.
  EXPECT_EQ(log.substr(at, log.find('\n', at) - at), "000102030405060708090a0b0c0d0e0f10111213141516171");
  EXPECT_TRUE(qvtest::WaitForSyslog("/to_e2e_api:YY(APP) requests poweroff :PW%00.", mark));
  EXPECT_TRUE(qvtest::WaitForSyslog("/fr_camera :sy(response) 01", mark));
  log = qvtest::Syslog().substr(mark);
  EXPECT_EQ(log.find("YY CMD 0,7,30"), std::string::npos);
  EXPECT_EQ(log.find("YY RSP 0,7,30"), std::string::npos);
  EXPECT_TRUE(restored);
}

// Everything before it has passed the network manager: a CSI read is a
// round trip through its inbox.
void barrier() {
  uint8_t value[4];
  uint32_t len = 0;
  ASSERT_EQ(csi_get(20, sizeof value, &len, value), 0);
}

// Traffic the library never sends, from a program of the camera that errs:
// the relay answers or drops it, and the road keeps working.
TEST_F(RemoteApiRoad, OddTrafficIsRefusedOrDroppedAndTheRoadKeepsWorking) {
  size_t mark = world().Mark();
  // A "YY" without a whole remote-API header goes to the camera as it
  // came, which answers it.
  const uint8_t partial[] = {0, 1, 4};
  const uint8_t* reply = nullptr;
  int len = 0;
  ASSERT_EQ(qvc_send_camera_command_via_qvNet(context(), "YY", partial, sizeof partial, &reply, &len), QV_OK);
  // The camera's answer, not a one-byte refusal of the relay's. What
  // follows is read from the camera's lines after that answer's.
  EXPECT_GT(len, 1);
  ASSERT_TRUE(qvtest::WaitFor([&] { return world().Sent(QVMBOXtoQVNET, mark).size() == 1; }));
  mark = world().Mark();

  // An analytics element of the requester's own is replaced by the relay's.
  Bytes own = Message(4, {{kCmd, Text("YY")},
                          {kArg, Api(1, 4)},
                          {kSrc, Text("/to_e2e_gone")},
                          {kDst, Text(QVMBOXtoCAMERA)},
                          {kAnalytics, {9}}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, own));
  // Its answer goes to a mailbox that does not exist: lost, logged.
  ASSERT_TRUE(qvtest::WaitFor([&] { return world().Sent(QVMBOXtoQVNET, mark).size() == 1; }));
  std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Hex(Message(4, {{kCmd, Text("YY")},
                                    {kArg, Api(1, 4)},
                                    {kSrc, Text("/to_e2e_gone")},
                                    {kDst, Text(QVMBOXtoCAMERA)},
                                    {kAnalytics, {0xff}}})));

  // A camera answer without its answer element is not passed on.
  Bytes hollow = Message(
      5, {{kCmd, Text("YY")}, {kArg, Api(1, 4)}, {kDst, Text(kReplyMbox)}, {kSrc, Text(QVMBOXtoCAMERA)}});
  ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, hollow));
  barrier();
  struct mq_attr attr = {};
  ASSERT_EQ(mq_getattr(context()->rx_q, &attr), 0);
  EXPECT_EQ(attr.mq_curmsgs, 0);

  ASSERT_TRUE(world().Script("mode 1 1"));
  uint8_t mode = 0;
  uint8_t sub = 0;
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(sub, 1);
}

// The analytics element carries the kind of client that issued the last
// command (CSI key 92; the library's URI handlers write 1 for Wi-Fi
// clients, the Bluetooth side 10, 12 or 13): the network manager follows the
// key through its own change notices ("CN").
TEST_F(RemoteApiRoad, AnalyticsElementFollowsTheClientKind) {
  const uint8_t bluetooth = 12;
  ASSERT_EQ(csi_set(92, &bluetooth, 1), 0);
  size_t mark = world().Mark();
  size_t logMark = qvtest::SyslogMark();
  bool forwarded = qvtest::WaitFor([&] {
    const uint8_t shutDown = 1;
    qvc_send_remote_api_payload(context(), REMOTE_GROUP_SYSTEM, REMOTE_SYSTEM_POWER_OFF, &shutDown, 1);
    std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, mark);
    return !got.empty() && ElementOf(got.back(), kAnalytics) == Bytes{12};
  });
  EXPECT_TRUE(forwarded);
  EXPECT_TRUE(qvtest::WaitForSyslog("/to_e2e_api:YY(BLE) requests poweroff :PW%00.", logMark));
  // A Wi-Fi client next, then none again: the element follows each change.
  for (const uint8_t kind : {uint8_t{1}, uint8_t{0xff}}) {
    SCOPED_TRACE(int(kind));
    ASSERT_EQ(csi_set(92, &kind, 1), 0);
    const size_t from = world().Mark();
    EXPECT_TRUE(qvtest::WaitFor([&] {
      qvc_video_set_res_fps_fov_camera(context(), 9, 5, 1);
      std::vector<std::string> got = world().Received(QVMBOXtoCAMERA, from);
      return !got.empty() && ElementOf(got.back(), kAnalytics) == Bytes{kind};
    }));
  }
}

using CaptureModes = RemoteApiTest;

TEST_F(CaptureModes, AppModeIsSetAndReadBack) {
  ASSERT_EQ(qvc_app_set_mode_sub_mode(context(), 1, 2), QV_OK);
  EXPECT_EQ(world().Get("status 43"), 1);  // the camera's mode
  EXPECT_EQ(world().Get("status 44"), 2);  // and sub mode
  uint8_t mode = 0xff;
  uint8_t sub = 0xff;
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(sub, 2);

  // The mode alone takes the mode's default sub mode.
  ASSERT_TRUE(world().Script("setting 27 1"));
  ASSERT_EQ(qvc_app_set_mode(context(), 2), QV_OK);
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(sub, 1);

  // The camera changes its mode by its own menu.
  ASSERT_TRUE(world().Script("mode 0 3"));
  ASSERT_EQ(qvc_app_get_mode_sub_mode(context(), &mode, &sub), QV_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(sub, 3);
}

// The camera offers fields of view 0-2 for resolution 12: a requested 3 is
// replaced by the first offered, the frame rate by the one it suggests.
TEST_F(CaptureModes, VideoResolutionFollowsTheCamerasCapabilities) {
  ASSERT_TRUE(world().Script("mode 0 0; setting 68 0; setting 2 13; setting 3 5; setting 4 1; setting 57 1"));
  size_t mark = world().Mark();
  ASSERT_EQ(qvc_video_set_res_fps_fov(context(), 12, 8, 3), QV_OK);
  EXPECT_EQ(requestsSince(world(), mark), (std::vector<std::string>{
                                              Hex(Api(7, 18)),                 // video format
                                              Hex(Api(2, 29)),                 // current sub mode
                                              Hex(Api(2, 36, {0, 1, 12, 8})),  // filter, format, res, fps
                                              Hex(Api(2, 3, {12, 8, 0})),
                                          }));
  uint8_t res = 0;
  uint8_t fps = 0;
  uint8_t fov = 0xff;
  ASSERT_EQ(qvc_video_get_res_fps_fov(context(), &res, &fps, &fov), QV_OK);
  EXPECT_EQ(res, 12);
  EXPECT_EQ(fps, 8);
  EXPECT_EQ(fov, 0);
}

// Time-lapse video (sub mode 1) offers resolutions 12 and 9: a current 11
// becomes 9.
TEST_F(CaptureModes, ResolutionIsMadeValidAfterAModeChange) {
  ASSERT_TRUE(world().Script("mode 0 1; setting 68 1; setting 2 11; setting 3 8; setting 4 0"));
  size_t mark = world().Mark();
  ASSERT_EQ(qvc_video_reset_to_valid_res_fps_fov(context()), QV_OK);
  std::vector<std::string> sent = requestsSince(world(), mark);
  EXPECT_NE(std::find(sent.begin(), sent.end(), Hex(Api(2, 34, {8}))), sent.end());
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), Hex(Api(2, 3, {9, 8, 0})));
  EXPECT_EQ(world().Get("setting 2"), 9);
}

TEST_F(CaptureModes, ShutterFollowsTheCurrentMode) {
  struct Case {
    const char* mode;
    uint8_t on;
    Bytes request;
  };
  const Case cases[] = {
      {"mode 0 0", 1, Api(2, 27)}, {"mode 0 0", 0, Api(2, 28)},         {"mode 0 3", 1, Api(2, 27)},
      {"mode 1 0", 1, Api(3, 23)}, {"mode 1 1", 1, Api(8, 18, {1, 3})}, {"mode 2 2", 0, Api(4, 28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.on ? " on" : " off"));
    ASSERT_TRUE(world().Script(c.mode));
    size_t mark = world().Mark();
    ASSERT_EQ(qvc_shutter(context(), c.on), QV_OK);
    EXPECT_EQ(requestsSince(world(), mark), (std::vector<std::string>{Hex(Api(1, 4)), Hex(c.request)}));
  }
  // Recording in video mode shows in the camera's status.
  ASSERT_TRUE(world().Script("mode 0 0"));
  ASSERT_EQ(qvc_shutter(context(), 1), QV_OK);
  EXPECT_EQ(world().Get("status 10"), 1);
  long videos = world().Get("status 39");
  ASSERT_EQ(qvc_shutter(context(), 0), QV_OK);
  EXPECT_EQ(world().Get("status 10"), 0);
  EXPECT_EQ(world().Get("status 39"), videos + 1);
  // Multi-shot sub mode 3 has no shutter.
  ASSERT_TRUE(world().Script("mode 2 3"));
  EXPECT_EQ(qvc_shutter(context(), 1), QV_ERR_INVALID_PARAM);
}

using Storage = RemoteApiTest;

TEST_F(Storage, CardOperationsSendTheCardPath) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Bytes request;
  };
  // The camera deletes only a file that is on its card.
  ASSERT_EQ(system("mkdir -p /tmp/fuse_d/DCIM/100ZELKO && touch /tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4"), 0);
  const std::string file = "/100ZELKO/ZELK0001.MP4";
  const std::string group = "100ZELKO\\Z0010002.JPG";
  const std::string tagged = "100ZELKO/ZELK0003.MP4";
  const Case cases[] = {
      {"delete file", [&] { return qvc_storage_delete_file(context(), file.c_str(), file.size()); },
       Api(9, 14, Bytes{1} + withZero("DCIM\\100ZELKO\\ZELK0001.MP4"))},
      {"delete group", [&] { return qvc_storage_delete_group(context(), group.c_str(), group.size()); },
       Api(9, 15, withZero("DCIM\\100ZELKO\\Z0010002.JPG"))},
      {"tag", [&] { return qvc_storage_tag_file(context(), tagged.c_str(), tagged.size(), 300, 1); },
       Api(9, 18, Bytes{1, 0x00, 0x00, 0x01, 0x2c} + withZero("DCIM\\100ZELKO\\ZELK0003.MP4"))},
      {"delete last", [&] { return qvc_storage_delete_last(context()); }, Api(9, 9)},
      {"delete all", [&] { return qvc_storage_delete_all(context()); }, Api(9, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t mark = world().Mark();
    EXPECT_EQ(c.call(), QV_OK);
    EXPECT_EQ(requestsSince(world(), mark), std::vector<std::string>{Hex(c.request)});
  }
}

// Names come from phones: only names that stay below the card's media
// folder are passed on; nothing else reaches the camera.
TEST_F(Storage, NamesOutsideTheMediaFolderNeverReachTheCamera) {
  const std::string names[] = {
      "../../etc/passwd",
      "100ZELKO/../../../tmp/fuse_b/mfg.json",
      "/100ZELKO/ZELK0001.MP4/../../x.MP4",
      "C:\\100ZELKO\\ZELK0001.MP4",
      "//100ZELKO/ZELK0001.MP4",
      "",
      "100ZELKO/" + std::string(247, 'A') + ".MP4",  // 256 bytes
  };
  size_t mark = world().Mark();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qvc_storage_delete_file(context(), name.c_str(), name.size()), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(qvc_storage_delete_group(context(), name.c_str(), name.size()), QV_ERR_INVALID_PARAM);
    EXPECT_EQ(qvc_storage_tag_file(context(), name.c_str(), name.size(), 0, 1), QV_ERR_INVALID_PARAM);
  }
  ASSERT_EQ(qvc_storage_delete_last(context()), QV_OK);
  EXPECT_EQ(requestsSince(world(), mark), std::vector<std::string>{Hex(Api(9, 9))});

  // Whatever its shape, a name below the folder goes on: the camera judges it.
  mark = world().Mark();
  for (const std::string& name :
       {std::string("DCIM/100ZELKO/ZELK0001.MP4"), std::string("100ZELKO/ZELK0001.MP4;x")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qvc_storage_delete_group(context(), name.c_str(), name.size()), QV_OK);
  }
  EXPECT_EQ(requestsSince(world(), mark).size(), 2u);
}

// The looping-video setting needs room on the card: 0 at least 20 minutes
// of video left, 1 at least 6, 2 at least 25, 3 at least 65, 4 at least 125.
TEST_F(Storage, LoopingCheckReadsTheCardsRemainingVideoTime) {
  struct Case {
    long seconds;
    int looping;
    int result;
  };
  const Case cases[] = {
      {1199, 0, QV_ERR}, {1200, 0, QV_OK}, {359, 1, QV_ERR},   {360, 1, QV_OK},
      {1499, 2, QV_ERR}, {1500, 2, QV_OK}, {3899, 3, QV_ERR},  {3900, 3, QV_OK},
      {7499, 4, QV_ERR}, {7500, 4, QV_OK}, {86400, 5, QV_ERR},  // no such looping value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s, looping " + std::to_string(c.looping));
    ASSERT_TRUE(world().Script("status 35 " + std::to_string(c.seconds)));
    size_t mark = world().Mark();
    EXPECT_EQ(qvc_storage_looping_sd_check(context(), c.looping), c.result);
    EXPECT_EQ(requestsSince(world(), mark), std::vector<std::string>{Hex(Api(9, 2))});
  }
  // An answer without the four bytes of the time.
  ASSERT_TRUE(world().Script("status 35 7200; fault 9,2 short 9 count 1"));
  EXPECT_EQ(qvc_storage_looping_sd_check(context(), 0), QV_ERR_INVALID_PARAM);
}

using RealTimeSideKeys = RemoteApiTest;

// camsim sets its keys through the CSI library into the network manager's
// store; the store keeps the serial number and board type of the factory
// data (read-only), so those two are the provisioned ones.
TEST_F(RealTimeSideKeys, AreReadableThroughCsiGet) {
  struct Case {
    uint32_t key;
    Bytes value;
  };
  const Case cases[] = {
      {20, {19, 0, 0, 0}},          // CSI_MODEL_NUMBER
      {19, Text("QV19")},           // CSI_MODEL_NAME
      {21, Text("QV19.01.00.00")},  // CSI_FIRMWARE_VERSION
      {89, {3, 0, 0, 0}},           // CSI_COMMON_CAMERA_FEATURES
      {0, Text("C3141592653589")},  // CAMERASN
      {1, Text("a")},               // BOARDTYPE
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key));
    uint8_t buf[64] = {};
    uint32_t len = 0;
    ASSERT_EQ(csi_get(c.key, sizeof buf, &len, buf), 0);
    EXPECT_EQ(Hex(buf, len), Hex(c.value));
  }
}

TEST_F(RealTimeSideKeys, AreReadableThroughTheLibrarysGetters) {
  uint8_t model = 0;
  ASSERT_EQ(qvc_state_get_model_number(&model), 0);
  EXPECT_EQ(model, 19);
  char text[64];
  ASSERT_EQ(qvc_state_get_model_name(text, sizeof text), 0);
  EXPECT_STREQ(text, "QV19");
  ASSERT_EQ(qvc_state_get_firmware_version(text, sizeof text), 0);
  EXPECT_STREQ(text, "QV19.01.00.00");
  ASSERT_EQ(qvc_state_get_serial_number(text, sizeof text), 0);
  EXPECT_STREQ(text, "C3141592653589");
  uint32_t features = 0;
  ASSERT_EQ(qvc_state_get_common_camera_features(&features), 0);
  EXPECT_EQ(features, 3u);
  // The host chose its adapter from the model number at start.
  EXPECT_EQ(qvc_get_protocol_adapter(), 19);
  EXPECT_EQ(qvc_selected_protocol_adapter(), &protocol_function_map_talvik);
}

}  // namespace
}  // namespace e2e
