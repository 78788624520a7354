// The CSI handlers fed with messages as the router hands them over (end
// marker removed); the answers they append and the notices they send are
// checked byte for byte.
#include "csiHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "csiStore.h"
#include "csiTestMsg.h"
#include "jsonFile.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"

namespace {

using csitest::Build;
using csitest::Bytes;
using csitest::Command;
using csitest::Msg;
using csitest::Notice;
using csitest::Record;
using csitest::SentMessages;
using ByteVec = std::vector<uint8_t>;

// Each test starts from a fresh store and finds what was sent in SentMessages. A command handler
// gets the message's length and the buffer's capacity and appends its answer in place, so the
// tests compare the whole message as well as the return value.
class CsiHandlers : public ::testing::Test {
 protected:
  void SetUp() override { csitest::FreshStore(); }
  void TearDown() override { csi_set_send(nullptr); }

  // The request as it was plus TLV_RSPARG: the bytes the router turns into
  // the reply.
  static ByteVec Answered(int category, const std::string& cmd, const ByteVec& arg, const std::string& src,
                          const ByteVec& rsp) {
    // The category is still the command's own: the handler only appends, and turning the message
    // into a reply is left to the router.
    return Build(category, {{TLV_CMD, Bytes(cmd)},
                            {TLV_CMDARG, arg},
                            {TLV_SRC, Bytes(src)},
                            {TLV_DST, Bytes(QVMBOXtoQVNET)},
                            {TLV_RSPARG, rsp}})
        .bytes();
  }

  // A subscriber's answer to a notice, by the reply rule, as the router
  // hands it to INrspCN.
  static int AnswerNotice(const ByteVec& notice) {
    // Plays the subscriber and the router for one step: turns the notice into a reply carrying a
    // single 0 byte, takes off the end marker, then calls the handler. -100 marks a reply that
    // could not be built.
    Msg m;
    std::copy(notice.begin(), notice.end(), m.buf.begin());
    const uint8_t ok = 0;
    if (qvmsg_reply_inplace(m.data(), QVMSG_MAX, &ok, 1) < 0) {
      return -100;
    }
    sntlv_remove(m.data(), QVMSG_MAX, TLV_EE);
    return INrspCN(m.data(), m.len(), QVMSG_MAX, 0);
  }
};

TEST_F(CsiHandlers, SetAnswersZeroAndStores) {
  ByteVec rec = Record(CSI_RECORDING, {1, 0, 0, 0});
  Msg m = Command(18, "CI", rec, QVMBOXtoATH);
  // 5 is what the answer adds to the message: a 4-byte element header and one status byte, 0 for
  // stored.
  EXPECT_EQ(5, KQsetCI(m.data(), m.len(), QVMSG_MAX, 0));
  EXPECT_EQ(Answered(18, "CI", rec, "/to_ath", {0}), m.bytes());
  EXPECT_STREQ("0x01,0x00,0x00,0x00", json_get_string(json_section(SEC_DYNAMIC_CSI), "CSI_RECORDING"));
}

// A refused write is answered too, so the return value stays 5 and only the status byte, 1, tells.
// The short record has 3 bytes, fewer than its 5-byte header; the long text is one byte past the
// limit, with no NUL to shorten it.
TEST_F(CsiHandlers, SetRefusals) {
  struct Case {
    const char* name;
    ByteVec arg;
  } cases[] = {
      {"read-only key", Record(WIFIMAC, Bytes("001122334455"))},
      {"id above 132", Record(200, {1})},
      {"short record", {CSI_RECORDING, 1, 0}},
      {"over-long text", Record(CSI_CAMERA_NAME, ByteVec(CSI_VALUE_MAX + 1, 'x'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg m = Command(18, "CI", c.arg, QVMBOXtoATH);
    EXPECT_EQ(5, KQsetCI(m.data(), m.len(), QVMSG_MAX, 0));
    EXPECT_EQ(Answered(18, "CI", c.arg, "/to_ath", {1}), m.bytes());
  }
  EXPECT_EQ(nullptr, get_csi_json(WIFIMAC));
  EXPECT_EQ(nullptr, get_csi_json(CSI_CAMERA_NAME));
  EXPECT_TRUE(SentMessages().empty());
}

// set_csi_val insists on a total of length + 5, and a length of 9 would need 14 bytes where the
// element has 9. The handler therefore rewrites the length to 4 first, as the echoed request and
// the notice show. Row 3 is "/to_ath", so a setter that subscribes is told of its own change.
TEST_F(CsiHandlers, SetCorrectsTheRecordLength) {
  // The record claims 9 value bytes; its element holds 4.
  Msg m = Command(18, "CI", Record(CSI_WW_INDEX, 9, {0xef, 0xbe, 0xad, 0xde}), QVMBOXtoATH);
  csi_subscribe(CSI_WW_INDEX, 3);
  KQsetCI(m.data(), m.len(), QVMSG_MAX, 0);
  EXPECT_EQ(Answered(18, "CI", Record(CSI_WW_INDEX, {0xef, 0xbe, 0xad, 0xde}), "/to_ath", {0}), m.bytes());
  EXPECT_STREQ("0xef,0xbe,0xad,0xde", json_get_string(json_section(SEC_DYNAMIC_CSI), "CSI_WW_INDEX"));
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_WW_INDEX, {0xef, 0xbe, 0xad, 0xde}), {}, "/to_ath"), SentMessages()[0].bytes);
}

// Both rounds encode 80 as "0x50"; the second finds that text already stored, so set_csi_val
// returns before its notify loop.
TEST_F(CsiHandlers, SetOfTheSameValueSendsNoNotice) {
  csi_subscribe(CSI_BATTERY_LIFE, 14);
  for (int round = 0; round < 2; ++round) {
    Msg m = Command(12, "CI", Record(CSI_BATTERY_LIFE, {80}), QVMBOXtoATH);
    KQsetCI(m.data(), m.len(), QVMSG_MAX, 0);
  }
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_BATTERY_LIFE, {80}), {}, "/to_qvhttp"), SentMessages()[0].bytes);
}

TEST_F(CsiHandlers, GetAnswersTheRecord) {
  Msg m = Command(18, "ci", {CSI_ANALYTICS_SOURCE}, QVMBOXtoBLESDK);
  // The 7 bytes are status 0, the id, the length 1 in four bytes and the default value 0xff; the
  // other 4 are the element header.
  EXPECT_EQ(4 + 7, KQgetCI(m.data(), m.len(), QVMSG_MAX, 0));
  EXPECT_EQ(
      Answered(18, "ci", {CSI_ANALYTICS_SOURCE}, "/to_blesdk", {0, CSI_ANALYTICS_SOURCE, 1, 0, 0, 0, 0xff}),
      m.bytes());

  const std::string name = "camera one";
  set_csi_key(CSI_CAMERA_NAME, static_cast<uint32_t>(name.size()), name.data());
  Msg s = Command(18, "ci", {CSI_CAMERA_NAME}, QVMBOXtoBLESDK);
  KQgetCI(s.data(), s.len(), QVMSG_MAX, 0);
  ByteVec rsp = {0};
  // The name was set without a NUL but is read back with one, so ten characters give a length of
  // 11.
  ByteVec rec = Record(CSI_CAMERA_NAME, Bytes(name + '\0'));
  rsp.insert(rsp.end(), rec.begin(), rec.end());
  EXPECT_EQ(Answered(18, "ci", {CSI_CAMERA_NAME}, "/to_blesdk", rsp), s.bytes());
}

// An id past the table gets a lone 0 with no record behind it, except 255, which like an empty
// argument gets 1. A reader has to check the answer's length before it looks for a record.
TEST_F(CsiHandlers, GetOutsideTheTable) {
  struct Case {
    uint8_t id;
    uint8_t answer;
  } cases[] = {{133, 0}, {200, 0}, {254, 0}, {255, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Msg m = Command(18, "ci", {c.id}, QVMBOXtoBLESDK);
    EXPECT_EQ(5, KQgetCI(m.data(), m.len(), QVMSG_MAX, 0));
    EXPECT_EQ(Answered(18, "ci", {c.id}, "/to_blesdk", {c.answer}), m.bytes());
  }
  Msg empty = Command(18, "ci", {}, QVMBOXtoBLESDK);
  KQgetCI(empty.data(), empty.len(), QVMSG_MAX, 0);
  EXPECT_EQ(Answered(18, "ci", {}, "/to_blesdk", {1}), empty.bytes());
}

TEST_F(CsiHandlers, GetOfAValueTooLongForTheAnswerIsRefused) {
  set_csi_key(CSI_UPLOAD_FILE_NAMES, CSI_VALUE_MAX, std::string(CSI_VALUE_MAX, 'f').data());
  Msg m = Command(18, "ci", {CSI_UPLOAD_FILE_NAMES}, QVMBOXtoBLESDK);
  // Room for everything but the value.
  int cap = m.len() + 4 + 1 + 5 + 100;
  // The value needs more than the 100 bytes left for it. The answer is a bare status 1 and not a
  // cut record, which a reader could take for the whole value.
  EXPECT_EQ(5, KQgetCI(m.data(), m.len(), cap, 0));
  EXPECT_EQ(Answered(18, "ci", {CSI_UPLOAD_FILE_NAMES}, "/to_blesdk", {1}), m.bytes());
}

// Operation 1 subscribes the source to each key and sends the current values at once, in argument
// order and with an empty context. Neither key was set, so the notices carry defaults. Bit 14 is
// the row of "/to_qvhttp".
TEST_F(CsiHandlers, RegisterWithImmediateDelivery) {
  Msg m = Command(16, "CR", {1, CSI_RECORDING, CSI_BV_PAUSED}, QVMBOXtoQVHTTP);
  EXPECT_EQ(5, KQsetCR(m.data(), m.len(), QVMSG_MAX, 0));
  EXPECT_EQ(Answered(16, "CR", {1, CSI_RECORDING, CSI_BV_PAUSED}, "/to_qvhttp", {0}), m.bytes());
  EXPECT_EQ(1u << 14, csi_subscribers(CSI_RECORDING));
  EXPECT_EQ(1u << 14, csi_subscribers(CSI_BV_PAUSED));
  ASSERT_EQ(2u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_RECORDING, {0, 0, 0, 0}), {}, "/to_qvhttp"), SentMessages()[0].bytes);
  EXPECT_EQ(Notice(Record(CSI_BV_PAUSED, {0}), {}, "/to_qvhttp"), SentMessages()[1].bytes);
}

// Operation 2 subscribes to all keys at once but sends one notice, and the next only after an
// answer. The context carries the state of the delivery: the key just sent, then those still to
// come. Four keys give contexts of 4, 3, 2 and 1 ids, and the answer to the last leaves nothing to
// send.
TEST_F(CsiHandlers, PacedDeliveryOneKeyPerAnswer) {
  ByteVec keys = {CSI_DEBUG_DMSG_LEVEL, CSI_DEBUG_DMSG_HEXDUMP, CSI_DEBUG_TESTFLAGS,
                  CSI_STA_NETWORK_OWNER_STATE};
  ByteVec arg = {2};
  arg.insert(arg.end(), keys.begin(), keys.end());
  Msg m = Command(12, "CR", arg, QVMBOXtoATH);
  KQsetCR(m.data(), m.len(), QVMSG_MAX, 0);
  EXPECT_EQ(Answered(12, "CR", arg, "/to_ath", {0}), m.bytes());
  for (uint8_t key : keys) {
    EXPECT_EQ(1u << 3, csi_subscribers(key));
  }
  ByteVec values[] = {{0}, {0}, {0}, {0, 0, 0, 0}};
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1u, SentMessages().size());
    ByteVec context(keys.begin() + static_cast<long>(i), keys.end());
    EXPECT_EQ(Notice(Record(keys[i], values[i]), context, "/to_ath"), SentMessages()[0].bytes);
    ByteVec notice = SentMessages()[0].bytes;
    // Cleared before answering, so the next round counts only the notice that this answer sets
    // off.
    SentMessages().clear();
    EXPECT_EQ(MSG_DROP, AnswerNotice(notice));
  }
  // The answer to the last notice ends the delivery.
  EXPECT_TRUE(SentMessages().empty());
}

TEST_F(CsiHandlers, UnregisterClearsOnlyTheSource) {
  csi_subscribe(CSI_WLAN_INRANGE_ASSOC, 7);  // "/to_pla"
  csi_subscribe(CSI_WLAN_INRANGE_ASSOC, 8);  // "/to_qvCtlD"
  // Operation 0 takes away the source's bit alone: bits 7 and 8 make 0x180, and 0x100 stays.
  Msg m = Command(16, "CR", {0, CSI_WLAN_INRANGE_ASSOC}, QVMBOXtoPLA);
  KQsetCR(m.data(), m.len(), QVMSG_MAX, 0);
  EXPECT_EQ(Answered(16, "CR", {0, CSI_WLAN_INRANGE_ASSOC}, "/to_pla", {0}), m.bytes());
  EXPECT_EQ(1u << 8, csi_subscribers(CSI_WLAN_INRANGE_ASSOC));
  EXPECT_TRUE(SentMessages().empty());
}

// "/to_qvhttp2" agrees with a known name for ten characters and is told apart by the eleventh, the
// last one csi_mbox_index compares.
TEST_F(CsiHandlers, RegisterRefusals) {
  struct Case {
    const char* name;
    ByteVec arg;
    std::string src;
  } cases[] = {
      {"unknown mailbox", {1, CSI_RECORDING}, "/to_nobody"},
      {"longer name of a known one", {1, CSI_RECORDING}, "/to_qvhttp2"},
      {"operation without keys", {1}, QVMBOXtoATH},
      {"empty argument", {}, QVMBOXtoATH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg m = Command(16, "CR", c.arg, c.src);
    EXPECT_EQ(5, KQsetCR(m.data(), m.len(), QVMSG_MAX, 0));
    EXPECT_EQ(Answered(16, "CR", c.arg, c.src, {1}), m.bytes());
  }
  EXPECT_EQ(0u, csi_subscribers(CSI_RECORDING));
  EXPECT_TRUE(SentMessages().empty());
}

TEST_F(CsiHandlers, RegisterSkipsIdsOutsideTheTable) {
  Msg m = Command(16, "CR", {1, 200, CSI_RECORDING, 255}, QVMBOXtoYVO);
  KQsetCR(m.data(), m.len(), QVMSG_MAX, 0);
  EXPECT_EQ(1u << 11, csi_subscribers(CSI_RECORDING));
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_RECORDING, {0, 0, 0, 0}), {}, "/to_yvo"), SentMessages()[0].bytes);

  SentMessages().clear();
  // Ids 200 and 250 are left out of the context as well, so later steps do not meet them again.
  Msg paced = Command(16, "CR", {2, 200, CSI_PLATFORM_READY, 250, CSI_BROADCAST_PRIVATE}, QVMBOXtoYVO);
  KQsetCR(paced.data(), paced.len(), QVMSG_MAX, 0);
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_PLATFORM_READY, {0, 0, 0, 0}), {CSI_PLATFORM_READY, CSI_BROADCAST_PRIVATE},
                   "/to_yvo"),
            SentMessages()[0].bytes);
}

TEST_F(CsiHandlers, PacedDeliveryPassesOverANoticeTooLongForItsContext) {
  set_csi_key(CSI_UPLOAD_FILE_NAMES, CSI_VALUE_MAX, std::string(CSI_VALUE_MAX, 'f').data());
  // The first context would hold 256 ids, too many beside a value of CSI_VALUE_MAX bytes. Delivery
  // moves on to the next key instead of stopping, now with 255 ids; repeated ids are kept, not
  // merged.
  ByteVec arg = {2, CSI_UPLOAD_FILE_NAMES};
  arg.insert(arg.end(), 255, CSI_RECORDING);
  Msg m = Command(16, "CR", arg, QVMBOXtoYVO);
  KQsetCR(m.data(), m.len(), QVMSG_MAX, 0);
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_RECORDING, {0, 0, 0, 0}), ByteVec(255, CSI_RECORDING), "/to_yvo"),
            SentMessages()[0].bytes);
}

// The first context id is the key just answered, so {3} has nothing left and {3, 200, 201} nothing
// inside the table. Without a known source there is nowhere to send. The answer itself is dropped
// in each case.
TEST_F(CsiHandlers, AnswersThatEndOrBreakADelivery) {
  struct Case {
    const char* name;
    Msg answer;
  } cases[] = {
      {"no context", Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_SRC, Bytes(QVMBOXtoATH)}, {TLV_RSPARG, {0}}})},
      {"empty context",
       Build(19,
             {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {}}, {TLV_SRC, Bytes(QVMBOXtoATH)}, {TLV_RSPARG, {0}}})},
      {"last key", Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {3}}, {TLV_SRC, Bytes(QVMBOXtoATH)}})},
      {"unknown mailbox",
       Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {3, 4}}, {TLV_SRC, Bytes("/to_evil")}})},
      {"no source", Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {3, 4}}})},
      {"only ids outside the table",
       Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {3, 200, 201}}, {TLV_SRC, Bytes(QVMBOXtoATH)}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MSG_DROP, INrspCN(c.answer.data(), c.answer.len(), QVMSG_MAX, 0));
  }
  EXPECT_TRUE(SentMessages().empty());

  // Id 3 is done, 200 is passed over, and key 4 goes out with the context {4}.
  Msg skip = Build(19, {{TLV_CMD, Bytes("CN")}, {TLV_CONTEXT, {3, 200, 4}}, {TLV_SRC, Bytes(QVMBOXtoATH)}});
  EXPECT_EQ(MSG_DROP, INrspCN(skip.data(), skip.len(), QVMSG_MAX, 0));
  ASSERT_EQ(1u, SentMessages().size());
  EXPECT_EQ(Notice(Record(CSI_PLATFORM_READY, {0, 0, 0, 0}), {4}, "/to_ath"), SentMessages()[0].bytes);
}

}  // namespace
