// Power sequences set by the phone app: the protobuf request turned into the
// text of the CSI key, the "CI" that stores it, the packed generic answer,
// the "PB" carriage of the wireless-management feature and the legacy
// getters. Byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "netConf.h"
#include "netIo.h"
#include "netRouter.h"
#include "netTest.h"
#include "powerProto.h"
#include "powerSeq.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wirelessManagement/RequestSetSuspendSequence.pb-c.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::NetTest;
using nettest::reply;
using nettest::request;
using nettest::Text;

constexpr qvTLcmd kRows[] = {
    {PRBsetPB, 1500, 0, 0}, {PRBsetRP, 20, 0, 0}, {PRBsetSP, 1500, 0, 0},  {PRBsetOP, 1500, 0, 0},
    {PBgetRP, 0, 0, 0},     {PBgetSP, 0, 0, 0},   {KHtlcFail, 1500, 0, 0},
};
const qvTLcmdTable kTable = {"PBRPSPOPrpsp??", kRows, 7};

constexpr const char* kHttp = "/to_kxpair77";

struct Entry {
  int unit;
  int state;
  int32_t value;
};

// The packed RequestSetSuspendSequence of the entries.
Bytes pack(const std::vector<Entry>& entries) {
  // p holds pointers into e, so e gets its full size here and must not grow afterwards. Both must
  // live until the packing below is done.
  std::vector<WirelessManagement__RequestSetSuspendSequence__SuspendInstructionEntry> e(entries.size());
  std::vector<WirelessManagement__RequestSetSuspendSequence__SuspendInstructionEntry*> p(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    wireless_management__request_set_suspend_sequence__suspend_instruction_entry__init(&e[i]);
    // The casts let codes outside the enumerations through, such as -1, 16 or 31, which the
    // refusal cases need.
    e[i].time_unit = static_cast<WirelessManagement__EnumTimeUnit>(entries[i].unit);
    e[i].power_state = static_cast<WirelessManagement__EnumPowerState>(entries[i].state);
    e[i].time_value = entries[i].value;
    p[i] = &e[i];
  }
  WirelessManagement__RequestSetSuspendSequence req = WIRELESS_MANAGEMENT__REQUEST_SET_SUSPEND_SEQUENCE__INIT;
  req.n_entries = entries.size();
  req.entries = p.data();
  Bytes out(wireless_management__request_set_suspend_sequence__get_packed_size(&req));
  wireless_management__request_set_suspend_sequence__pack(&req, out.data());
  return out;
}

// {SECONDS, BLE_STA_AP, 30}, {MINUTES, OFF, 0}.
const Bytes kTwo = {0x0a, 0x06, 0x08, 0x04, 0x10, 0x01, 0x18, 0x1e,
                    0x0a, 0x06, 0x08, 0x01, 0x10, 0x04, 0x18, 0x00};
// The text orders the fields differently from the message: index, power state, value, time unit.
// The first entry {4, 1, 30} thus reads 0,PWR_ALL_ON,30,SECS.
const std::string kTwoText = "0,PWR_ALL_ON,30,SECS;1,PWR_ALL_OFF,0,MINS;";

// A message of one number: 08 is the key of field 1 and the second byte is the status. The cases
// below use 0 for not stored, 1 for success, 2 for ill formed and 3 for not supported.
const Bytes kSuccess = {0x08, 0x01};
const Bytes kIllFormed = {0x08, 0x02};

// The "CI" the daemon sends itself to store a text in a key.
Bytes selfCi(uint8_t key, const std::string& text) {
  // For kTwoText, 42 characters, and key 91 the argument starts 5b 2a 00 00 00, and the text
  // follows without a NUL.
  Bytes arg(5 + text.size(), 0);
  arg[0] = key;
  arg[1] = static_cast<uint8_t>(text.size());
  arg[2] = static_cast<uint8_t>(text.size() >> 8);
  for (size_t i = 0; i < text.size(); ++i) {
    arg[5 + i] = static_cast<uint8_t>(text[i]);
  }
  return request(18, "CI", arg, QVMBOXtoQVNET, QVMBOXtoQVNET);
}

Bytes pb(uint8_t feature, uint8_t command, const Bytes& arg) {
  return Message(14, {{TLV_CMD, Text("PB")},
                      {TLV_CMDARG, arg},
                      {TLV_CONTEXT, {feature, command}},
                      {TLV_SRC, Text(QVMBOXtoBLE)},
                      {TLV_DST, Text(QVMBOXtoQVNET)}});
}
// The feature is fixed at 3, the one that "PB" answers; other features are dropped. The
// destination comes before the source, as the comparison is byte for byte.
Bytes pbAnswer(uint8_t response, const Bytes& arg, const Bytes& rsp) {
  return Message(15, {{TLV_CMD, Text("PB")},
                      {TLV_CMDARG, arg},
                      {TLV_CONTEXT, {3, response}},
                      {TLV_DST, Text(QVMBOXtoBLE)},
                      {TLV_SRC, Text(QVMBOXtoQVNET)},
                      {TLV_RSPARG, rsp}});
}

class PowerProto : public NetTest {
 protected:
  // Goes through the router rather than straight to a handler, so the length limits in kRows apply
  // first.
  int route(const Bytes& msg) {
    uint8_t buf[QVMSG_MAX] = {};
    std::memcpy(buf, msg.data(), msg.size());
    return process_cmd_rsp(buf, static_cast<int>(msg.size()), QVMSG_MAX, 0, 0, kTable);
  }
  static std::string version() {
    const char* v = conf_get(CONF_USER, "remote_suspend_version2");
    return v != nullptr ? v : "(none)";
  }
  // On failure the converter leaves its error message in the same buffer, so a case can compare
  // either outcome as one string; the prefix -1: marks the failure.
  static std::string text(const Bytes& request, size_t cap = 1500) {
    std::vector<char> out(cap);
    int n = power_proto_to_text(request.data(), request.size(), out.data(), cap);
    return std::string(n >= 0 ? "" : "-1:") + out.data();
  }
};

TEST_F(PowerProto, RequestToText) {
  // Ties the helper to bytes written by hand, since the cases below rely on pack().
  ASSERT_EQ(pack({{4, 1, 30}, {1, 4, 0}}), kTwo);
  struct Case {
    const char* name;
    Bytes request;
    std::string text;
  };
  // Time units up to 15 and power states up to 30 have names; 16, 31 and negative codes are
  // refused. A negative value is accepted, but the last entry's value must be 0. An entry without
  // its value does not decode, while an empty request decodes to no entries and so gets a
  // different message.
  const Case cases[] = {
      {"two entries", kTwo, kTwoText},
      {"last value not 0", pack({{4, 1, 30}, {1, 4, 5}}), "-1:SP ERROR-must end with 0"},
      {"not a request", {0xff, 0xff}, "-1:ERROR-invalid protobuf=power sequence"},
      {"entry without its value",
       {0x0a, 0x04, 0x08, 0x04, 0x10, 0x01},
       "-1:ERROR-invalid protobuf=power sequence"},
      {"no entries", {}, "-1:ERROR-empty power sequence"},
      {"opcode outside the table", pack({{16, 1, 0}}), "-1:ERROR-unknown time unit or power state"},
      {"operand outside the table", pack({{1, 31, 0}}), "-1:ERROR-unknown time unit or power state"},
      {"negative opcode", pack({{-1, 1, 0}}), "-1:ERROR-unknown time unit or power state"},
      {"codes of the text only", pack({{14, 30, 7}, {15, 29, 0}}),
       "0,RR_PARM_END,7,STOP;1,PWR_BLE_ONLY,0,RR_OPCODE_END;"},
      {"negative values", pack({{8, 7, -3}, {1, 4, 0}}), "0,REG_A,-3,DECR_SNZ;1,PWR_ALL_OFF,0,MINS;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.request), c.text);
  }
  // The text is bounded by the store's limit and by the buffer.
  std::vector<Entry> entries;
  std::string want;
  // Finds the longest text that the store can hold. An entry takes 21 characters while its index
  // has one digit, 22 with two and so on, so the limit is tested before each one is added.
  while (true) {
    std::string next = std::to_string(entries.size()) + ",PWR_ALL_OFF,0,MINS;";
    if (want.size() + next.size() > CSI_VALUE_MAX) {
      break;
    }
    want += next;
    entries.push_back({1, 4, 0});
  }
  EXPECT_EQ(text(pack(entries)), want);
  entries.push_back({1, 4, 0});
  EXPECT_EQ(text(pack(entries)), "-1:ERROR-power sequence too long");
  // The buffer must also hold the closing NUL: kTwoText has 42 characters, so 42 bytes are too few
  // and 43 are enough.
  EXPECT_EQ(text(kTwo, kTwoText.size()), "-1:ERROR-power sequence too long");
  EXPECT_EQ(text(kTwo, kTwoText.size() + 1), kTwoText);
}

TEST_F(PowerProto, SuspendSequenceFromTheHttpServer) {
  EXPECT_EQ(route(request(2, "SP", kTwo, kHttp, QVMBOXtoQVNET)), MSG_RESPOND);
  // The store message the daemon sends to itself goes out before the answer, because the answer
  // depends on whether that message was accepted.
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].mbox, "/to_qvnet");
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(selfCi(91, kTwoText)));
  EXPECT_EQ(sent()[1].mbox, kHttp);
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(2, "SP", kTwo, kHttp, "/to_qvnet", kSuccess)));
  EXPECT_EQ(version(), "0x13");
  EXPECT_TRUE(logged("/fr_kxpair77:PB CSI_REMOTE_SUSPEND=" + kTwoText + "\n"));
}

TEST_F(PowerProto, ResumeAndColdBootSequences) {
  struct Case {
    const char* cmd;
    uint8_t key;
    const char* logName;
  };
  // kTwo is 16 bytes long and so fits the 20-byte limit of the "RP" row.
  for (const Case& c : {Case{"RP", 85, "CSI_REMOTE_RESUME"}, Case{"OP", 93, "CSI_REMOTE_COLDBOOT"}}) {
    SCOPED_TRACE(c.cmd);
    clearSent();
    EXPECT_EQ(route(request(10, c.cmd, kTwo, QVMBOXtoWIF, QVMBOXtoQVNET)), MSG_RESPOND);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(selfCi(c.key, kTwoText)));
    EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(10, c.cmd, kTwo, "/to_wif", "/to_qvnet", kSuccess)));
    EXPECT_TRUE(logged(std::string("/fr_wif    :PB ") + c.logName + "=" + kTwoText + "\n"));
  }
  // Only a suspend sequence marks the version.
  EXPECT_EQ(version(), "(none)");
}

TEST_F(PowerProto, IllFormedRequestsStoreNothing) {
  // A mark set beforehand shows that a refused request does not move it to 0x13.
  conf_set(CONF_USER, "remote_suspend_version2", "0x12");
  struct Case {
    const char* name;
    int category;
    const char* cmd;
    Bytes arg;
    Bytes answer;
    std::string log;
  };
  const Bytes notZero = pack({{4, 1, 30}, {1, 4, 5}});
  // 1000 needs two bytes as a varint, so the entries take 8 + 9 + 8 = 25 bytes: over the limit of
  // the "RP" row and well under that of "SP" and "OP".
  const Bytes long21 = pack({{4, 1, 30}, {2, 2, 1000}, {1, 4, 0}});
  ASSERT_GT(long21.size(), 20u);
  // The first three reach the handler, which answers with a packed status. The last is refused by
  // the router because of its length, so its answer is the single byte 1 and not a protobuf
  // message.
  const Case cases[] = {
      {"not ending with 0", 2, "SP", notZero, kIllFormed, "/fr_kxpair77:PB SP ERROR-must end with 0\n"},
      {"not a request",
       2,
       "OP",
       {0x55},
       kIllFormed,
       "/fr_kxpair77:PB ERROR-invalid protobuf=power sequence\n"},
      {"empty", 2, "SP", {}, kIllFormed, "/fr_kxpair77:PB ERROR-empty power sequence\n"},
      {"over 20 bytes for the resume row", 2, "RP", long21, {1}, "Unexpected 'RP' command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    clearLog();
    EXPECT_GE(route(request(c.category, c.cmd, c.arg, kHttp, QVMBOXtoQVNET)), MSG_RESPOND);
    // One message means the answer alone: nothing was sent to the store.
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(c.category, c.cmd, c.arg, kHttp, "/to_qvnet", c.answer)));
    EXPECT_TRUE(logged(c.log)) << log();
    EXPECT_EQ(version(), "0x12");
  }
  // "SP" and "OP" take up to 1500 bytes from every table, the HTTP
  // server's and the internal links' alike.
  const struct {
    int category;
    const char* cmd;
    const char* src;
    int key;
  } takers[] = {{2, "SP", kHttp, 91}, {2, "OP", kHttp, 93}, {14, "SP", QVMBOXtoBLE, 91}};
  for (const auto& t : takers) {
    SCOPED_TRACE(std::to_string(t.category) + t.cmd);
    clearSent();
    EXPECT_EQ(route(request(t.category, t.cmd, long21, t.src, QVMBOXtoQVNET)), MSG_RESPOND);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(Hex(sent()[0].bytes),
              Hex(selfCi(t.key, "0,PWR_ALL_ON,30,SECS;1,PWR_AP_OFF,1000,HOURS;2,PWR_ALL_OFF,0,MINS;")));
    EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(t.category, t.cmd, long21, t.src, "/to_qvnet", kSuccess)));
  }
}

TEST_F(PowerProto, UnstoredSequenceIsNotReportedAsSuccess) {
  // The refused post still appears in sent(), so the answer is entry 1. Its status is 0 and the
  // version stays unmarked: the mark is set only once the store message has been accepted.
  failMailbox(QVMBOXtoQVNET, NET_REFUSED);
  EXPECT_EQ(route(request(2, "SP", kTwo, kHttp, QVMBOXtoQVNET)), MSG_RESPOND);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(2, "SP", kTwo, kHttp, "/to_qvnet", {0x08, 0x00})));
  EXPECT_EQ(version(), "(none)");
  EXPECT_TRUE(logged("/fr_kxpair77:PB CSI_REMOTE_SUSPEND not stored\n"));
}

TEST_F(PowerProto, WirelessManagementFeatureOverBle) {
  struct Case {
    const char* name;
    uint8_t command;
    Bytes arg;
    Bytes rsp;
    Bytes ci;
  };
  // These four entries pack to 8 + 9 + 8 + 8 = 33 bytes. Sent as "PB" they fall under that row's
  // 1500-byte limit, so a resume sequence too long for "RP" is accepted here.
  const Bytes resume25 = pack({{4, 1, 30}, {2, 2, 1000}, {4, 1, 30}, {1, 4, 0}});
  ASSERT_GT(resume25.size(), 20u);
  // An empty ci means that the answer is the only message expected. Commands that are not served,
  // ping among them, are answered with status 3 rather than dropped, so the phone is not left
  // waiting.
  const Case cases[] = {
      {"suspend", 2, kTwo, kSuccess, selfCi(91, kTwoText)},
      {"resume longer than 20 bytes", 3, resume25, kSuccess,
       selfCi(85, "0,PWR_ALL_ON,30,SECS;1,PWR_AP_OFF,1000,HOURS;2,PWR_ALL_ON,30,SECS;3,PWR_ALL_OFF,0,MINS;")},
      {"cold boot", 4, kTwo, kSuccess, selfCi(93, kTwoText)},
      {"ill formed", 2, {0xff}, kIllFormed, {}},
      {"ping", 0, {}, {0x08, 0x03}, {}},
      {"unknown command", 9, {}, {0x08, 0x03}, {}},
      // The pairing's own answer: a finish without the phone's name does
      // not decode; with it the pairing counts as done.
      {"pairing finish without a name", 1, {0x08, 0x01}, kIllFormed, {}},
      {"pairing finish", 1, {0x08, 0x01, 0x12, 0x02, 'P', 'x'}, kSuccess, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    EXPECT_EQ(route(pb(3, c.command, c.arg)), MSG_RESPOND);
    size_t n = c.ci.empty() ? 1 : 2;
    ASSERT_EQ(sent().size(), n);
    if (!c.ci.empty()) {
      EXPECT_EQ(Hex(sent()[0].bytes), Hex(c.ci));
    }
    EXPECT_EQ(sent()[n - 1].mbox, QVMBOXtoBLE);
    // The answer's command is the request's with the top bit set, 2 becoming 0x82, and it carries
    // the request's argument back ahead of the response.
    EXPECT_EQ(Hex(sent()[n - 1].bytes), Hex(pbAnswer(static_cast<uint8_t>(c.command | 0x80), c.arg, c.rsp)));
  }
  EXPECT_TRUE(logged("/fr_ble    :PB featId=0x03 cmdId=0x02 len=16 (SET_SUSPEND_SEQUENCE)\n"));
  EXPECT_TRUE(logged("/to_ble    :PB featId=0x03 cmdId=0x82 len=2 (SET_SUSPEND_SEQUENCE_RSP)\n"));
  EXPECT_TRUE(logged("cmdId=0x09 len=0 (UNKNOWN_CMD)"));
}

TEST_F(PowerProto, PbMessagesThatAreDropped) {
  struct Case {
    const char* name;
    Bytes msg;
    const char* log;
  };
  // The context must hold both the feature and the command. A command with its top bit set is a
  // response and gets no answer.
  const Case cases[] = {
      {"another feature", pb(2, 2, kTwo), "featId=0x02 cmdId=0x02"},
      {"a response", pb(3, 0x82, kTwo), "/fr_ble    :PN Unknown BLE RESPONSE CmdID:0x03 CmdID:0x82\n"},
      {"a context of one byte",
       Message(14, {{TLV_CMD, Text("PB")},
                    {TLV_CMDARG, kTwo},
                    {TLV_CONTEXT, {3}},
                    {TLV_SRC, Text(QVMBOXtoBLE)},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "PB context of 1 bytes dropped"},
      {"no context",
       Message(14, {{TLV_CMD, Text("PB")},
                    {TLV_CMDARG, kTwo},
                    {TLV_SRC, Text(QVMBOXtoBLE)},
                    {TLV_DST, Text(QVMBOXtoQVNET)}}),
       "tlvcon != NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    EXPECT_EQ(route(c.msg), MSG_DROP);
    // sent() is not cleared in this loop, so a message from an earlier case would show here as
    // well.
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(logged(c.log)) << log();
  }
}

TEST_F(PowerProto, LegacyGetters) {
  EXPECT_EQ(route(request(2, "sp", {}, "/to_kqcgi5", QVMBOXtoQVNET)), MSG_RESPOND);
  EXPECT_EQ(route(request(2, "rp", {}, "/to_kqcgi5", QVMBOXtoQVNET)), MSG_RESPOND);
  ASSERT_EQ(sent().size(), 2u);
  // The answer is a zero byte, the text and its NUL: 1 + 14 + 1 = 16 bytes here and 1 + 13 + 1 =
  // 15 for "rp". The lower-case commands have rows of their own, apart from "SP" and "RP".
  Bytes sp = {0};
  for (char ch : std::string("fakeSuspendSet")) {
    sp.push_back(static_cast<uint8_t>(ch));
  }
  sp.push_back(0);
  Bytes rp = {0};
  for (char ch : std::string("fakeResumeSet")) {
    rp.push_back(static_cast<uint8_t>(ch));
  }
  rp.push_back(0);
  ASSERT_EQ(sp.size(), 16u);
  ASSERT_EQ(rp.size(), 15u);
  EXPECT_EQ(Hex(sent()[0].bytes), Hex(reply(2, "sp", {}, "/to_kqcgi5", "/to_qvnet", sp)));
  EXPECT_EQ(Hex(sent()[1].bytes), Hex(reply(2, "rp", {}, "/to_kqcgi5", "/to_qvnet", rp)));
  EXPECT_TRUE(logged("/to_kqcgi5 :rp\n"));
}

// A network's password sent as a wireless-management request is read by no
// request type: the request's dump masks it whole (under the network
// feature, which "PB" does not serve, the password at least). A request of
// its own command is dumped as it came.
TEST_F(PowerProto, DumpsMaskAPasswordSentWithAnotherCommand) {
  // network_management.RequestConnectNew {ssid "HomeNet", password "hunter22"}.
  const Bytes connectNew = {0x0a, 0x07, 'H', 'o', 'm', 'e', 'N', 'e', 't', 0x12,
                            0x08, 'h',  'u', 'n', 't', 'e', 'r', '2', '2'};
  const struct {
    const char* name;
    uint8_t feature;
    uint8_t command;
  } cases[] = {
      {"suspend sequence", 3, 2},
      {"pairing finish", 3, 1},
      {"unknown command", 3, 9},
      {"network feature", 2, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    // The result is ignored because it differs by case: feature 2 is dropped and feature 3 is
    // answered. The request is dumped either way.
    route(pb(c.feature, c.command, connectNew));
    EXPECT_TRUE(logged(":PB protobuf command00000000")) << log();
    // The network name is not checked, since under the network feature the mask may cover the
    // password alone. Whichever way it is masked, the fourth group lies within the password and
    // reads 2a2a2a2a.
    EXPECT_TRUE(logged("2a2a2a2a")) << log();
    EXPECT_FALSE(logged("hunter")) << log();
    EXPECT_FALSE(logged("68756e74")) << log();
  }
  clearLog();
  // A request that matches its command stays readable: the 16 bytes of kTwo in four groups.
  route(pb(3, 2, kTwo));
  EXPECT_TRUE(logged("0a060804 1001181e 0a060801 10041800")) << log();
}

}  // namespace
