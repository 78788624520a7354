// The CSI store through the real daemon. World: qvNet on a provisioned
// camera; mailboxes of this test in the places of the HTTP server
// ("/to_qvhttp"), the Wi-Fi manager ("/to_ath") and a writer of values
// ("/to_t_writer"); the CSI library stand-in (libcsi) in this process. Only
// the daemon's inbox, its answers and its files are looked at.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "csi.h"
#include "csiTestMsg.h"
#include "daemonWorld.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"

namespace {

using csitest::Bytes;
using csitest::Complete;
using csitest::Notice;
using csitest::Record;
using world::Mailbox;
using world::SendTo;
using ByteVec = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint8_t kCameraName = 22;  // CSI_CAMERA_NAME, persistent text
constexpr uint8_t kRecording = 3;    // CSI_RECORDING, dynamic byte list
constexpr uint8_t kPhoneName = 86;   // CSI_PHONE_NAME, dynamic text
constexpr uint8_t kSource = 92;      // CSI_ANALYTICS_SOURCE, default 65535
constexpr uint8_t kWifiMac = 2;      // WIFIMAC, read-only

ByteVec Request(int category, const std::string& cmd, const ByteVec& arg, const std::string& src) {
  return Complete(
      category,
      {{TLV_CMD, Bytes(cmd)}, {TLV_CMDARG, arg}, {TLV_SRC, Bytes(src)}, {TLV_DST, Bytes(QVMBOXtoQVNET)}});
}

// The daemon's answer by the reply rule.
ByteVec Answer(int category, const std::string& cmd, const ByteVec& arg, const std::string& src,
               const ByteVec& rsp) {
  // The answer's category is the request's plus one, so 18 is answered with 19. The argument is
  // repeated, and the two addresses keep their places while their types change: the requester,
  // first as the source, is now the destination.
  return Complete(category + 1, {{TLV_CMD, Bytes(cmd)},
                                 {TLV_CMDARG, arg},
                                 {TLV_DST, Bytes(src)},
                                 {TLV_SRC, Bytes(QVMBOXtoQVNET)},
                                 {TLV_RSPARG, rsp}});
}

// A subscriber's answer to a notice: category 19, addresses re-typed.
ByteVec NoticeAnswer(const ByteVec& record, const ByteVec& context, const std::string& mbox) {
  return Complete(19, {{TLV_CMD, Bytes("CN")},
                       {TLV_CMDARG, record},
                       {TLV_CONTEXT, context},
                       {TLV_DST, Bytes(QVMBOXtoQVNET)},
                       {TLV_SRC, Bytes(mbox)},
                       {TLV_RSPARG, {0}}});
}

// A successful read answers with status 0 followed by the whole record, while the repeated
// argument is just the key.
ByteVec GetAnswer(uint8_t key, const ByteVec& value, const std::string& src) {
  ByteVec rsp = {0};
  ByteVec rec = Record(key, value);
  rsp.insert(rsp.end(), rec.begin(), rec.end());
  return Answer(18, "ci", {key}, src, rsp);
}

class CsiDaemon : public ::testing::Test {
 protected:
  // One daemon serves the whole suite, so stored values and registrations outlive a test. The
  // identity files must be in place before it starts.
  static void SetUpTestSuite() {
    world::Provision();
    daemon_ = new qvtest::Process(world::StartQvNet());
  }
  static void TearDownTestSuite() {
    daemon_->Stop();
    delete daemon_;
  }
  // A "ci" round trip: once it is answered, everything the daemon did for
  // earlier messages has been sent.
  static ByteVec Get(Mailbox& box, const std::string& name, uint8_t key) {
    EXPECT_TRUE(SendTo(QVMBOXtoQVNET, Request(18, "ci", {key}, name)));
    return box.Receive();
  }
  static qvtest::Process* daemon_;
};

qvtest::Process* CsiDaemon::daemon_ = nullptr;

TEST_F(CsiDaemon, AChangeNotifiesTheSubscriberOnceAndAnUnchangedValueNever) {
  Mailbox http(QVMBOXtoQVHTTP);
  Mailbox writer("/to_t_writer");
  // The first argument byte selects the action, 1 to register and 0 to remove, and the keys follow
  // it.
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(16, "CR", {1, kCameraName}, QVMBOXtoQVHTTP)));
  // The registration's notice of the current value, then the answer.
  EXPECT_EQ(Notice(Record(kCameraName, {}), {}, "/to_qvhttp"), http.Receive());
  EXPECT_EQ(Answer(16, "CR", {1, kCameraName}, "/to_qvhttp", {0}), http.Receive());

  ByteVec rec = Record(kCameraName, Bytes("cam-A"));
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(18, "CI", rec, "/to_t_writer")));
  // The answer and the notice go to different mailboxes, so this checks both without fixing which
  // of them left first.
  EXPECT_EQ(Answer(18, "CI", rec, "/to_t_writer", {0}), writer.Receive());
  EXPECT_EQ(Notice(rec, {}, "/to_qvhttp"), http.Receive());

  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(18, "CI", rec, "/to_t_writer")));
  EXPECT_EQ(Answer(18, "CI", rec, "/to_t_writer", {0}), writer.Receive());
  // This read comes after the repeated write, so its answer shows that the write is fully handled;
  // only then does an empty HTTP mailbox prove that no notice was sent. The value read has 6 bytes
  // with its NUL, while the notice carried the 5 that were set.
  EXPECT_EQ(GetAnswer(kCameraName, Bytes(std::string("cam-A") + '\0'), "/to_t_writer"),
            Get(writer, "/to_t_writer", kCameraName));
  EXPECT_TRUE(http.Empty()) << "an unchanged value sends no notice";

  // The daemon would keep the registration after this test, and a later one opens the same
  // mailbox, so it is removed here.
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(16, "CR", {0, kCameraName}, QVMBOXtoQVHTTP)));
  EXPECT_EQ(Answer(16, "CR", {0, kCameraName}, "/to_qvhttp", {0}), http.Receive());
}

TEST_F(CsiDaemon, ReadAnswersTheValueOrItsDefault) {
  Mailbox writer("/to_t_writer");
  // The default 65535 is 0xffff, and a number item keeps its low byte, so the answer holds the
  // single byte 0xff.
  EXPECT_EQ(GetAnswer(kSource, {0xff}, "/to_t_writer"), Get(writer, "/to_t_writer", kSource));
  // The identity of the provisioned camera.
  EXPECT_EQ(GetAnswer(0, Bytes(std::string("C3141592653589") + '\0'), "/to_t_writer"),
            Get(writer, "/to_t_writer", 0));
  // A key outside the table is answered with the status byte alone, without a record.
  EXPECT_EQ(Answer(18, "ci", {200}, "/to_t_writer", {0}), Get(writer, "/to_t_writer", 200));
}

TEST_F(CsiDaemon, ReadOnlyKeysRefuseWrites) {
  Mailbox writer("/to_t_writer");
  ByteVec rec = Record(kWifiMac, Bytes("001122334455"));
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(18, "CI", rec, "/to_t_writer")));
  EXPECT_EQ(Answer(18, "CI", rec, "/to_t_writer", {1}), writer.Receive());
  // Status 1 reports the refusal; this read shows that the value from the identity files is still
  // there.
  EXPECT_EQ(GetAnswer(kWifiMac, Bytes(std::string("040e3c123456") + '\0'), "/to_t_writer"),
            Get(writer, "/to_t_writer", kWifiMac));
}

TEST_F(CsiDaemon, PacedDeliverySendsOneKeyPerAnswer) {
  Mailbox ath(QVMBOXtoATH);
  const ByteVec keys = {75, 76, 77, 84};
  // A first byte of 2 asks for paced delivery: one notice at a time, and the next one after the
  // subscriber has answered.
  ByteVec arg = {2};
  arg.insert(arg.end(), keys.begin(), keys.end());
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(12, "CR", arg, QVMBOXtoATH)));
  // The debug words as the daemon published them at start, then defaults.
  const ByteVec values[] = {{0x20, 0x54, 0x28, 0x00}, {0x00, 0x00, 0x00, 0x30}, {0}, {0, 0, 0, 0}};
  // The first notice leaves before the answer to the registration, so it is taken here and
  // compared in the loop.
  ByteVec notice = ath.Receive();
  EXPECT_EQ(Answer(12, "CR", arg, "/to_ath", {0}), ath.Receive());
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    // The context lists the keys still to deliver, starting with the current one: {75, 76, 77, 84}
    // in the first notice and {84} in the last. The subscriber sends it back with its answer.
    ByteVec context(keys.begin() + static_cast<long>(i), keys.end());
    ByteVec rec = Record(keys[i], values[i]);
    EXPECT_EQ(Notice(rec, context, "/to_ath"), notice);
    EXPECT_TRUE(ath.Empty()) << "the next key waits for the answer";
    ASSERT_TRUE(SendTo(QVMBOXtoQVNET, NoticeAnswer(rec, context, QVMBOXtoATH)));
    // No notice follows the last key, so waiting for one here would fail the test.
    if (i + 1 < keys.size()) {
      notice = ath.Receive();
    }
  }
  // The expected bytes are status 0, the key, length 1 in four bytes and the value 0xff. This
  // request was sent after the last notice's answer, so once it is answered the check for an empty
  // mailbox is meaningful.
  EXPECT_EQ(Answer(18, "ci", {kSource}, "/to_ath", {0, kSource, 1, 0, 0, 0, 0xff}),
            Get(ath, QVMBOXtoATH, kSource));
  EXPECT_TRUE(ath.Empty()) << "the answer to the last key ends the delivery";
}

TEST_F(CsiDaemon, DynamicStateFileHoldsTheTextEncoding) {
  Mailbox writer("/to_t_writer");
  ByteVec rec = Record(kRecording, {1, 0, 0, 0});
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(10, "CI", rec, "/to_t_writer")));
  EXPECT_EQ(Answer(10, "CI", rec, "/to_t_writer", {0}), writer.Receive());
  // The answer does not mean that the file is written already, so the test waits for the text to
  // appear. The tab after the colon is how cJSON prints formatted objects.
  EXPECT_TRUE(qvtest::WaitFor([] {
    return qvtest::ReadFile("/tmp/qv_dynamic.json").find("\"CSI_RECORDING\":\t\"0x01,0x00,0x00,0x00\"") !=
           std::string::npos;
  }));
  std::string text = qvtest::ReadFile("/tmp/qv_dynamic.json");
  // Position 0 means that the header is the first thing in the file.
  EXPECT_EQ(0u, text.find("{\t\"QVHeader\":{\"ckver\":\"4.0\"}")) << text;
  EXPECT_NE(std::string::npos, text.find("\"Dynamic Camera State Integration\":\t{")) << text;
}

TEST_F(CsiDaemon, LibraryReadsAndWritesTheStore) {
  Mailbox http(QVMBOXtoQVHTTP);
  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(16, "CR", {1, kPhoneName}, QVMBOXtoQVHTTP)));
  // The registration brings the notice of the current value and then the answer; both are taken
  // out so that the next message is the one caused by csi_set.
  http.Receive();
  http.Receive();

  ASSERT_EQ(0, csi_set(kPhoneName, "pixel", 5));
  EXPECT_EQ(Notice(Record(kPhoneName, Bytes("pixel")), {}, "/to_qvhttp"), http.Receive());

  char name[1400] = {};
  uint32_t len = 0;
  ASSERT_EQ(0, csi_get(kPhoneName, sizeof name, &len, name));
  // The length from csi_get leaves out the NUL that the daemon's own answer counts for a text, so
  // "pixel" gives 5.
  EXPECT_EQ(5u, len);
  EXPECT_STREQ("pixel", name);

  uint32_t source = 0;
  ASSERT_EQ(0, csi_get(kSource, 4, &len, &source));
  // The stored default is one byte, but a read into four bytes reports length 4, with the value in
  // the low byte.
  EXPECT_EQ(4u, len);
  EXPECT_EQ(0xffu, source);

  const uint8_t one[4] = {1, 0, 0, 0};
  EXPECT_EQ(0, csi_set(kRecording, one, 4));
  uint32_t recording = 0;
  ASSERT_EQ(0, csi_get(kRecording, 4, &len, &recording));
  EXPECT_EQ(1u, recording);

  EXPECT_NE(0, csi_set(kWifiMac, "001122334455", 12));
  EXPECT_NE(0, csi_get(200, 4, &len, &source));

  ASSERT_TRUE(SendTo(QVMBOXtoQVNET, Request(16, "CR", {0, kPhoneName}, QVMBOXtoQVHTTP)));
  // Waiting for the answer makes sure that the registration is gone before the mailbox closes.
  http.Receive();
}

}  // namespace
