// The command table, the dispatcher's routing and answers, the handlers of
// the table's own rows and the event messages, seen through the messages
// that leave the daemon.
#include <gtest/gtest.h>

#include <cstring>

#include "athCmds.h"
#include "athDrvEvents.h"
#include "athEvents.h"
#include "athState.h"
#include "athTestIo.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

using athtest::Bytes;
using athtest::captured;
using athtest::command;
using athtest::elem;
using qvtest::Text;

namespace {

// Feeds messages to ath_process_qvmsg and checks what was captured on the way out. The record
// grows until it is cleared, so a test that dispatches repeatedly has to clear it before each use
// of onlyAnswer().
class AthCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    ath_state_reset();
    athtest::captureIo();
    // The dump and notification tests change both debug words, which are globals, so TearDown()
    // puts the old values back for the tests that follow.
    savedLevel_ = g_debug_level;
    savedMask_ = g_debug;
  }
  void TearDown() override {
    athtest::restoreIo();
    g_debug_level = savedLevel_;
    g_debug = savedMask_;
  }
  // Dispatches one message; returns what it wrote to standard error.
  std::string dispatch(const Bytes& msg) {
    // The message moves into a zeroed buffer of full size, because its own vector has no room
    // behind the last byte for added elements.
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, msg.data(), msg.size());
    testing::internal::CaptureStderr();
    ath_process_qvmsg(buf, static_cast<int>(msg.size()), sizeof buf);
    return testing::internal::GetCapturedStderr();
  }
  // The response argument of the one answer (category 13) the last
  // dispatch sent; events it sent besides are left out.
  Bytes onlyAnswer() {
    // Answers to other mailboxes are not counted. With none found the expectation fails and an
    // empty value is returned, since back() on an empty vector is undefined.
    std::vector<Bytes> answers;
    for (const Bytes& m : captured().sent) {
      if (athtest::category(m) == 13 && elem(m, TLV_DST) == Text(QVMBOXtoQVNET)) {
        answers.push_back(m);
      }
    }
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Bytes{} : elem(answers.back(), TLV_RSPARG);
  }
  // How many messages of the command were sent.
  int sentCount(const std::string& code) {
    int n = 0;
    for (const Bytes& m : captured().sent) {
      n += athtest::command(m) == code ? 1 : 0;
    }
    return n;
  }
  uint32_t savedLevel_ = 0;
  uint32_t savedMask_ = 0;
};

// Takes plain ints and keeps the low eight bits of each, which spares the callers a cast per byte.
Bytes bytesOf(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) {
    b.push_back(static_cast<uint8_t>(x));
  }
  return b;
}

}  // namespace

// The keys form one run of two-letter codes without separators, so a plain search can hit across
// two neighbours. A hit counts only at an even offset, and the row is that offset divided by two.
TEST(AthTable, EveryCodeFindsItsOwnRowAndOddOffsetsDoNotCount) {
  for (int row = 0; row < ATH_CMD_ROWS; ++row) {
    char code[3] = {ath_cmd_keys[2 * row], ath_cmd_keys[2 * row + 1], 0};
    SCOPED_TRACE(code);
    EXPECT_EQ(qvTLcmd_index(ath_cmd_keys, ATH_CMD_ROWS, code), row);
  }
  EXPECT_EQ(qvTLcmd_index(ath_cmd_keys, ATH_CMD_ROWS, "RR"), 19);  // first seen inside "CRRR"
  EXPECT_EQ(qvTLcmd_index(ath_cmd_keys, ATH_CMD_ROWS, "SW"), 27);  // only inside "WSWR"
  // 27 is the result for a code that has no row, the same as for "SW" above. The dispatcher then
  // answers such a code with 1.
  EXPECT_EQ(qvTLcmd_index(ath_cmd_keys, ATH_CMD_ROWS, "zz"), 27);
}

// A length of -1 leaves the argument element out, while 0 sends an empty one. "tc" accepts the
// empty one and refuses the missing one, yet the error line prints a missing length as 0, hence
// 0<=0<=0. "SW" has no row, so it gets the answer 1 without a length line.
TEST_F(AthCmds, ArgumentLengthsRouteToTheRowOrTheDefault) {
  struct Case {
    const char* code;
    int argLen;  // -1: no argument element
    Bytes answer;
    const char* stderrText;
  };
  const Case cases[] = {
      {"tc", -1, {1}, "ERROR - Illegal parm length tc:(0<=0<=0)\n"},
      {"tc", 0, {0}, ""},
      {"CD", 98, {1}, "ERROR - Illegal parm length CD:(1<=98<=97)\n"},
      {"LD", 2, {1}, "ERROR - Illegal parm length LD:(1<=2<=1)\n"},
      {"LD", 0, {1}, "ERROR - Illegal parm length LD:(1<=0<=1)\n"},
      {"SW", 0, {1}, ""},
      {"TC", 1, {0}, ""},
      {"CN", 4, {1}, "ERROR - Illegal parm length CN:(5<=4<=1500)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.argLen));
    captured().clear();
    // The filler is 2, which keeps "TC" away from its argument 1, the value that sends an event
    // besides the answer.
    Bytes arg(c.argLen > 0 ? c.argLen : 0, 2);
    std::string err = dispatch(command(c.code, c.argLen >= 0 ? &arg : nullptr));
    // Log lines may follow on standard error; the length line comes first.
    if (c.stderrText[0] == '\0') {
      EXPECT_EQ(err.find("Illegal parm length"), std::string::npos) << err;
    } else {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test that tolerates later log lines.
      EXPECT_EQ(err.rfind(c.stderrText, 0), 0u) << err;
    }
    EXPECT_EQ(onlyAnswer(), c.answer);
  }
}

TEST_F(AthCmds, AnswerGoesBackToTheRequesterThroughTheRouter) {
  Bytes arg = {};
  // The request names /to_ble as its source, and that name must come back as the destination of
  // the reply. The end marker must be the last byte again after the response has been added.
  dispatch(command("tc", &arg, {}, QVMBOXtoBLE));
  ASSERT_EQ(captured().sent.size(), 1u);
  const Bytes& reply = captured().sent[0];
  EXPECT_EQ(athtest::category(reply), 13);
  EXPECT_EQ(elem(reply, TLV_DST), Text("/to_ble"));
  EXPECT_EQ(elem(reply, TLV_SRC), Text("/to_ath"));
  EXPECT_EQ(reply.back(), TLV_EE);
  EXPECT_EQ(tlv_validate(Bytes(reply).data()), 0);
}

TEST_F(AthCmds, AnswersAndMalformedMessagesAreDroppedWithoutAnswer) {
  Bytes arg = {};
  // An unknown answer (it carries a response argument) is dropped.
  dispatch(command("XX", &arg, {{TLV_RSPARG, {0}}}, QVMBOXtoQVNET, 13));
  // The answers to the daemon's own messages are dropped.
  Bytes five(5, 0);
  dispatch(command("CI", &five, {{TLV_RSPARG, {0}}}, QVMBOXtoQVNET, 13));
  dispatch(command("HW", &arg));
  // No command element; a header longer than what was received; no end marker.
  dispatch(qvtest::Message(12, {{TLV_CMDARG, {}}, {TLV_SRC, Text(QVMBOXtoQVNET)}}));
  // A good message is cut by three bytes, so the length in its header exceeds the size passed to
  // the dispatcher.
  Bytes tc = command("tc", &arg);
  dispatch(Bytes(tc.begin(), tc.end() - 3));
  dispatch(qvtest::Message(12, {{TLV_CMD, Text("tc")}, {TLV_CMDARG, {}}}, false));
  // The record was not cleared in between, so an answer to any one of the messages above would
  // fail here.
  EXPECT_TRUE(captured().sent.empty());
}

TEST_F(AthCmds, MessageDumpsMaskThePassphrase) {
  // Every dump on, copied to standard output.
  g_debug_level = 0xff | QV_DBG_HEXDUMP | QV_DBG_HEXFULL | QV_DBG_STDOUT;
  g_debug = 0xffffffff;
  Bytes arg = {};
  testing::internal::CaptureStdout();
  // The received message and its answer are dumped.
  dispatch(command("XX", &arg, {{TLV_APSSID, Text("CAMNET")}, {TLV_APPASS, Text("QQQQQQQQQQQQ")}}));
  // The passphrase is Q twelve times, a letter the SSID does not contain. A leak would show as Q
  // in the text or as 51 in the hex digits, while the mask shows as 2a, the code of an asterisk.
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("2a2a2a2a")) << out;
  EXPECT_EQ(std::string::npos, out.find('Q')) << out;
  EXPECT_EQ(std::string::npos, out.find("51515151")) << out;
}

// Argument 1 yields two messages whose order counts: the WW event has to leave before the answer.
// For argument 2 the check covers the answer only, as onlyAnswer() skips events.
TEST_F(AthCmds, TestCommandOneSendsTheChipResetEventFirst) {
  Bytes one = {1};
  dispatch(command("TC", &one));
  ASSERT_EQ(captured().sent.size(), 2u);
  EXPECT_EQ(captured().sent[0], qvtest::Message(12, {{TLV_CMD, Text("WW")},
                                                     {TLV_CMDARG, {}},
                                                     {TLV_SRC, Text("/to_ath")},
                                                     {TLV_DST, Text("/to_qvnet")}}));
  EXPECT_EQ(elem(captured().sent[1], TLV_RSPARG), Bytes{0});
  captured().clear();
  Bytes two = {2};
  dispatch(command("TC", &two));
  EXPECT_EQ(onlyAnswer(), Bytes{0});
}

TEST_F(AthCmds, CsiNotificationsSetTheDebugWordAtOnce) {
  struct Case {
    Bytes arg;
    uint32_t level;
    uint32_t mask;
    uint8_t owner;
  };
  const uint32_t level = g_debug_level;
  const uint32_t mask = g_debug;
  // An argument is a key byte, a four-byte length and the value, with the low byte first. The
  // value bytes 0x28, 0x54, 0x28, 0x00 under key 75 thus set g_debug_level to 0x00285428. Key 76
  // sets g_debug and key 84 the one-byte owner state. Key 99 changes none of the three but is
  // still answered with 0.
  const Case cases[] = {
      {bytesOf({75, 4, 0, 0, 0, 0x28, 0x54, 0x28, 0x00}), 0x285428, mask, 0},
      {bytesOf({76, 4, 0, 0, 0, 0, 0, 0, 0x30}), level, 0x30000000, 0},
      {bytesOf({84, 1, 0, 0, 0, 3}), level, mask, 3},
      {bytesOf({75, 4, 0, 0, 0}), level, mask, 0},  // no value: nothing changes
      {bytesOf({99, 4, 0, 0, 0, 1, 2, 3, 4}), level, mask, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(athtest::Bytes(c.arg).size());
    // Put back for each row, so that a value set by one row cannot pass for the result of the
    // next.
    g_debug_level = level;
    g_debug = mask;
    g_sta_owner_state = 0;
    captured().clear();
    dispatch(command("CN", &c.arg));
    EXPECT_EQ(g_debug_level, c.level);
    EXPECT_EQ(g_debug, c.mask);
    EXPECT_EQ(g_sta_owner_state, c.owner);
    EXPECT_EQ(onlyAnswer(), Bytes{0});
  }
}

// The argument holds the SSID and the passphrase, each ended by a zero byte. Either may have 32
// characters, and one more in either refuses the whole request with {1, 0}. The last row sends
// "home" without a zero byte or a passphrase and is accepted: the end of the argument also ends
// the SSID.
TEST_F(AthCmds, QuickAddAcceptsUpTo32CharactersEach) {
  struct Case {
    std::string ssid;
    std::string pass;
    bool terminated;
    Bytes answer;
  };
  const Case cases[] = {
      {std::string(32, 's'), "", true, {0, 4}},
      {std::string(33, 's'), "secret12", true, {1, 0}},
      {"home", std::string(33, 'p'), true, {1, 0}},
      {"home", std::string(32, 'p'), true, {0, 4}},
      {"home", "", false, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid + "/" + c.pass);
    captured().clear();
    Bytes arg = Text(c.ssid);
    if (c.terminated) {
      arg.push_back(0);
      Bytes p = Text(c.pass);
      arg.insert(arg.end(), p.begin(), p.end());
      arg.push_back(0);
    }
    dispatch(command("CQ", &arg));
    EXPECT_EQ(onlyAnswer(), c.answer);
    // An accepted network is stored: the saved list goes to the network manager.
    EXPECT_EQ(sentCount("ND") > 0, c.answer[0] == 0);
  }
}

// Mode 3 shows up in g_led_mode alone and captured().files stays empty, but the command is still
// answered with 0.
TEST_F(AthCmds, LedModeIsOnlyRecordedOnTheQca9377) {
  Bytes mode = {3};
  dispatch(command("LD", &mode));
  EXPECT_EQ(g_led_mode, 3);
  EXPECT_TRUE(captured().files.empty());
  EXPECT_EQ(onlyAnswer(), Bytes{0});
}

// The context is a feature and a command, and the bit 0x80 marks an answer. 139 is 0x80 + 11, an
// answer already, and is dropped unchanged; command 8 becomes 0x88. Rows with -2 are judged by the
// context alone, because the return value is compared only where -1 is expected.
TEST_F(AthCmds, ProtobufCarriageChecksFeatureAndCommand) {
  struct Case {
    Bytes context;
    int result;
    Bytes contextAfter;
  };
  const Case cases[] = {
      {{2, 139}, -1, {2, 139}},  // the phone's answer to a notification
      {{1, 2}, -1, {1, 2}},      // foreign feature
      {{2}, -1, {2}},            // short context
      {{2, 0}, -2, {2, 0x80}},   // PING: not supported, answer id set
      {{2, 8}, -2, {2, 0x88}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qvtest::Hex(c.context));
    Bytes empty;
    Bytes msg = command("PN", &empty, {{TLV_CONTEXT, c.context}});
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, msg.data(), msg.size());
    sntlv_remove(buf, sizeof buf, TLV_EE);
    int r = ATsetPN(buf, sntlv_msg_len(buf, sizeof buf), sizeof buf, 24);
    if (c.result == -1) {
      EXPECT_EQ(r, -1);
    }
    // Looked up in the buffer that was passed in, since the handler sets the answer bit in place.
    const uint8_t* con = tlv_find(buf, TLV_CONTEXT);
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(Bytes(tlv_elem_value(con), tlv_elem_value(con) + tlv_elem_len(con)), c.contextAfter);
  }
  Bytes empty;
  captured().clear();
  dispatch(command("PN", &empty));  // no context: dropped, no answer
  EXPECT_TRUE(captured().sent.empty());
}

// CY comes in as the answer to the daemon's own request, so a reply would answer an answer. The
// outcome leaves as a separate CZ event instead. The argument element must be present, even if
// empty, and a response of one byte is too short.
TEST_F(AthCmds, EulaAnswerIsNeverAnsweredButReported) {
  Bytes empty;
  dispatch(command("CY", &empty, {{TLV_RSPARG, {0, 9}}}, QVMBOXtoQVNET, 13));
  EXPECT_EQ(sentCount("CY"), 0);
  ASSERT_EQ(sentCount("CZ"), 1);
  for (const Bytes& m : captured().sent) {
    if (athtest::command(m) == "CZ") {
      EXPECT_EQ(elem(m, TLV_CMDARG).at(0), OP_COMPLETE_OK);  // a passed EULA is a completed connection
    }
  }
  // Without its argument element, or with a short or missing result, it is
  // dropped and nothing is reported.
  captured().clear();
  dispatch(command("CY", nullptr, {{TLV_RSPARG, {0, 9}}}, QVMBOXtoQVNET, 13));
  dispatch(command("CY", &empty, {{TLV_RSPARG, {0}}}, QVMBOXtoQVNET, 13));
  dispatch(command("CY", &empty, {}, QVMBOXtoQVNET, 13));
  EXPECT_TRUE(captured().sent.empty());
}

// The address is split from its high byte down: 0x0A050509 becomes 10, 5, 5, 9 behind the state
// byte 1. The SSID is not a parameter but comes from g_sta_cur_ssid, so that has to be set before
// the call.
TEST_F(AthCmds, AddressEventCarriesStateAndAddressFirstOctetFirst) {
  std::strcpy(g_sta_cur_ssid, "home");
  ATsendIP_event(1, 0x0A050509);
  ASSERT_EQ(captured().sent.size(), 1u);
  EXPECT_EQ(captured().sent[0], qvtest::Message(12, {{TLV_CMD, Text("IP")},
                                                     {TLV_CMDARG, {1, 10, 5, 5, 9}},
                                                     {TLV_RCSSID, Text("home")},
                                                     {TLV_SRC, Text("/to_ath")},
                                                     {TLV_DST, Text("/to_qvnet")}}));
}

// The first call leaves a request pending, and the second sends nothing while it is. A WR message
// with 0 clears g_rr_pending, after which a new request goes out again.
TEST_F(AthCmds, OneResetRequestUntilTheResumeReport) {
  ATsendRR_event();
  ATsendRR_event();
  ASSERT_EQ(captured().sent.size(), 1u);
  EXPECT_EQ(captured().sent[0], qvtest::Message(10, {{TLV_CMD, Text("RR")},
                                                     {TLV_CMDARG, {}},
                                                     {TLV_SRC, Text("/to_ath")},
                                                     {TLV_DST, Text("/to_wif")}}));
  Bytes zero = {0};
  dispatch(command("WR", &zero));
  EXPECT_EQ(g_rr_pending, 0);
  EXPECT_EQ(elem(captured().sent.back(), TLV_RSPARG), Bytes{0});
  captured().clear();
  ATsendRR_event();
  EXPECT_EQ(captured().sent.size(), 1u);
}

TEST_F(AthCmds, CsiValueAndAssociationEventBytes) {
  uint8_t packed[16];
  uint8_t value[4] = {1, 0, 0, 0};
  // One key byte, four length bytes and four value bytes make 9.
  ASSERT_EQ(csi_struct_pack(packed, 120, 4, value), 9);
  EXPECT_EQ(Bytes(packed, packed + 9), bytesOf({120, 4, 0, 0, 0, 1, 0, 0, 0}));

  static const char kText[] = "WIFIDRV: Installed successfully!";
  // sizeof counts the ending zero byte, so the length is 33 for 32 characters and the zero byte is
  // sent with the text.
  ATsendCI_event(88, sizeof kText, kText);
  Bytes arg = qvtest::Concat({bytesOf({88, 33, 0, 0, 0}), Text(kText), Bytes{0}});
  EXPECT_EQ(captured().sent.back(), qvtest::Message(12, {{TLV_CMD, Text("CI")},
                                                         {TLV_CMDARG, arg},
                                                         {TLV_SRC, Text("/to_ath")},
                                                         {TLV_DST, Text("/to_qvnet")}}));
  // The refusal has to come before the text is copied, because kText holds 33 bytes and not the
  // 1454 claimed.
  EXPECT_EQ(ATsendCI_event(88, 1454, kText), -1);

  g_ap_sta_count = 2;
  ATsendWA_event(WA_APP_ASSOC, "CameraAP");
  // The first byte is the kind and the second is g_ap_sta_count, so the count must be up to date
  // before the event is sent.
  EXPECT_EQ(elem(captured().sent.back(), TLV_CMDARG), bytesOf({5, 2}));
  EXPECT_EQ(elem(captured().sent.back(), TLV_RCSSID), Text("CameraAP"));
}

// Stores a finished answer through ath_save_ws and asks for it twice. The first send_ws_ack() uses
// it up, so the second finds nothing to send and the requester gets one answer.
TEST_F(AthCmds, SuspendAnswerIsSentOnceWhenDone) {
  Bytes empty;
  Bytes ws = command("WS", &empty);
  uint8_t buf[QVMSG_MAX] = {};
  std::memcpy(buf, ws.data(), ws.size());
  // The end marker comes off before the response is added, as an element placed behind it would
  // lie past the end of the message.
  sntlv_remove(buf, sizeof buf, TLV_EE);
  sntlv_add_dat(buf, sizeof buf, TLV_RSPARG, 1, 0);
  ath_save_ws(buf, sntlv_msg_len(buf, sizeof buf));
  send_ws_ack();
  send_ws_ack();
  ASSERT_EQ(captured().sent.size(), 1u);
  EXPECT_EQ(athtest::category(captured().sent[0]), 13);
  EXPECT_EQ(elem(captured().sent[0], TLV_RSPARG), Bytes{0});
  EXPECT_EQ(elem(captured().sent[0], TLV_DST), Text("/to_qvnet"));
}

// The four keys go out together in one message. Three of them, 75, 76 and 84, are those whose
// notifications CsiNotificationsSetTheDebugWordAtOnce plays back.
TEST_F(AthCmds, CsiRegistrationAsksForFourKeys) {
  register_csi_keys();
  ASSERT_EQ(captured().sent.size(), 1u);
  EXPECT_EQ(captured().sent[0], qvtest::Message(12, {{TLV_CMD, Text("CR")},
                                                     {TLV_CMDARG, {2, 75, 76, 77, 84}},
                                                     {TLV_SRC, Text("/to_ath")},
                                                     {TLV_DST, Text("/to_qvnet")}}));
}
