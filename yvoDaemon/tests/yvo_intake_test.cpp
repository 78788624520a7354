// Received messages to events, and the bytes of the messages the supervisor
// sends. Messages are built by hand, independently of the common library.
#include <gtest/gtest.h>

#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "yvoEvents.h"
#include "yvoIntake.h"

namespace {

using qvtest::Bytes;
using qvtest::Message;
using qvtest::Text;
using namespace YVO;

// Element types are written here as plain numbers, so a wrong constant in the code under test
// cannot agree with itself. The command is 0x41, its argument 0x42, the destination and source
// mailboxes 0x43 and 0x44, and a reply's status 0x45.
constexpr int kCmd = 0x41;
constexpr int kArg = 0x42;
constexpr int kDst = 0x43;
constexpr int kSrc = 0x44;
constexpr int kRsp = 0x45;
constexpr int kCtx = 0x46;

// Lowest byte first: le32(73) is 49 00 00 00 in hex. Argument values use this order, while the
// lengths in a message's framing are big-endian.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// A "CN" of the network manager: {key, u32 length, value}.
Bytes notice(uint8_t key, const Bytes& value) {
  // For notice(73, le32(2)) the argument is nine bytes: 49, then 04 00 00 00, then 02 00 00 00.
  // The length is taken from the value, so rows whose length must disagree with the bytes build
  // their message directly.
  Bytes arg = {key};
  Bytes len = le32(static_cast<uint32_t>(value.size()));
  arg.insert(arg.end(), len.begin(), len.end());
  arg.insert(arg.end(), value.begin(), value.end());
  return Message(
      18,
      {{kCmd, Text("CN")}, {kArg, arg}, {kCtx, {}}, {kSrc, Text(QVMBOXtoQVNET)}, {kDst, Text(QVMBOXtoYVO)}});
}

// Without a source argument the event comes from the supervisor's own mailbox; the reply-box test
// passes other senders.
Bytes event(const Bytes& arg, const std::string& src = QVMBOXtoYVO) {
  return Message(24, {{kCmd, Text("EV")}, {kArg, arg}, {kSrc, Text(src)}, {kDst, Text(QVMBOXtoYVO)}});
}

// The tests pass temporary messages and read the result afterwards, so an Intake has to hold its
// own copy of what it reports, the command text included.
Intake parse(const Bytes& m) {
  return parseMessage(m.data(), static_cast<int>(m.size()));
}

// Event and fault are checked as a pair. A row with a fault expects kYvoEvent_NOP, but NOP with
// kIntakeOk is a valid message that asks for nothing, such as a request number outside 1 to 4.
TEST(Intake, EventsOfEachMessage) {
  struct Case {
    const char* name;
    Bytes message;
    uint32_t event;
    // Tells which check turned the message down; kIntakeOk when none did.
    IntakeFault fault;
  };
  // A notice's value may be one byte or four, so {3} and le32(0) both work for key 83 while two
  // bytes give kCnBadValue. The length is tested against what is there: {73, 4, 0, 0, 0, 1} claims
  // four bytes and has one. With 0xFFFFFFFF, adding the five bytes before the value in 32 bits
  // would wrap to 4 and look short enough. A grant needs a handle after status 0, so a bare {0}
  // counts as refused.
  const Case cases[] = {
      {"card state -1 (its default)", notice(62, le32(0xFFFFFFFF)), kYvoEvent_SDNotOk, kIntakeOk},
      {"card state 2", notice(62, le32(2)), kYvoEvent_SDNotOk, kIntakeOk},
      {"card state 1", notice(62, le32(1)), kYvoEvent_NOP, kIntakeOk},
      {"card state 0, one byte", notice(62, {0}), kYvoEvent_NOP, kIntakeOk},
      {"request 1", notice(73, le32(1)), kYvoEvent_WMSRequestTrigger, kIntakeOk},
      {"request 2", notice(73, le32(2)), kYvoEvent_WMSRequestUXCancel, kIntakeOk},
      {"request 3", notice(73, le32(3)), kYvoEvent_WMSRequestPOff, kIntakeOk},
      {"request 4", notice(73, le32(4)), kYvoEvent_WMSRequestExit, kIntakeOk},
      {"request 0", notice(73, le32(0)), kYvoEvent_NOP, kIntakeOk},
      {"request 5", notice(73, le32(5)), kYvoEvent_NOP, kIntakeOk},
      {"owner 2 is the supervisor", notice(83, {2}), kYvoEvent_NOP, kIntakeOk},
      {"owner 3", notice(83, {3}), kYvoEvent_NetworkOwnerNotMe, kIntakeOk},
      {"owner 0", notice(83, le32(0)), kYvoEvent_NetworkOwnerNotMe, kIntakeOk},
      {"owner state 1", notice(84, {1}), kYvoEvent_NetworkSearchingProvisioning, kIntakeOk},
      {"owner state 2", notice(84, le32(2)), kYvoEvent_NetworkConnected, kIntakeOk},
      {"owner state 3", notice(84, {3}), kYvoEvent_NetworkTimeout, kIntakeOk},
      {"owner state 4", notice(84, {4}), kYvoEvent_NOP, kIntakeOk},
      {"another key", notice(3, le32(1)), kYvoEvent_NOP, kIntakeOk},
      {"a value of two bytes", notice(73, {1, 0}), kYvoEvent_NOP, kCnBadValue},
      {"a length past the argument", Message(18, {{kCmd, Text("CN")}, {kArg, {73, 4, 0, 0, 0, 1}}}),
       kYvoEvent_NOP, kCnBadValue},
      {"a huge length", Message(18, {{kCmd, Text("CN")}, {kArg, {73, 0xFF, 0xFF, 0xFF, 0xFF, 1}}}),
       kYvoEvent_NOP, kCnBadValue},
      {"CN without argument", Message(18, {{kCmd, Text("CN")}}), kYvoEvent_NOP, kCnNoArgument},
      {"category 18 with another command", Message(18, {{kCmd, Text("CI")}, {kArg, {73}}}), kYvoEvent_NOP,
       kCnBadCommand},
      {"category 18 without command", Message(18, {{kArg, {73}}}), kYvoEvent_NOP, kCnBadCommand},
      {"subscribed", Message(17, {{kCmd, Text("CR")}, {kArg, {1, 84}}, {kRsp, {0}}}),
       kYvoEvent_CSIRegisterAck, kIntakeOk},
      {"subscription refused", Message(17, {{kCmd, Text("CR")}, {kRsp, {1}}}), kYvoEvent_CSIRegisterNack,
       kIntakeOk},
      {"CR reply without status", Message(17, {{kCmd, Text("CR")}, {kArg, {1, 84}}}), kYvoEvent_NOP,
       kCrNoStatus},
      {"category 17 with another command", Message(17, {{kCmd, Text("PS")}, {kRsp, {0}}}), kYvoEvent_NOP,
       kCrBadCommand},
      {"EV 24", event(le32(24)), kYvoEvent_NewMedia, kIntakeOk},
      {"EV 35 is passed on", event(le32(35)), 35, kIntakeOk},
      {"EV with a longer argument", event({13, 0, 0, 0, 9}), kYvoEvent_XEVComplete, kIntakeOk},
      {"EV with a short argument", event({13, 0}), kYvoEvent_NOP, kEvNoArgument},
      {"EV without argument", Message(24, {{kCmd, Text("EV")}}), kYvoEvent_NOP, kEvNoArgument},
      {"category 24 with another command", Message(24, {{kCmd, Text("EW")}, {kArg, le32(2)}}), kYvoEvent_NOP,
       kEvBadCommand},
      {"command of one letter", Message(24, {{kCmd, Text("E")}, {kArg, le32(2)}}), kYvoEvent_NOP,
       kEvBadCommand},
      {"network granted", Message(19, {{kCmd, Text("NA")}, {kRsp, {0, 7}}}), kYvoEvent_NraAck, kIntakeOk},
      {"network refused", Message(19, {{kCmd, Text("NA")}, {kRsp, {1}}}), kYvoEvent_NraNack, kIntakeOk},
      {"grant without handle", Message(19, {{kCmd, Text("NA")}, {kRsp, {0}}}), kYvoEvent_NraNack, kIntakeOk},
      {"NA reply without status", Message(19, {{kCmd, Text("NA")}}), kYvoEvent_NOP, kNaNoStatus},
      {"NR reply", Message(19, {{kCmd, Text("NR")}, {kRsp, {0}}}), kYvoEvent_NOP, kNrReply},
      {"category 19 without command", Message(19, {{kRsp, {0}}}), kYvoEvent_NOP, kNraNoCommand},
      {"category 19 with another command", Message(19, {{kCmd, Text("NX")}}), kYvoEvent_NOP, kNraBadCommand},
      {"category 20", Message(20, {{kCmd, Text("EV")}, {kArg, le32(2)}}), kYvoEvent_NOP, kUnhandledCategory},
      {"no end marker", Message(24, {{kCmd, Text("EV")}, {kArg, le32(2)}}, false), kYvoEvent_NOP, kMalformed},
      {"header only", Bytes{0, 4, 0, 24}, kYvoEvent_NOP, kMalformed},
      {"three bytes", Bytes{0, 3, 0}, kYvoEvent_NOP, kMalformed},
  };
  for (const Case& c : cases) {
    // Puts the row's name in a failure, since the rows share the same two checks.
    SCOPED_TRACE(c.name);
    const Intake in = parse(c.message);
    EXPECT_EQ(c.event, in.event);
    EXPECT_EQ(c.fault, in.fault);
  }
}

TEST(Intake, ElementsInAnyOrderAndTheGrantedHandle) {
  // Destination, status and command come in the reverse of the usual order, so the parser cannot
  // rely on positions. The status {0, 9} means granted, with handle 9.
  const Intake in = parse(Message(19, {{kDst, Text(QVMBOXtoYVO)}, {kRsp, {0, 9}}, {kCmd, Text("NA")}}));
  EXPECT_EQ(kYvoEvent_NraAck, in.event);
  EXPECT_TRUE(in.granted);
  EXPECT_EQ(9, in.handle);
  // A second byte after a refusing status is not a grant.
  EXPECT_FALSE(parse(Message(19, {{kCmd, Text("NA")}, {kRsp, {1, 9}}})).granted);
}

// A suspend is acknowledged to the mailbox its TLV_SRC names, whatever its
// form; an EV without TLV_SRC has none.
TEST(Intake, ReplyBoxIsTheSendersMailbox) {
  struct Case {
    std::string src;
    std::string box;
  };
  // The last source is ten bytes with a NUL after "/to_pla"; the explicit length keeps the tail in
  // the message, and the reply box must stop at the NUL. "/to_yvo_12x" shows that the suffix need
  // not be a number.
  const Case cases[] = {
      {"/to_yvo_123", "/to_yvo_123"},
      {"/to_yvo", "/to_yvo"},
      {"/to_qvnet", "/to_qvnet"},
      {"/to_yvo_12x", "/to_yvo_12x"},
      {std::string("/to_pla\0xx", 10), "/to_pla"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    // Event 33 is the suspend, the event whose sender waits for an acknowledgement.
    EXPECT_EQ(c.box, parse(event(le32(33), c.src)).replyBox);
  }
  EXPECT_EQ("", parse(Message(24, {{kCmd, Text("EV")}, {kArg, le32(33)}})).replyBox);
}

// The command's bytes are kept as they came: the error lines write them
// through the log escape.
TEST(Intake, CommandTextIsKeptAsItCame) {
  // The command has the right length but a control character as its second byte, so it is refused
  // as a command and its text still has to survive.
  const Intake in = parse(Message(24, {{kCmd, {'E', 0x07}}, {kArg, le32(2)}}));
  EXPECT_STREQ("E\x07", in.command);
  EXPECT_EQ(kEvBadCommand, in.fault);
}

TEST(Intake, MessagesTheSupervisorSends) {
  // Elements go in the order command, argument, source, destination. The comparisons are on whole
  // messages, so a different order fails even with the same contents.
  auto msg = [&](int cat, const char* cmd, const Bytes& arg, const std::string& to) {
    return Message(cat, {{kCmd, Text(cmd)}, {kArg, arg}, {kSrc, Text(QVMBOXtoYVO)}, {kDst, Text(to)}});
  };
  // The first argument byte is 1 to subscribe and 0 to unsubscribe; the second is the key.
  EXPECT_EQ(msg(16, "CR", {1, 84}, "/to_qvnet"), csiRegisterMessage(1, 84));
  EXPECT_EQ(msg(16, "CR", {0, 73}, "/to_qvnet"), csiRegisterMessage(0, 73));
  EXPECT_EQ(msg(18, "NA", {2, 0, 0, 120, 0, 'Y', 'V', 'O', 0}, "/to_qvnet"), nraAllocateMessage());
  // The release carries the handle that came with the grant, here 5.
  EXPECT_EQ(msg(18, "NR", {5}, "/to_qvnet"), nraDeallocateMessage(5));
  // The acknowledgement goes out in category 25, not in the 24 that the suspend came in, and to
  // the mailbox passed in.
  EXPECT_EQ(msg(25, "EV", {0}, "/to_yvo_42"), suspendAckMessage("/to_yvo_42"));
  // The EV of the supervisor to itself is the same as the checker's.
  const Bytes ev = {0x00, 0x2C, 0x00, 0x18, 0x00, 0x00, 0x02, 0x41, 'E', 'V', 0x00, 0x00, 0x04, 0x42, 0x02,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x44, '/',  't', 'o', '_',  'y',  'v',  'o',  0x00,
                    0x00, 0x07, 0x43, '/',  't',  'o',  '_',  'y',  'v', 'o', 0x00, 0x00, 0x00, 0xEE};
  // Compared with literal bytes, which also pins the framing: 0x2C is 44, the size of the whole
  // message with its four-byte header and the four-byte end marker.
  EXPECT_EQ(ev, eventMessage(kYvoEvent_WMSRequestTrigger));
}

// State 19 is the last with a name. Event numbers have gaps, so 15 is invalid although higher ones
// are named, and an invalid number is printed signed: 0xFFFFFFFF becomes -1.
TEST(Names, StatesAndEvents) {
  EXPECT_STREQ("kYvoState_EnumeratingMedia", stateName(19).text);
  EXPECT_STREQ("Invalid State: 20", stateName(20).text);
  EXPECT_STREQ("kYvoEvent_NetworkSearchingProvisioning", eventName(8).text);
  EXPECT_STREQ("kYvoEvent_Suspend", eventName(33).text);
  EXPECT_STREQ("Invalid Event: 15", eventName(15).text);
  EXPECT_STREQ("Invalid Event: 34", eventName(34).text);
  EXPECT_STREQ("Invalid Event: -1", eventName(0xFFFFFFFF).text);
}

}  // namespace
