// The router and the command and reply handlers: bytes in through the main
// loop's path, the bytes that would leave checked exactly.
#include <gtest/gtest.h>

#include "btmHandlers.h"
#include "btmLog.h"
#include "btmMain.h"
#include "btmMsgs.h"
#include "btmRouter.h"
#include "btmTest.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using namespace btmtest;

// Feeds whole messages to the running daemon and compares the mailbox and the exact bytes of what
// it sends. Take hands over what was sent since the last call, so most tests call it first to
// discard the start-up requests. The tests go from plain routing by source, through dropped
// messages and the handlers of single codes, to the messages the daemon originates itself. Some
// globals, such as the debug words, carry over from one message to the next, so the order of rows
// matters in places. The last two tests expect the process to end.
class Router : public BtmWorld {};

TEST_F(Router, StartUpAsksForCapabilitiesAndTheWhiteList) {
  // SetUp ran the start-up; its two requests were recorded.
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].mbox, "/to_fwk");
  // Msg takes the source before the destination: the request comes from /to_ble and is meant for
  // /to_fwk.
  EXPECT_EQ(sent[0].bytes, Msg(14, "BL", {0x1B}, "/to_ble", "/to_fwk"));
  EXPECT_EQ(sent[1].bytes, Msg(14, "BL", {0x06, 0x00, 0xFF}, "/to_ble", "/to_fwk"));
}

TEST_F(Router, UnknownCodesGoByTheirSourceUnchanged) {
  Take();
  struct Case {
    const char* name;
    Bytes msg;
    const char* to;
  };
  // A message from the Bluetooth daemon goes to the network manager and the other sources here go
  // to the daemon. Reply takes the source and destination of the request and swaps them, so the
  // answer to CI has the network manager as its source and goes to the daemon. LF is the end of BL
  // joined to the start of FK and must still count as unknown.
  const Case cases[] = {
      {"network manager command to the daemon", Msg(14, "BP", {}, QVMBOXtoQVNET, QVMBOXtoBLE), QVMBOXtoFWK},
      {"daemon notice to the network manager", Msg(14, "BE", {}, QVMBOXtoBLE, QVMBOXtoQVNET), QVMBOXtoQVNET},
      {"daemon answer", Reply(14, "BP", {}, QVMBOXtoQVNET, QVMBOXtoBLE, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8}),
       QVMBOXtoQVNET},
      {"?? itself", Msg(14, "??", {1}, QVMBOXtoQVNET, QVMBOXtoBLE), QVMBOXtoFWK},
      {"odd-offset match LF", Msg(14, "LF", {1}, QVMBOXtoQVNET, QVMBOXtoBLE), QVMBOXtoFWK},
      {"answer to the daemon's own CI",
       Reply(14, "CI", {121, 1, 0, 0, 0, 4}, QVMBOXtoBLE, QVMBOXtoQVNET, {}, {0}), QVMBOXtoFWK},
      {"short source", Msg(14, "XX", {}, "/to_bl", QVMBOXtoBLE), QVMBOXtoFWK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectPassedOn(c.msg, c.to);
  }
}

TEST_F(Router, MalformedMessagesAreDroppedAndTheDaemonGoesOn) {
  Take();
  // The counter runs on across messages, so the test compares the difference and not the absolute
  // value.
  const unsigned before = btm_dropped_count();
  Bytes noSrc = qvtest::Message(14, {{TLV_CMD, Text("BP")}, {TLV_DST, Text(QVMBOXtoBLE)}});
  Bytes noCmd = qvtest::Message(14, {{TLV_SRC, Text(QVMBOXtoQVNET)}});
  Bytes truncated = Msg(14, "BL", {1, 1}, QVMBOXtoQVNET, QVMBOXtoBLE);
  // Cutting three bytes leaves the final element incomplete.
  truncated.resize(truncated.size() - 3);
  Bytes noEnd = Msg(14, "BL", {1, 1}, QVMBOXtoQVNET, QVMBOXtoBLE);
  // The length is right here; the closing byte alone is spoiled.
  noEnd.back() = 0xEF;
  const Bytes cases[] = {noSrc, noCmd, truncated, noEnd, Bytes{0, 2}};
  for (const Bytes& m : cases) {
    Feed(m);
  }
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(btm_dropped_count(), before + 4);  // the message without a source is the handler's drop
  // A reply route for a message without TLV_DST sends nothing either.
  Feed(qvtest::Message(14, {{TLV_CMD, Text("BL")}, {TLV_CMDARG, {5}}, {TLV_SRC, Text(QVMBOXtoQVNET)}}));
  EXPECT_TRUE(Take().empty());
}

// The lines of the debug path while a test watches them.
std::vector<std::string> g_lines;

// The text is copied, since the hook gets no more than a pointer to the line.
bool keepLine(const char* line) {
  g_lines.emplace_back(line);
  return true;
}

TEST_F(Router, HandlersDropMessagesWithoutTheirElementsWithAnAssertLine) {
  Take();
  // A null arg leaves TLV_CMDARG out altogether. That differs from an empty argument, which a
  // handler can still answer, as BL does with status 1.
  auto without = [](int category, const std::string& code, const Bytes* arg, bool dst) {
    std::vector<Elem> e = {{TLV_CMD, Text(code)}};
    if (arg != nullptr) {
      e.push_back({TLV_CMDARG, *arg});
    }
    // Odd categories are answers and come from the Bluetooth daemon here; even ones come from the
    // network manager.
    e.push_back({TLV_SRC, Text(category & 1 ? QVMBOXtoFWK : QVMBOXtoQVNET)});
    if (dst) {
      e.push_back({TLV_DST, Text(QVMBOXtoBLE)});
    }
    return qvtest::Message(category, e);
  };
  const Bytes blScan = {4};
  const Bytes shortYY = {0, 15, 7, 0};
  struct Case {
    const char* name;
    Bytes msg;
    const char* handler;
  };
  const Case cases[] = {
      {"BL without argument", without(14, "BL", nullptr, true), "BTsetBL"},
      {"FK without argument", without(14, "FK", nullptr, true), "BTsetFK"},
      {"BM without argument", without(14, "BM", nullptr, true), "BTsetBM"},
      {"BQ without argument", without(14, "BQ", nullptr, true), "BTsetBQ"},
      {"CN without argument", without(18, "CN", nullptr, true), "BTMsetCN"},
      {"BL answer without destination", without(15, "BL", &blScan, false), "BTrspBL"},
      {"BL answer to the daemon without argument", without(15, "BL", nullptr, true), "BTrspBL"},
      {"YY answer without argument", without(5, "YY", nullptr, true), "BTrspYY"},
      {"YY answer with a short argument", without(5, "YY", &shortYY, true), "BTrspYY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    // The hook is installed around this one message, so lines logged by other calls are not
    // counted.
    qvLogSetLineHook(keepLine);
    Feed(c.msg);
    qvLogSetLineHook(nullptr);
    EXPECT_TRUE(Take().empty());
    // The slash and the colon pin the whole handler name, so a longer name that contains it does
    // not match.
    const std::string where = std::string("/") + c.handler + ":";
    int asserts = 0;
    for (const std::string& line : g_lines) {
      if (line.find("ASSERT:") != std::string::npos && line.find(where) != std::string::npos) {
        ++asserts;
      }
    }
    // Exactly one line is wanted: none would mean that the message was lost elsewhere, two that
    // the handler went on after the first check.
    EXPECT_EQ(asserts, 1) << testing::PrintToString(g_lines);
  }
}

TEST_F(Router, RouteNames) {
  // The names cover -2 to 4; the values just outside, -3 and 5, both give the fallback text.
  EXPECT_STREQ(btm_route_name(-2), "MSG_FORWARD");
  EXPECT_STREQ(btm_route_name(4), "MSG_RSP_TO_QVN");
  EXPECT_STREQ(btm_route_name(5), "Unknown Dest");
  EXPECT_STREQ(btm_route_name(-3), "Unknown Dest");
}

TEST_F(Router, BlFromClientsBySubCommand) {
  Take();
  struct Case {
    int id;
    int category;
    const char* route;  // "fwk" unchanged, "ack"/"nak" answered to the network manager
  };
  // The rows mix sub-commands that pass, ones answered on the spot and ones refused, including 0,
  // the gap at 5 and the largest byte value. Some use category 10 instead of 2, and 5 is refused
  // under both.
  const Case cases[] = {
      {1, 2, "fwk"},  {2, 10, "fwk"}, {4, 2, "fwk"},   {6, 10, "fwk"},  {15, 2, "fwk"}, {19, 2, "fwk"},
      {27, 2, "fwk"}, {17, 2, "ack"}, {24, 10, "ack"}, {0, 2, "nak"},   {5, 2, "nak"},  {5, 10, "nak"},
      {23, 2, "nak"}, {28, 2, "nak"}, {31, 2, "nak"},  {255, 2, "nak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Bytes arg = {static_cast<uint8_t>(c.id), 0, 10};
    // The client is /to_qvhttp, which differs from the mailbox the answer leaves by, so the two
    // cannot be mixed up unnoticed.
    const Bytes in = Msg(c.category, "BL", arg, QVMBOXtoQVHTTP, QVMBOXtoBLE);
    Feed(in);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    if (std::string(c.route) == "fwk") {
      EXPECT_EQ(sent[0].mbox, "/to_fwk");
      EXPECT_EQ(sent[0].bytes, in);
    } else {
      EXPECT_EQ(sent[0].mbox, "/to_qvnet");
      const uint8_t status = std::string(c.route) == "ack" ? 0 : 1;
      // The answer repeats the argument in full and names the client as its destination, although
      // it is posted to the network manager's mailbox.
      EXPECT_EQ(sent[0].bytes, Reply(c.category, "BL", arg, "/to_qvhttp", "/to_ble", {}, {status}));
    }
  }
  // An empty argument is an invalid command.
  Feed(Msg(2, "BL", {}, QVMBOXtoQVHTTP, QVMBOXtoBLE));
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ElementOf(sent[0].bytes, TLV_RSPARG), Bytes{1});
}

TEST_F(Router, BlAnswersForClientsGoBackAndOwnOnesAreConsumed) {
  Take();
  // The answer to a client's BL 27 (its destination is the client).
  const Bytes clientAnswer = Reply(2, "BL", {27}, QVMBOXtoQVHTTP, QVMBOXtoBLE, {}, {0, 1, 2, 3, 4, 5, 6});
  Feed(clientAnswer);
  std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mbox, "/to_qvnet");
  EXPECT_EQ(sent[0].bytes, clientAnswer);
  // The client's answer carried status 0 and six hash bytes, but it was not for the daemon, so its
  // own copy must stay zero.
  EXPECT_EQ(Bytes(btm_get_identity_hash(), btm_get_identity_hash() + 6), Bytes(6, 0));

  struct Case {
    const char* name;
    Bytes rsp;
    Bytes hash;
  };
  // The hash is taken when the status is 0 and six bytes follow. The accepted row comes last
  // because the hash persists: the first two rows can then show that it is still zero.
  const Case cases[] = {
      {"NAK", {1, 9, 9, 9, 9, 9, 9}, Bytes(6, 0)},
      {"short", {0, 9, 9, 9}, Bytes(6, 0)},
      {"ACK", {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(FwkAnswerBL({0x1B}, c.rsp));
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(Bytes(btm_get_identity_hash(), btm_get_identity_hash() + 6), c.hash);
  }
  // Without its answer element the hash stays as it was.
  Feed(qvtest::Message(15, {{TLV_CMD, Text("BL")},
                            {TLV_CMDARG, {0x1B}},
                            {TLV_DST, Text(QVMBOXtoBLE)},
                            {TLV_SRC, Text(QVMBOXtoFWK)}}));
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(btm_get_identity_hash()[0], 0x11);
}

TEST_F(Router, CsiNotificationsUpdateCopiesAndGoOnToTheDaemon) {
  Take();
  auto cn = [](uint8_t key, const Bytes& value) {
    // An argument is the key, the value length in four bytes low byte first, and the value. This
    // helper fills one length byte, so values must stay under 256 bytes.
    Bytes arg = {key, static_cast<uint8_t>(value.size()), 0, 0, 0};
    for (uint8_t b : value) {
      arg.push_back(b);
    }
    return Msg(18, "CN", arg, QVMBOXtoQVNET, QVMBOXtoBLE);
  };
  struct Case {
    const char* name;
    Bytes msg;
    uint32_t level;
    uint32_t hexdump;
    uint16_t mode;
  };
  // The rows build on each other, as levels and mode persist. In the fourth the word is
  // 0x01000110: its low byte 0x10 is replaced by the kept level 0x24 and the bit 0x4000 is added,
  // giving 0x01004124.
  const Case cases[] = {
      {"wireless mode", cn(18, {0x01, 0x02}), 0x4024, 0, 0x0201},
      {"wireless mode, one byte: unchanged", cn(18, {0x07}), 0x4024, 0, 0x0201},
      {"level 0: level byte kept, logging bit set, rest cleared", cn(75, {0, 0, 0, 0}), 0x4024, 0, 0x0201},
      {"level word with other bits", cn(75, {0x10, 0x01, 0, 0x01}), 0x01004124, 0, 0x0201},
      {"hex-dump word", cn(76, {0x00, 0x00, 0x00, 0x0C}), 0x01004124, 0x0C000000, 0x0201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(c.msg);
    const std::vector<Sent> sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].mbox, "/to_fwk");
    // The notification goes on unchanged even when the daemon's own copy takes a different value
    // from it.
    EXPECT_EQ(sent[0].bytes, c.msg);
    EXPECT_EQ(g_debug_level, c.level);
    EXPECT_EQ(g_debug, c.hexdump);
    EXPECT_EQ(pBtMan->wireless_mode, c.mode);
  }
  // These are process-wide globals, so they are put back for the tests that follow.
  g_debug_level = BTM_DEBUG_START;
  g_debug = 0;
  // A declared length beyond the argument reads only what is there.
  const Bytes lying = Msg(18, "CN", {18, 200, 0, 0, 0, 0x03}, QVMBOXtoQVNET, QVMBOXtoBLE);
  Feed(lying);
  EXPECT_EQ(pBtMan->wireless_mode, 0x0201);
  EXPECT_EQ(Take().size(), 1u);
}

TEST_F(Router, RepliesOfTheNetworkManagerAndCameraAreConsumed) {
  Take();
  // Accepted, refused and incomplete answers are mixed on purpose: whatever the status, an answer
  // meant for the daemon must not be forwarded or cause a new message.
  const Bytes msgs[] = {
      Reply(2, "PD", {1, 3}, QVMBOXtoBLE, QVMBOXtoQVNET, {}, {0}),
      Reply(2, "PD", {1, 3}, QVMBOXtoBLE, QVMBOXtoQVNET, {}, {1}),
      Reply(2, "PX", {}, QVMBOXtoBLE, QVMBOXtoQVNET, {}, {0}),
      Reply(14, "BQ", {2, 1, 0, 0, 0, 23, 0}, QVMBOXtoBLE, QVMBOXtoFWK, {}, {1}),
      qvtest::Message(15, {{TLV_CMD, Text("BQ")},
                           {TLV_CMDARG, {2}},
                           {TLV_DST, Text(QVMBOXtoBLE)},
                           {TLV_SRC, Text(QVMBOXtoFWK)}}),
      Reply(4, "YY", {0, 3, 1, 0, 0}, QVMBOXtoBLE, QVMBOXtoCAMERA, {}, {0}),
      Reply(4, "YY", {0, 15, 7}, QVMBOXtoBLE, QVMBOXtoCAMERA, {}, {0}),
      qvtest::Message(5, {{TLV_CMD, Text("YY")},
                          {TLV_CMDARG, {0, 15, 7, 0, 0}},
                          {TLV_DST, Text(QVMBOXtoBLE)},
                          {TLV_SRC, Text(QVMBOXtoCAMERA)}}),
  };
  for (const Bytes& m : msgs) {
    Feed(m);
  }
  EXPECT_TRUE(Take().empty());
}

TEST_F(Router, OriginatedMessagesExactBytes) {
  Take();
  EXPECT_EQ(BTMsendBM(16), 0);
  EXPECT_EQ(BTMsendPD(std::vector<uint8_t>{1, 3}.data(), 2), 0);
  EXPECT_EQ(BTMsendPX(nullptr, 0), 0);
  const uint8_t lang = 4;
  // The argument becomes key 121, the length 1 in four bytes, and the value 4.
  EXPECT_EQ(BTsendCI(121, 1, &lang), 0);
  // Starting narration sends 7 in the third argument byte, and stopping it sends 8.
  EXPECT_EQ(appc_narration(1), 0);
  EXPECT_EQ(appc_narration(0), 0);
  const uint8_t ctx[2] = {2, 5};
  const uint8_t pb[3] = {0x08, 0x01, 0x10};
  // The two context bytes travel in a TLV_CONTEXT element of their own and are not joined to the
  // payload.
  EXPECT_EQ(BTsend_TLV_to_qvNet("PN", pb, 3, ctx, 2), 0);
  const std::vector<Sent> sent = Take();
  ASSERT_EQ(sent.size(), 7u);
  // The mailbox and the destination element differ for BM and YY: both are posted to the network
  // manager while naming another receiver.
  const Sent expect[] = {
      {QVMBOXtoQVNET, Msg(14, "BM", {16}, QVMBOXtoBLE, QVMBOXtoWIF)},
      {QVMBOXtoQVNET, Msg(2, "PD", {1, 3}, QVMBOXtoBLE, QVMBOXtoQVNET)},
      {QVMBOXtoQVNET, Msg(2, "PX", {}, QVMBOXtoBLE, QVMBOXtoQVNET)},
      {QVMBOXtoQVNET, Msg(14, "CI", {121, 1, 0, 0, 0, 4}, QVMBOXtoBLE, QVMBOXtoQVNET)},
      {QVMBOXtoQVNET, Msg(4, "YY", {0, 15, 7, 0, 0}, QVMBOXtoBLE, QVMBOXtoCAMERA)},
      {QVMBOXtoQVNET, Msg(4, "YY", {0, 15, 8, 0, 0}, QVMBOXtoBLE, QVMBOXtoCAMERA)},
      {QVMBOXtoQVNET, Msg(14, "PN", {0x08, 0x01, 0x10}, QVMBOXtoBLE, QVMBOXtoQVNET, {{TLV_CONTEXT, {2, 5}}})},
  };
  // The comparison goes by position, so the order of sending is checked as well.
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].mbox, expect[i].mbox);
    EXPECT_EQ(sent[i].bytes, expect[i].bytes);
  }
  // A protobuf payload that cannot fit one message is lost, never cut.
  std::vector<uint8_t> huge(1460, 0x55);
  EXPECT_EQ(BTsend_TLV_to_qvNet("PB", huge.data(), static_cast<int>(huge.size()), ctx, 2), -1);
  EXPECT_TRUE(Take().empty());
}

TEST_F(Router, RunningWithoutATorvelManagerEndsTheProcess) {
  // The statement runs in a child process, so clearing the pointer does not reach the fixture that
  // TearDown still has to clean up. The empty pattern accepts any error output.
  EXPECT_EXIT(
      {
        pBtMan->h_torvel = nullptr;
        state_machines_run();
      },
      testing::ExitedWithCode(2), "");
}

TEST(RouterDeath, CsiValueOverElevenBytesEndsTheProcess) {
  // Twelve bytes is the smallest value over the limit. The process ends with status 2 rather than
  // returning an error, so callers must check the size beforehand.
  const uint8_t value[12] = {};
  EXPECT_EXIT(BTsendCI(121, 12, value), testing::ExitedWithCode(2), "");
}

}  // namespace
