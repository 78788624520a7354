// The offload supervisor as the camera runs it. World: the camera booted to
// its real-time side (qvNet with its CSI store, camsim serving the media
// database from a card of three media); the test's mailbox "/to_ath" plays
// the Wi-Fi manager, so the station network comes up when the test answers
// the router's station command with an association; the real new-media
// checker and a scripted stand-in for the upload program sit in
// /usr/local/zelko/bin, where the supervisor finds them from its working
// directory "/". The test reaches the supervisor only through status keys
// and "/to_yvo", as the camera's other programs do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "csi.h"
#include "qvMailboxes.h"
#include "qvtest/bytes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;
using qvtest::Bytes;
using qvtest::Message;
using qvtest::Text;

constexpr const char* kDaemonOut = "/tmp/yvo.out";
constexpr const char* kUploaderLog = "/tmp/uploader.log";
constexpr const char* kUploaderScript = "/tmp/uploader.script";

Bytes csi(uint32_t key) {
  uint8_t buf[64];
  uint32_t len = 0;
  if (csi_get(key, sizeof buf, &len, buf) != 0) {
    return {};
  }
  return Bytes(buf, buf + len);
}

bool setNumber(uint32_t key, uint32_t value) {
  const uint8_t v[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return csi_set(key, v, 4) == 0;
}

Bytes num(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// A numeric key of one to four bytes, little-endian.
uint32_t number(uint32_t key) {
  const Bytes v = csi(key);
  uint32_t n = 0;
  for (size_t i = 0; i < v.size() && i < 4; ++i) {
    n |= static_cast<uint32_t>(v[i]) << (8 * i);
  }
  return n;
}

bool waitNumber(uint32_t key, uint32_t value, std::chrono::milliseconds timeout = 10000ms) {
  return qvtest::WaitFor([&] { return number(key) == value; }, timeout);
}

// Waits until the key holds the value.
bool waitKey(uint32_t key, const Bytes& value, std::chrono::milliseconds timeout = 10000ms) {
  return qvtest::WaitFor([&] { return csi(key) == value; }, timeout);
}

// The supervisor's state record [state, cat 1, sub 3, err 0] of a state entry.
Bytes entered(uint8_t state) {
  return {state, 1, 3, 0};
}

// An event to the supervisor, as its other programs send it.
bool sendEvent(uint32_t event, const std::string& from = QVMBOXtoYVO) {
  return qvtest::SendTo(
      QVMBOXtoYVO,
      Message(24, {{0x41, Text("EV")}, {0x42, num(event)}, {0x44, Text(from)}, {0x43, Text(QVMBOXtoYVO)}}));
}

class Supervisor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    for (const char* d : {"/tmp/fuse_d", "/tmp/fuse_d/DCIM", "/tmp/fuse_d/DCIM/100ZELKO"}) {
      mkdir(d, 0777);
    }
    for (const char* f : {"ZELK0001.JPG", "ZELK0002.MP4", "ZELK0003.JPG"}) {
      qvtest::WriteFile(std::string("/tmp/fuse_d/DCIM/100ZELKO/") + f, "x");
    }
    // The supervisor's children where the camera installs them.
    ASSERT_EQ(0, symlink(CHECKER_PATH, "/usr/local/zelko/bin/qvMediaChecker"));
    ASSERT_EQ(0, symlink(UPLOADER_PATH, "/usr/local/zelko/bin/qvXevApp"));

    script_ = new qvtest::Mailbox("/to_yvo_script", 10);
    ath_ = new qvtest::Mailbox(QVMBOXtoATH, 10);
    world_ = new qvtest::CameraWorld("/to_yvo_script");
    std::string why;
    ASSERT_TRUE(
        world_->Start({std::string(std::getenv("QV_SOURCE_DIR")) + "/testbed/sandbox/provision-identity",
                       qvtest::BuildPath("qvNet/qvNet"), qvtest::BuildPath("testbed/camsim/camsim")},
                      {}, &why))
        << why;
    ASSERT_TRUE(setNumber(102, 1));  // upload feature on
    ASSERT_TRUE(setNumber(62, 0));   // card usable
    daemon_ = new qvtest::Process(qvtest::Process::StartDaemon({YVO_PATH}, kDaemonOut));
    // Subscriptions done: the supervisor waits in NotTriggered.
    ASSERT_TRUE(waitKey(98, entered(5))) << qvtest::ReadFile(kDaemonOut);
  }
  static void TearDownTestSuite() {
    delete daemon_;
    if (world_ != nullptr) {
      world_->Stop(SIGTERM);
    }
    delete world_;
    delete ath_;
    delete script_;
  }
  void SetUp() override {
    ASSERT_TRUE(daemon_ != nullptr && daemon_->Running()) << qvtest::ReadFile(kDaemonOut);
    setNumber(73, 0);
    unlink(kUploaderLog);
  }
  void TearDown() override {
    if (daemon_ == nullptr) {
      return;
    }
    // Back to NotTriggered for the next test: the exit request of a final state.
    setNumber(73, 4);
    EXPECT_TRUE(waitKey(98, entered(5))) << qvtest::ReadFile(kDaemonOut);
    setNumber(73, 0);
  }

  // Once the supervisor waits for the station network, the Wi-Fi manager
  // reports the association to the home network.
  void associateStation() {
    ASSERT_TRUE(waitNumber(74, 2)) << qvtest::ReadFile(kDaemonOut);  // ConnectingToSink
    Bytes old;
    while (ath_->Receive(&old, 50ms)) {
    }
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoQVNET, Message(12, {{0x41, Text("WA")},
                                                           {0x42, {3, 0}},
                                                           {0x48, Text("home")},
                                                           {0x44, Text(QVMBOXtoATH)},
                                                           {0x43, Text(QVMBOXtoQVNET)}})));
  }

  static qvtest::Mailbox* script_;
  static qvtest::Mailbox* ath_;
  static qvtest::CameraWorld* world_;
  static qvtest::Process* daemon_;
};

qvtest::Mailbox* Supervisor::script_ = nullptr;
qvtest::Mailbox* Supervisor::ath_ = nullptr;
qvtest::CameraWorld* Supervisor::world_ = nullptr;
qvtest::Process* Supervisor::daemon_ = nullptr;

TEST_F(Supervisor, NothingToUpload) {
  ASSERT_TRUE(
      world_->Script("db set 100ZELKO/ZELK0001.JPG us=1\ndb set 100ZELKO/ZELK0002.MP4 us=2\n"
                     "db set 100ZELKO/ZELK0003.JPG us=2\n"));
  const size_t mark = qvtest::ReadFile(kDaemonOut).size();
  ASSERT_TRUE(setNumber(73, 1));
  EXPECT_TRUE(waitNumber(74, 12)) << qvtest::ReadFile(kDaemonOut);  // NotEntered
  // Key 98 is written just after key 74.
  EXPECT_TRUE(waitKey(98, entered(8))) << qvtest::ReadFile(kDaemonOut);
  EXPECT_EQ(1u, number(96));  // no new media
  // The checker has been collected with its hang-up.
  EXPECT_NE(std::string::npos, qvtest::ReadFile(kDaemonOut).find("qvMediaChecker exited", mark));
}

TEST_F(Supervisor, UploadWithPauseAndResume) {
  ASSERT_TRUE(world_->Script("db set 100ZELKO/ZELK0003.JPG us=0\n"));
  qvtest::WriteFile(kUploaderScript, "on-usr1 29\non-usr2 31 13\nev 12\nev 32\n");
  ASSERT_TRUE(setNumber(73, 1));
  // New media: the supervisor takes the network and the router starts the station.
  ASSERT_NO_FATAL_FAILURE(associateStation());
  ASSERT_TRUE(waitKey(98, entered(13))) << qvtest::ReadFile(kDaemonOut);  // OffloadingXEV
  EXPECT_EQ(3u, number(74));
  EXPECT_EQ(1u, number(103));
  EXPECT_EQ(2u, number(83));  // the network belongs to the upload

  ASSERT_TRUE(sendEvent(28));  // pause request
  ASSERT_TRUE(waitKey(98, entered(17))) << qvtest::ReadFile(kDaemonOut);
  ASSERT_TRUE(sendEvent(30));  // resume request; the stand-in resumes and completes
  ASSERT_TRUE(waitNumber(74, 5)) << qvtest::ReadFile(kDaemonOut);  // CompleteStayOn
  // Key 98 may be written just after key 74.
  EXPECT_TRUE(waitKey(98, entered(15))) << qvtest::ReadFile(kDaemonOut);
  EXPECT_EQ(0u, number(103));
  EXPECT_TRUE(waitNumber(83, 0)) << "the network was given back";
  EXPECT_EQ("start\nSIGUSR1\nSIGUSR2\nSIGHUP\n", qvtest::ReadFile(kUploaderLog));
}

TEST_F(Supervisor, UploadProgramThatEndsByItself) {
  ASSERT_TRUE(world_->Script("db set 100ZELKO/ZELK0003.JPG us=0\n"));
  qvtest::WriteFile(kUploaderScript, "ev 12\nexit 1\n");
  ASSERT_TRUE(setNumber(73, 1));
  ASSERT_NO_FATAL_FAILURE(associateStation());
  ASSERT_TRUE(waitNumber(74, 7)) << qvtest::ReadFile(kDaemonOut);  // FailedStayOn
  EXPECT_EQ(8u, number(96));
  EXPECT_EQ((Bytes{19, 2, 3, 8}), csi(100));  // the supervisor's record: exited while enumerating
  EXPECT_EQ(0u, number(103));
}

TEST_F(Supervisor, SuspendIsAcknowledgedToThePlatformsReplyBox) {
  const std::string box = QVMBOX_YVO_PREFIX + std::to_string(getpid());
  qvtest::Mailbox reply(box, 2);
  ASSERT_TRUE(sendEvent(33, box));
  const Bytes ack =
      Message(25, {{0x41, Text("EV")}, {0x42, {0}}, {0x44, Text(QVMBOXtoYVO)}, {0x43, Text(box)}});
  EXPECT_EQ(qvtest::Hex(ack), qvtest::Hex(reply.Receive(5000ms)));
  EXPECT_EQ(entered(5), csi(98));
}

TEST_F(Supervisor, MalformedMessagesAreDropped) {
  const Bytes bad[] = {
      {0x00},                                                          // shorter than a header
      {0x05, 0xDC, 0x00, 0x18, 0x00, 0x00, 0x02, 0x41, 'E', 'V'},      // claims 1500 bytes
      Message(24, {{0x41, Text("EV")}, {0x42, {2, 0, 0, 0}}}, false),  // no end marker
      Message(18,
              {{0x41, Text("CN")}, {0x42, {73, 0xFF, 0xFF, 0xFF, 0x7F, 1}}}),  // value length past the end
      Message(24, {{0x41, Text("EV")}, {0x42, {2}}}),                          // short event number
  };
  for (const Bytes& m : bad) {
    ASSERT_TRUE(qvtest::SendTo(QVMBOXtoYVO, m));
  }
  // Still there, still idle: a suspend is answered.
  const std::string box = QVMBOX_YVO_PREFIX + std::to_string(getpid());
  qvtest::Mailbox reply(box, 2);
  ASSERT_TRUE(sendEvent(33, box));
  EXPECT_FALSE(reply.Receive(5000ms).empty());
  EXPECT_TRUE(daemon_->Running());
  EXPECT_EQ(entered(5), csi(98));
}

TEST_F(Supervisor, TerminateUnsubscribesAndEnds) {
  ASSERT_TRUE(sendEvent(27));
  EXPECT_TRUE(qvtest::WaitFor([] { return !daemon_->Running(); }, 10000ms)) << qvtest::ReadFile(kDaemonOut);
  EXPECT_EQ(entered(2), csi(98));  // Exit
  // Unsubscribed: a new request reaches nobody and changes nothing.
  setNumber(73, 1);
  EXPECT_EQ(entered(2), csi(98));
  delete daemon_;
  daemon_ = nullptr;
}

}  // namespace
