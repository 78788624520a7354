// The camera relay on the router's real tables: remote-API requests and "sy"
// commands on their way to "/to_camera", the refusal while a suspend is
// requested, the answers on their way back with the status-blob patch, the
// traces, and the wait for a running camera command. Byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camRelay.h"
#include "netStatus.h"
#include "netTables.h"
#include "netTest.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "yysyWait.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::request;
using nettest::Text;

// Debug level 36 with the topic bit: the traces are logged.
constexpr uint32_t kTraceLevel = 36 | 0x1000;

// A remote-API request: {0, group, action, u16 big-endian length}, payload.
Bytes api(uint8_t group, uint8_t action, const Bytes& payload) {
  Bytes b = {0, group, action, static_cast<uint8_t>(payload.size() >> 8),
             static_cast<uint8_t>(payload.size())};
  for (uint8_t c : payload) {
    b.push_back(c);
  }
  return b;
}

Bytes yy(const Bytes& arg, const std::string& src = QVMBOXtoQVCTLD2) {
  return request(4, "YY", arg, src, QVMBOXtoCAMERA);
}

// What reaches the camera: the request with the analytics element behind it.
Bytes forwarded(const Bytes& arg, uint8_t source, const std::string& src = QVMBOXtoQVCTLD2) {
  return Message(4, {{TLV_CMD, Text("YY")},
                     {TLV_CMDARG, arg},
                     {TLV_SRC, Text(src)},
                     {TLV_DST, Text(QVMBOXtoCAMERA)},
                     {TLV_ANALYTICS_SOURCE, {source}}});
}

// The camera's answer: the forwarded request turned around in place,
// TLV_RSPARG before the end marker.
Bytes cameraAnswer(int category, const std::string& cmd, const Bytes& arg, const Bytes& rsp,
                   const Bytes& source = {1}) {
  if (cmd != "YY") {
    return Message(category, {{TLV_CMD, Text(cmd)},
                              {TLV_CMDARG, arg},
                              {TLV_DST, Text(QVMBOXtoQVCTLD2)},
                              {TLV_SRC, Text(QVMBOXtoCAMERA)},
                              {TLV_RSPARG, rsp}});
  }
  return Message(category, {{TLV_CMD, Text(cmd)},
                            {TLV_CMDARG, arg},
                            {TLV_DST, Text(QVMBOXtoQVCTLD2)},
                            {TLV_SRC, Text(QVMBOXtoCAMERA)},
                            {TLV_ANALYTICS_SOURCE, source},
                            {TLV_RSPARG, rsp}});
}

// The router's refusal: category 5, addresses re-typed, TLV_RSPARG.
Bytes refusal(const std::string& cmd, const Bytes& arg, uint8_t status,
              const std::string& src = QVMBOXtoQVCTLD2) {
  return Message(5, {{TLV_CMD, Text(cmd)},
                     {TLV_CMDARG, arg},
                     {TLV_DST, Text(src)},
                     {TLV_SRC, Text(QVMBOXtoCAMERA)},
                     {TLV_RSPARG, {status}}});
}

// A get-status answer: {ack 0, 3 bytes, error 0, u16 blob length}, the blob.
// Blob byte 332 (answer byte 339) is the access point state.
Bytes statusAnswer(int blobLen, int declared, uint8_t apState = 0x77) {
  Bytes r = {0, 0, 0, 0, 0, static_cast<uint8_t>(declared >> 8), static_cast<uint8_t>(declared)};
  for (int i = 0; i < blobLen; ++i) {
    r.push_back(static_cast<uint8_t>(i));
  }
  if (blobLen > 332) {
    r[7 + 332] = apState;
  }
  return r;
}

int calls = 0;
void countCall() {
  ++calls;
}

class CamRelayTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    yysy_reset();
    cam_set_analytics_source(0);
    calls = 0;
  }
  void TearDown() override {
    yysy_reset();
    cam_set_analytics_source(0);
    NetTest::TearDown();
  }
  // The arrival steps on a copy in a 1500-byte buffer, as the loop runs them.
  void route(const Bytes& m) {
    uint8_t buf[QVMSG_MAX] = {};
    ASSERT_LE(m.size(), sizeof buf);
    std::memcpy(buf, m.data(), m.size());
    testing::internal::CaptureStderr();
    process_arriving_message(buf, static_cast<int>(m.size()), QVMSG_MAX);
    stderr_ = testing::internal::GetCapturedStderr();
  }
  // The one message that left, to `mbox`.
  std::string onlySent(const std::string& mbox) {
    EXPECT_EQ(sent().size(), 1u);
    if (sent().size() != 1) {
      return "";
    }
    EXPECT_EQ(sent()[0].mbox, mbox);
    return Hex(sent()[0].bytes);
  }
  std::string stderr_;
};

TEST_F(CamRelayTest, SetterReachesTheCameraWithTheAnalyticsSource) {
  cam_set_analytics_source(1);
  // Set resolution, fps and field of view (2, 3) to 12, 1, 7.
  Bytes req = yy(api(2, 3, {0x0c, 0x01, 0x07}));
  route(req);
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA),
            "003c0004"                        // 60 bytes, category 4
            "000002415959"                    // TLV_CMD "YY"
            "0000084200020300030c0107"        // TLV_CMDARG {0, 2, 3, 0x0003, 0c 01 07}
            "00000b442f746f5f717643746c4432"  // TLV_SRC "/to_qvCtlD2"
            "00000a432f746f5f63616d657261"    // TLV_DST "/to_camera"
            "0000015701"                      // TLV_ANALYTICS_SOURCE 1
            "000000ee");
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(api(2, 3, {0x0c, 0x01, 0x07}), 1)));
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  EXPECT_EQ(yysy_countdown(), 2u);
}

TEST_F(CamRelayTest, PollsAreForwardedWithoutATrace) {
  g_debug_level = kTraceLevel;
  cam_set_analytics_source(13);
  for (Bytes arg : {api(8, 11, {}), api(7, 30, {})}) {
    SCOPED_TRACE(Hex(arg));
    clearSent();
    route(yy(arg));
    EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(arg, 13)));
  }
  EXPECT_EQ(Hex(forwarded(api(8, 11, {}), 13)),
            "00390004"
            "000002415959"
            "0000054200080b0000"
            "00000b442f746f5f717643746c4432"
            "00000a432f746f5f63616d657261"
            "000001570d"
            "000000ee");
  EXPECT_FALSE(logged("YY CMD"));
}

TEST_F(CamRelayTest, TraceKeepsFortyNineCharactersAndTheMessageStaysWhole) {
  g_debug_level = kTraceLevel;
  Bytes payload;
  for (int i = 0; i < 100; ++i) {
    payload.push_back(static_cast<uint8_t>(i));
  }
  route(yy(api(9, 14, payload)));
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(api(9, 14, payload), 0)));
  const std::string trace = "000102030405060708090a0b0c0d0e0f10111213141516171";
  EXPECT_EQ(cam_trace_text(), trace);
  EXPECT_EQ(cam_trace_len(), 49);
  EXPECT_TRUE(logged("/fr_qvCtlD2:YY CMD 0,9,14[100] " + trace + "\n")) << log();
}

TEST_F(CamRelayTest, TraceTakesOnlyThePayloadTheArgumentHolds) {
  g_debug_level = kTraceLevel;
  // The header claims 300 bytes, the argument holds 3.
  Bytes arg = {0, 9, 14, 0x01, 0x2c, 0xaa, 0xbb, 0xcc};
  route(yy(arg));
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(arg, 0)));
  EXPECT_EQ(std::string(cam_trace_text()), "aabbcc");
  EXPECT_TRUE(logged("/fr_qvCtlD2:YY CMD 0,9,14[300] aabbcc\n")) << log();
}

TEST_F(CamRelayTest, RefusedWhileASuspendIsRequested) {
  set_status(STS_SUSPEND_REQUESTED);
  struct Case {
    const char* cmd;
    Bytes arg;
    const char* line;
  };
  const Case cases[] = {
      {"YY", api(2, 3, {0x0c, 0x01, 0x07}), "_qvCtlD2   :YY NAK 0, 2, 3 instead of forwarding.\n"},
      {"YY", api(8, 11, {}), "_qvCtlD2   :YY NAK 0, 8, 11 instead of forwarding.\n"},
      {"sy", {0x01, 0x02}, "/to_qvCtlD2:sy NAK instead of forwarding.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    clearSent();
    clearLog();
    yysy_reset();
    clr_status(STS_CAMERA_CMD_ACTIVITY);
    route(request(4, c.cmd, c.arg, QVMBOXtoQVCTLD2, QVMBOXtoCAMERA));
    EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(refusal(c.cmd, c.arg, QVN_NACK_OFF)));
    EXPECT_TRUE(logged(c.line)) << log();
    // A refused command counts as running like a forwarded one.
    EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
    EXPECT_EQ(yysy_countdown(), 2u);
  }
  clearSent();
  route(yy(api(2, 3, {0x0c, 0x01, 0x07})));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2),
            "003c0005"
            "000002415959"
            "0000084200020300030c0107"
            "00000b432f746f5f717643746c4432"  // TLV_DST: the requester
            "00000a442f746f5f63616d657261"    // TLV_SRC "/to_camera"
            "0000014502"                      // TLV_RSPARG {2}
            "000000ee");
}

TEST_F(CamRelayTest, PowerOffNamesItsRequester) {
  struct Case {
    uint8_t source;
    uint8_t requester;
    const char* line;
  };
  const Case cases[] = {
      {12, SUSPEND_BY_BLE, "/to_qvCtlD2:YY(BLE) requests poweroff :PW%00.\n"},
      {10, SUSPEND_BY_BLE, "/to_qvCtlD2:YY(BLE) requests poweroff :PW%00.\n"},
      {13, SUSPEND_BY_BLE, "/to_qvCtlD2:YY(BLE) requests poweroff :PW%00.\n"},
      {1, SUSPEND_BY_APP, "/to_qvCtlD2:YY(APP) requests poweroff :PW%00.\n"},
      {0, SUSPEND_BY_APP, "/to_qvCtlD2:YY(APP) requests poweroff :PW%00.\n"},
      {11, SUSPEND_BY_APP, "/to_qvCtlD2:YY(APP) requests poweroff :PW%00.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.source));
    clearSent();
    clearLog();
    yysy_reset();
    clr_status(STS_ACTIVITY);
    cam_set_analytics_source(c.source);
    route(yy(api(8, 2, {1})));
    EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(api(8, 2, {1}), c.source)));
    EXPECT_EQ(suspend_requester(), c.requester);
    EXPECT_EQ(if_status(STS_ACTIVITY), 1);
    EXPECT_TRUE(logged(c.line)) << log();
  }
  // While a suspend is requested: refused, nothing noted.
  clearSent();
  yysy_reset();
  clr_status(STS_ACTIVITY);
  cam_set_analytics_source(12);
  set_status(STS_SUSPEND_REQUESTED);
  route(yy(api(8, 2, {1})));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(refusal("YY", api(8, 2, {1}), QVN_NACK_OFF)));
  EXPECT_EQ(suspend_requester(), SUSPEND_BY_CAMERA);
  EXPECT_EQ(if_status(STS_ACTIVITY), 0);
}

// A request shorter than the 5-byte header is the camera's to answer: it
// goes on with the analytics source and counts as a running command.
TEST_F(CamRelayTest, RequestShorterThanItsHeaderGoesToTheCamera) {
  cam_set_analytics_source(1);
  for (Bytes arg : {Bytes{}, Bytes{0}, Bytes{0, 7}, Bytes{0, 2, 3}, Bytes{0, 2, 3, 0}}) {
    SCOPED_TRACE(Hex(arg));
    clearSent();
    route(yy(arg));
    EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(arg, 1)));
  }
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  EXPECT_EQ(yysy_countdown(), 2u);
}

TEST_F(CamRelayTest, TheCameraReadsOnlyTheRelaysAnalyticsSource) {
  cam_set_analytics_source(1);
  Bytes arg = api(2, 3, {0x0c, 0x01, 0x07});
  route(Message(4, {{TLV_CMD, Text("YY")},
                    {TLV_CMDARG, arg},
                    {TLV_ANALYTICS_SOURCE, {12}},
                    {TLV_SRC, Text(QVMBOXtoQVCTLD2)},
                    {TLV_DST, Text(QVMBOXtoCAMERA)},
                    {TLV_ANALYTICS_SOURCE, {10}}}));
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(forwarded(arg, 1)));
}

TEST_F(CamRelayTest, RequestTooLongForTheAnalyticsSourceIsRefused) {
  // Whole requests of 1495 bytes take the 5-byte element; 1496 do not,
  // and the refusal has no room for its status byte either.
  for (int total : {1495, 1496, 1500}) {
    SCOPED_TRACE(total);
    clearSent();
    const int payload = total - 52;  // the rest of the message is 52 bytes
    Bytes arg = api(9, 14, Bytes(static_cast<size_t>(payload), 0x5a));
    Bytes req = yy(arg);
    ASSERT_EQ(req.size(), static_cast<size_t>(total));
    route(req);
    ASSERT_EQ(sent().size(), 1u);
    if (total == 1495) {
      EXPECT_EQ(sent()[0].mbox, QVMBOXtoCAMERA);
      EXPECT_EQ(Hex(sent()[0].bytes), Hex(forwarded(arg, 0)));
      EXPECT_EQ(sent()[0].bytes.size(), 1500u);
    } else {
      // Answered at once; no room is left for the status byte.
      EXPECT_EQ(sent()[0].mbox, QVMBOXtoQVCTLD2);
      EXPECT_EQ(Hex(sent()[0].bytes), Hex(Message(5, {{TLV_CMD, Text("YY")},
                                                      {TLV_CMDARG, arg},
                                                      {TLV_DST, Text(QVMBOXtoQVCTLD2)},
                                                      {TLV_SRC, Text(QVMBOXtoCAMERA)}})));
    }
  }
}

TEST_F(CamRelayTest, StatusAnswerCarriesTheAccessPointState) {
  struct Case {
    const char* name;
    int blobLen;
    int declared;
    bool apOn;
    int expected;  // answer byte 339 after the relay; -1: left as it is
  };
  const Case cases[] = {
      {"blob, AP on", 353, 353, true, 1},
      {"blob, AP off", 353, 353, false, 0},
      {"answer of exactly 340 bytes", 333, 333, true, 1},
      {"answer of 339 bytes", 332, 332, true, -1},
      {"blob declared too short for byte 332", 353, 332, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    if (c.apOn) {
      set_status(STS_AP_STATE_ON);
    } else {
      clr_status(STS_AP_STATE_ON);
    }
    Bytes rsp = statusAnswer(c.blobLen, c.declared);
    route(cameraAnswer(5, "YY", api(8, 11, {}), rsp));
    Bytes want = rsp;
    if (c.expected >= 0) {
      want[339] = static_cast<uint8_t>(c.expected);
    }
    EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "YY", api(8, 11, {}), want)));
  }
}

TEST_F(CamRelayTest, OtherAnswersAreForwardedUnchangedAndTraced) {
  g_debug_level = kTraceLevel;
  // Settings blob: untouched, not traced.
  Bytes settings = statusAnswer(186, 186, 0x55);
  route(cameraAnswer(5, "YY", api(7, 30, {}), settings));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "YY", api(7, 30, {}), settings)));
  EXPECT_FALSE(logged("YY RSP"));
  // A setter's acknowledgement, and a long answer to another request: byte
  // 339 stays the camera's.
  clearSent();
  Bytes ack = {0, 0, 0, 0, 0, 0, 0};
  route(cameraAnswer(5, "YY", api(2, 3, {0x0c, 0x01, 0x07}), ack));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2),
            "00470005"
            "000002415959"
            "0000084200020300030c0107"
            "00000b432f746f5f717643746c4432"  // TLV_DST "/to_qvCtlD2"
            "00000a442f746f5f63616d657261"    // TLV_SRC "/to_camera"
            "0000015701"                      // TLV_ANALYTICS_SOURCE as sent
            "0000074500000000000000"          // TLV_RSPARG {ack 0, 0, 0, 0, error 0, 0x0000}
            "000000ee");
  EXPECT_TRUE(logged("/fr_camera :YY RSP 0,2,3[7] 00000000000000\n")) << log();
  clearSent();
  Bytes longOne = statusAnswer(353, 353);
  route(cameraAnswer(5, "YY", api(9, 14, {}), longOne));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "YY", api(9, 14, {}), longOne)));
}

TEST_F(CamRelayTest, AnswerWithoutItsResponseIsDropped) {
  for (const char* cmd : {"YY", "sy"}) {
    SCOPED_TRACE(cmd);
    clearSent();
    clearLog();
    route(Message(5, {{TLV_CMD, Text(cmd)},
                      {TLV_CMDARG, api(8, 11, {})},
                      {TLV_DST, Text(QVMBOXtoQVCTLD2)},
                      {TLV_SRC, Text(QVMBOXtoCAMERA)}}));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged("tlvrsp != NULL")) << log();
  }
  // The daemon goes on with the next message.
  route(cameraAnswer(5, "sy", {}, {0}));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "sy", {}, {0})));
}

TEST_F(CamRelayTest, SyGoesToTheCameraUnchanged) {
  Bytes req = request(4, "sy", {0x01, 0x02}, QVMBOXtoQVCTLD2, QVMBOXtoCAMERA);
  route(req);
  EXPECT_EQ(onlySent(QVMBOXtoCAMERA), Hex(req));
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  EXPECT_EQ(yysy_countdown(), 2u);
}

TEST_F(CamRelayTest, ShortAnswersAreTracedInGroupsOfEight) {
  g_debug_level = kTraceLevel;
  Bytes rsp;
  for (int i = 0; i < 17; ++i) {
    rsp.push_back(static_cast<uint8_t>(i));
  }
  route(cameraAnswer(5, "sy", {0x01}, rsp));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "sy", {0x01}, rsp)));
  EXPECT_EQ(std::string(cam_trace_text()), " 0001020304050607 08090a0b0c0d0e0f 10");
  EXPECT_TRUE(logged("/fr_camera :sy(response) 0001020304050607 08090a0b0c0d0e0f 10\n")) << log();

  // "se" comes back in category 9 with an empty argument.
  clearSent();
  route(cameraAnswer(9, "se", {}, {0, 5}));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(9, "se", {}, {0, 5})));
  EXPECT_TRUE(logged("/fr_camera :se(response) 0005\n")) << log();
}

TEST_F(CamRelayTest, LongAnswerTraceStopsAt1499Characters) {
  Bytes rsp(1400, 0xab);
  route(cameraAnswer(5, "sy", {}, rsp));
  EXPECT_EQ(onlySent(QVMBOXtoQVCTLD2), Hex(cameraAnswer(5, "sy", {}, rsp)));
  EXPECT_EQ(cam_trace_len(), 1499);
  EXPECT_EQ(std::strlen(cam_trace_text()), 1499u);
  EXPECT_EQ(std::string(cam_trace_text()).substr(0, 19), " abababababababab a");
}

TEST_F(CamRelayTest, RunningCommandEndsAfterTwoTicks) {
  route(yy(api(2, 3, {0x0c, 0x01, 0x07})));
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  yysy_wait_tick();
  EXPECT_EQ(yysy_countdown(), 1u);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  yysy_wait_tick();
  EXPECT_EQ(yysy_countdown(), 0u);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 0);
  yysy_wait_tick();
  EXPECT_EQ(yysy_countdown(), 0u);
  // Answers do not end the running mark; only the countdown does.
  route(request(4, "sy", {}, QVMBOXtoQVCTLD2, QVMBOXtoCAMERA));
  route(cameraAnswer(5, "sy", {}, {0}));
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 1);
  EXPECT_EQ(yysy_countdown(), 2u);
}

TEST_F(CamRelayTest, SuspendWaitingForTheCameraGoesOn) {
  yysy_set_done(countCall);
  // The next camera command ends the wait instead of running.
  set_status(STS_CAMERA_CMD_AWAITED);
  route(yy(api(2, 3, {0x0c, 0x01, 0x07})));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_AWAITED), 0);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 0);
  EXPECT_EQ(yysy_countdown(), 0u);
  // Or the countdown of the command that runs.
  route(request(4, "sy", {}, QVMBOXtoQVCTLD2, QVMBOXtoCAMERA));
  set_status(STS_CAMERA_CMD_AWAITED);
  yysy_wait_tick();
  EXPECT_EQ(calls, 1);
  yysy_wait_tick();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_AWAITED), 0);
  EXPECT_EQ(if_status(STS_CAMERA_CMD_ACTIVITY), 0);
  EXPECT_TRUE(logged("YY(SY)     :YY (or SY) timeout\n")) << log();
}

}  // namespace
