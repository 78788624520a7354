// The dispatcher and the command tables: which row a message reaches, the
// reply it gets byte for byte, and what is dropped without ending the
// daemon. Sends are recorded; suspend and resume run with recording
// operations in place of the outside world.
#include <gtest/gtest.h>

#include "plaDispatch.h"
#include "plaIo.h"
#include "plaPower.h"
#include "plaTables.h"
#include "plaTest.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

using platest::Bytes;
using platest::Hex;
using platest::Message;
using platest::reply;
using platest::request;
using platest::sent;
using platest::Text;

// Counted in yvoAbsent, so a test can tell whether a "PS" message got as far as the power
// operations or was refused before them.
int g_psCalls = 0;
int yvoAbsent() {
  ++g_psCalls;
  return -3;
}
int gone() {
  return 0;
}
int zero() {
  return 0;
}
void noPause(int) {}
// The entries are matched to the fields of PlaPowerOps by position, so a change of the field order
// there must be followed here. noPause returns at once and keeps the tests from waiting.
const PlaPowerOps kQuietOps = {yvoAbsent, gone, zero, noPause, zero, zero};

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    platest::recordSends();
    platest::csiReset();
    pla_power_set_ops(&kQuietOps);
    g_psCalls = 0;
  }
  void TearDown() override { pla_power_set_ops(nullptr); }

  // Runs the message through the table of its category.
  int process(Bytes m) {
    // The length comes from the first two header bytes, high byte first, and the category that
    // picks the table from the fourth. Header 00 2c 00 10 means 44 bytes of category 16. Padding
    // the buffer does not change this length.
    m.resize(QVMSG_MAX);
    const int len = (m[0] << 8) | m[1];
    return plt_process_qvmsg(m.data(), len, QVMSG_MAX, pla_table_of(m[3]));
  }
  // Takes the length from the caller instead of the header, so that a test can let the two
  // disagree.
  int processRaw(Bytes m, int len) {
    m.resize(QVMSG_MAX);
    return plt_process_qvmsg(m.data(), len, QVMSG_MAX, pla_table_of(m[3]));
  }
};

// An accepted command is answered with {0} and a refused one with {1}, the rest of the reply being
// equal. The lengths sit on the limits: "BC" takes 1 to 33 bytes, "DB" is refused with 7 and with
// 9, and names are case-sensitive.
TEST_F(DispatchTest, RepliesByTheRule) {
  const Bytes ack = {0};
  const Bytes refused = {1};
  struct Case {
    const char* name;
    int category;
    const char* cmd;
    Bytes arg;
    const Bytes* rsp;
  };
  const Bytes bc33(33, 'x');
  const Bytes bc34(34, 'x');
  const Case cases[] = {
      {"factory reset notice", 16, "FB", {}, &ack},
      {"OD", 16, "OD", {}, &ack},
      {"BC of one byte", 2, "BC", {7}, &ack},
      {"BC of 33 bytes", 2, "BC", bc33, &ack},
      {"BC of 34 bytes", 2, "BC", bc34, &refused},
      {"BC empty", 2, "BC", {}, &refused},
      {"unknown command", 16, "QQ", {}, &refused},
      {"DB of 7 bytes", 16, "DB", Bytes(7, 0), &refused},
      {"DB of 9 bytes", 16, "DB", Bytes(9, 0), &refused},
      {"PS with an argument", 16, "PS", {0}, &refused},
      {"FB with an argument", 16, "FB", {0}, &refused},
      {"CN of 4 bytes", 18, "CN", Bytes(4, 0), &refused},
      {"lower-case ps", 16, "ps", {}, &refused},
      {"unknown answer", 17, "ZZ", {}, &refused},
      {"answer of the wrong length", 17, "ET", {4, 4}, &refused},
      {"PS", 16, "PS", {}, &ack},
      {"PR", 16, "PR", {}, &ack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent().clear();
    // PLA_REPLIED says that an answer went out, not that the command was accepted: the refused
    // cases return it too.
    EXPECT_EQ(PLA_REPLIED, process(request(c.category, c.cmd, c.arg, "/to_t_asker", QVMBOXtoPLA)));
    ASSERT_EQ(sent().size(), 1u);
    // The reply is put into the network manager's mailbox even though the asker is "/to_t_asker";
    // the asker's name appears only inside, as TLV_DST.
    EXPECT_EQ(sent()[0].mbox, "/to_qvnet");
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(c.category, c.cmd, c.arg, "/to_t_asker", "/to_pla", c.rsp)));
  }
}

TEST_F(DispatchTest, SuspendReplyIsWhatTheNetworkManagerExpects) {
  // "PS" as the network manager sends it, and its answer as the network
  // manager's reply table takes it.
  EXPECT_EQ(PLA_REPLIED, process(request(16, "PS", {}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  ASSERT_EQ(sent().size(), 1u);
  // The header holds the length 0x002f and the category 17, one above the request's 16. In an
  // element the third byte is the low byte of the length and the fourth is the type. The sum is 4
  // + 6 + 4 + 13 + 11 + 5 + 4 = 47 = 0x2f.
  EXPECT_EQ(Hex(sent()[0].bytes),
            "002f0011"
            "000002415053"                // TLV_CMD "PS"
            "00000042"                    // TLV_CMDARG, empty
            "000009432f746f5f71766e6574"  // TLV_DST "/to_qvnet"
            "000007442f746f5f706c61"      // TLV_SRC "/to_pla"
            "0000014500"                  // TLV_RSPARG {0}
            "000000ee");
  // The operation returned -3, yet the reply above is {0}: the acknowledgement does not carry the
  // outcome of the suspend.
  EXPECT_EQ(g_psCalls, 1);
}

// A TLV_CMDARG that is absent differs from an empty one. "PS" with an empty one runs, while here
// the default row answers {1}, the power operations stay untouched, and the reply has no
// TLV_CMDARG either.
TEST_F(DispatchTest, KnownCommandWithoutArgumentGetsTheDefaultRow) {
  testing::internal::CaptureStderr();
  const Bytes m =
      Message(16, {{TLV_CMD, Text("PS")}, {TLV_SRC, Text(QVMBOXtoQVNET)}, {TLV_DST, Text(QVMBOXtoPLA)}});
  EXPECT_EQ(PLA_REPLIED, process(m));
  // rfind with position 0 matches only at the very start, so this tests for a prefix and lets more
  // text follow.
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("ERROR - Illegal parm length PS:(0<=0<=0)\n", 0),
            0u);
  EXPECT_EQ(g_psCalls, 0);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(Message(17, {{TLV_CMD, Text("PS")},
                                                   {TLV_DST, Text("/to_qvnet")},
                                                   {TLV_SRC, Text("/to_pla")},
                                                   {TLV_RSPARG, {1}}})));
}

// Both messages match a row of the answer table and end there without a reply. An answer with an
// unknown name or a wrong length is not dropped like this: it gets {1}, as the cases of
// RepliesByTheRule show.
TEST_F(DispatchTest, AnswersToOwnRequestsAreDropped) {
  EXPECT_EQ(PLA_NO_REPLY, process(reply(16, "CR", {1, 13}, QVMBOXtoPLA, QVMBOXtoQVNET, nullptr)));
  EXPECT_EQ(PLA_NO_REPLY, process(request(17, "ET", {0}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  EXPECT_TRUE(sent().empty());
}

TEST_F(DispatchTest, MalformedMessagesAreDroppedAndTheDaemonGoesOn) {
  const Bytes good = request(16, "FB", {}, QVMBOXtoQVNET, QVMBOXtoPLA);
  Bytes badLength = good;
  // Offset 4 skips the header and 2 reaches the low length byte of the first element. It claims 9
  // bytes where "FB" has 2, so whatever follows would be read from the wrong place.
  badLength[4 + 2] = 9;  // TLV_CMD claims 9 bytes
  Bytes noEnd = good;
  // Spoils the type byte 0xee of the closing element and leaves the length of the message correct.
  noEnd[noEnd.size() - 1] = 0x58;
  struct Case {
    const char* name;
    Bytes m;
    int len;
  };
  const Case cases[] = {
      {"no TLV_DST", Message(16, {{TLV_CMD, Text("FB")}, {TLV_CMDARG, {}}, {TLV_SRC, Text(QVMBOXtoQVNET)}}),
       -1},
      {"no TLV_SRC", Message(16, {{TLV_CMD, Text("FB")}, {TLV_CMDARG, {}}, {TLV_DST, Text(QVMBOXtoPLA)}}),
       -1},
      {"no TLV_CMD",
       Message(16, {{TLV_CMDARG, {}}, {TLV_SRC, Text(QVMBOXtoQVNET)}, {TLV_DST, Text(QVMBOXtoPLA)}}), -1},
      {"element longer than the message", badLength, -1},
      {"no end element", noEnd, -1},
      {"fewer bytes than the header says", good, static_cast<int>(good.size()) - 1},
      {"only a header", {0, 4, 0, 16}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent().clear();
    // A length of -1 in a case stands for the true size, so the fault lies in the content. The
    // other cases pass their own length.
    EXPECT_EQ(PLA_DROPPED, processRaw(c.m, c.len < 0 ? static_cast<int>(c.m.size()) : c.len));
    EXPECT_TRUE(sent().empty());
  }
  // A one-letter command is simply unknown.
  sent().clear();
  EXPECT_EQ(PLA_REPLIED, process(request(16, "F", {}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  ASSERT_EQ(sent().size(), 1u);
  // The last four bytes are the end element, so the fifth from the end is the single byte of
  // TLV_RSPARG; 1 means refused.
  EXPECT_EQ(sent()[0].bytes.at(sent()[0].bytes.size() - 5), 1);
}

// The network manager's inbox is there before the daemon starts: a reply
// that cannot go to it ends the daemon instead of being lost in silence.
TEST_F(DispatchTest, ReplyThatCannotBeSentEndsTheDaemon) {
  // From here on the recorded send fails. EXPECT_EXIT runs the statement in a child process, so
  // the exit with 255 ends the child and the test goes on.
  platest::recordSends(true);
  EXPECT_EXIT(process(request(16, "FB", {}, QVMBOXtoQVNET, QVMBOXtoPLA)), testing::ExitedWithCode(255),
              "qvMbox_send");
}

// The argument is two words of four bytes, low byte first: the level, then the mask. 78 56 34 12
// becomes 0x12345678 and 04 03 02 01 becomes 0x01020304. Both are globals, so they are saved first
// and put back at the end.
TEST_F(DispatchTest, DebugWordsAreSetWithoutReply) {
  const uint32_t level = g_debug_level;
  const uint32_t mask = g_debug;
  EXPECT_EQ(PLA_NO_REPLY,
            process(request(16, "DB", {0x20, 0, 0, 0, 1, 0, 0, 0}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  EXPECT_EQ(g_debug_level, 32u);
  EXPECT_EQ(g_debug, 1u);
  EXPECT_EQ(PLA_NO_REPLY,
            process(request(16, "DB", {0x78, 0x56, 0x34, 0x12, 4, 3, 2, 1}, QVMBOXtoQVNET, QVMBOXtoPLA)));
  EXPECT_EQ(g_debug_level, 0x12345678u);
  EXPECT_EQ(g_debug, 0x01020304u);
  EXPECT_TRUE(sent().empty());
  g_debug_level = level;
  g_debug = mask;
}

// An empty output is sent as one zero byte and not as an empty TLV_RSPARG, so on the wire it looks
// the same as a plain acknowledgement.
TEST_F(DispatchTest, ControlRequestWithoutPrefixAnswersAnEmptyOutput) {
  const Bytes arg = Text("/nothing/here");
  EXPECT_EQ(PLA_REPLIED, process(request(16, "GC", arg, "/to_t_gc", QVMBOXtoPLA)));
  ASSERT_EQ(sent().size(), 1u);
  const Bytes rsp = {0};
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(16, "GC", arg, "/to_t_gc", "/to_pla", &rsp)));
}

TEST_F(DispatchTest, TablesHoldTheirRowsInOrder) {
  EXPECT_STREQ(pla_cmd_table.keys, "DBBCPSPRCNFBODGCet??");
  EXPECT_EQ(pla_cmd_table.count, 10);
  EXPECT_STREQ(pla_rsp_table.keys, "CRET??");
  EXPECT_EQ(pla_rsp_table.count, 3);
  EXPECT_EQ(pla_cmd_table.rows[9].handler, PLcmdDefault);
  EXPECT_EQ(pla_rsp_table.rows[2].handler, PLcmdDefault);
}

// Requests carry TLV_SRC before TLV_DST, the reverse of the order in replies, and the comparison
// is byte for byte. The length is 4 + 6 + 6 + 11 + 13 + 4 = 44 = 0x2c.
TEST_F(DispatchTest, OwnRequestsGoToTheNetworkManager) {
  const uint8_t subscribe[2] = {1, 13};
  EXPECT_EQ(pla_send_request("CR", subscribe, 2, 16), 0);
  const uint8_t offline = 12;
  EXPECT_EQ(pla_send_request("ET", &offline, 1, 16), 0);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].mbox, "/to_qvnet");
  EXPECT_EQ(Hex(sent()[0].bytes),
            "002c0010"
            "000002414352"                // TLV_CMD "CR"
            "00000242010d"                // TLV_CMDARG {1, 13}
            "000007442f746f5f706c61"      // TLV_SRC "/to_pla"
            "000009432f746f5f71766e6574"  // TLV_DST "/to_qvnet"
            "000000ee");
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(request(16, "ET", {12}, "/to_pla", "/to_qvnet")));
  platest::recordSends(true);
  EXPECT_EXIT(pla_send_request("ET", &offline, 1, 16), testing::ExitedWithCode(255), "qvMbox_send");
}

}  // namespace
