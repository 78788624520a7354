// qvBleSdkD as a program. The world: qvNet and camsim as the camera boots
// them, qvControlD, and this test in the Bluetooth daemon's place on the two
// record mailboxes (fernwickPeer.h).
#include <gtest/gtest.h>

#include <dirent.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fernwickPeer.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvtest/camera_world.h"
#include "qvtest/sandbox.h"

namespace {
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr uint8_t kPhone[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

// The real-time side of the IPC channel "metadata" is camsim, which keeps
// every message the daemon sends; they are read back in order through its
// "metadata" command.
class MetadataSink {
 public:
  explicit MetadataSink(qvtest::CameraWorld* camera) : camera_(camera) {
    std::string out;
    ok_ = camera_->Script("metadata clear", &out);
  }
  bool ok() const { return ok_; }
  // The next message, or false after the time-out.
  bool next(Bytes* out, std::chrono::milliseconds timeout) {
    if (!qvtest::WaitFor([&] { return count() > next_; }, timeout))
      return false;
    out->clear();
    for (size_t offset = 0;; offset += 500) {
      std::string hex;
      if (!camera_->Script("metadata get " + std::to_string(next_) + " " + std::to_string(offset), &hex))
        return false;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out->push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
      if (hex.size() < 1000)
        break;
    }
    ++next_;
    return true;
  }

 private:
  size_t count() {
    std::string out;
    if (!camera_->Script("metadata", &out) || out.rfind("messages=", 0) != 0)
      return 0;
    return std::stoul(out.substr(9));
  }
  qvtest::CameraWorld* camera_;
  bool ok_ = false;
  size_t next_ = 0;
};

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

class BleSdkDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(camera_.Start({PROVISION_IDENTITY_PATH, QVNET_PATH, CAMSIM_PATH}, {}, &why)) << why;
    controld_ = qvtest::Process::StartDaemon({QVCONTROLD_PATH}, "/tmp/qvControlD.out");
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVCTLD));
    ASSERT_TRUE(peer_.ok());
  }
  void TearDown() override {
    daemon_.Stop(SIGKILL);
    controld_.Stop(SIGKILL);
    camera_.Stop(SIGKILL);
    for (const char* name : {QVMBOXtoQVBLED, QVMBOXtoBLESDK, QVMBOXtoQVNET, QVMBOXtoCAMERA, QVMBOXtoWIF,
                             QVMBOXtoUDP, QVMBOX_CAMSIM_CONTROL, QVMBOXtoQVCTLD, QVMBOXtoQVCTLD2})
      mq_unlink(name);
  }
  // A CSI write as any program makes it: "CI" to the network manager.
  static void SetCsi(uint8_t key, uint32_t value) {
    uint8_t arg[9] = {key, 4, 0, 0, 0};
    std::memcpy(arg + 5, &value, 4);
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, "CI", arg, sizeof arg, 18);
    ASSERT_EQ(0, qvmsg_send(&io, QVMBOXtoQVNET, QVMBOXtoQVNET, QVMBOXtoQVNET, 0));
  }
  bool StartBleSdk() {
    daemon_ = qvtest::Process::StartDaemon({BLESDKD_PATH}, "/tmp/qvBleSdkD.out");
    return qvtest::WaitForMailbox(QVMBOXtoBLESDK) && qvtest::WaitForMailbox(QVMBOXtoQVBLED);
  }

  qvtest::CameraWorld camera_{"/to_blesdk_sc"};
  qvtest::Process controld_;
  qvtest::Process daemon_;
  FernwickPeer peer_;
};

TEST_F(BleSdkDaemon, AnswersCommandsOfAConnectedPeer) {
  ASSERT_TRUE(peer_.debug(0, 6));  // waits in the queue until the daemon reads it
  ASSERT_TRUE(StartBleSdk());
  const size_t connected = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.connect(5, kPhone, 13));
  ASSERT_TRUE(peer_.ccc(5, 5, 1));
  // The control daemon pushes its status once the peer is there; the text
  // is traced as it came, each line end escaped.
  EXPECT_TRUE(qvtest::WaitForSyslog("qvBleSdkD: UTIL_LOG_TRACE:{\"status\":{\\x0a", connected));

  // The settings description's version (data/etc/<model>/settings.json).
  ASSERT_TRUE(peer_.request(5, 2, {0x3A}));
  Bytes answer;
  ASSERT_TRUE(peer_.response(5, 4, &answer));
  ASSERT_GE(answer.size(), 3u);
  EXPECT_EQ((Bytes{0x3A, 0x00}), Bytes(answer.begin(), answer.begin() + 2));
  EXPECT_EQ(answer.size(), 3u + answer[2]);

  // The camera's identity, through the control library, in several packets.
  ASSERT_TRUE(peer_.request(5, 2, {0x3C}));
  ASSERT_TRUE(peer_.response(5, 4, &answer));
  ASSERT_GT(answer.size(), 20u);
  EXPECT_EQ((Bytes{0x3C, 0x00, 0x04}), Bytes(answer.begin(), answer.begin() + 3));

  // A command with a missing parameter, and one of two packets.
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.request(5, 2, {0x01}));
  ASSERT_TRUE(peer_.response(5, 4, &answer));
  EXPECT_EQ((Bytes{0x01, 0x02}), answer);
  // Its result is logged with the record's event type (2, data).
  EXPECT_TRUE(qvtest::WaitForSyslog("event_type:2 returned qvErrno:(-3)", mark));
  Bytes longer = {0x0D, 0x07, 0x07, 0xEA, 1, 2, 3, 4, 5};
  longer.resize(25, 0x00);
  ASSERT_TRUE(peer_.request(5, 2, longer));
  ASSERT_TRUE(peer_.response(5, 4, &answer));
  EXPECT_EQ((Bytes{0x0D, 0x02}), answer);

  // The query CCC is off: the answer is dropped, nothing is sent.
  mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.request(5, 12, {0x02, 0x01}));
  EXPECT_TRUE(
      qvtest::WaitForSyslog("Response dropped because notify disabled on conn_id 5 stream_id:12", mark));
  GattRecord r;
  EXPECT_FALSE(peer_.receive(&r, 300ms));

  // Unknown records are logged and dropped; the daemon keeps serving.
  mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.event(4, 5));
  EXPECT_TRUE(qvtest::WaitForSyslog("event_type:4 returned qvErrno:(-104)", mark));
  ASSERT_TRUE(peer_.request(9, 2, {0x3A}));  // no such connection
  EXPECT_TRUE(qvtest::WaitForSyslog("Received SDK message for non tracked connection_id:9", mark));
  ASSERT_TRUE(peer_.request(5, 2, {0x3A}));
  EXPECT_TRUE(peer_.response(5, 4, &answer));

  // A setting reaches the camera; a query reads the values the control
  // daemon pushed since the peer connected.
  ASSERT_TRUE(peer_.ccc(5, 10, 1));
  ASSERT_TRUE(peer_.request(5, 7, {0x02, 0x01, 0x09}));
  ASSERT_TRUE(peer_.response(5, 9, &answer));
  EXPECT_EQ((Bytes{0x02, 0x00}), answer);
  std::string value;
  EXPECT_TRUE(camera_.Script("get setting 2", &value));
  EXPECT_EQ(9, std::atoi(value.c_str()));
  ASSERT_TRUE(peer_.ccc(5, 15, 1));
  EXPECT_TRUE(qvtest::WaitFor([&] {
    Bytes values;
    return peer_.request(5, 12, {0x12, 0x02}) && peer_.response(5, 14, &values) &&
           values == Bytes{0x12, 0x00, 0x02, 0x01, 0x09};
  }));

  // Registered for setting 2, the peer gets its change as a push on 14.
  ASSERT_TRUE(peer_.request(5, 12, {0x52, 0x02}));
  ASSERT_TRUE(peer_.response(5, 14, &answer));
  EXPECT_EQ((Bytes{0x52, 0x00, 0x02, 0x01, 0x09}), answer);
  ASSERT_TRUE(peer_.request(5, 7, {0x02, 0x01, 0x07}));
  Bytes push;
  bool gotAnswer = false;
  bool gotPush = false;
  for (int i = 0; i < 2; ++i) {
    GattRecord first;
    ASSERT_TRUE(peer_.receive(&first, 5000ms));
    Bytes data(first.begin() + 7, first.begin() + 7 + first[6]);
    if (first[5] == 9) {
      gotAnswer = data == Bytes{0x02, 0x02, 0x00};
    } else {
      gotPush = data == Bytes{0x05, 0x92, 0x00, 0x02, 0x01, 0x07};
    }
  }
  EXPECT_TRUE(gotAnswer);
  EXPECT_TRUE(gotPush);

  // Registered for upload status, the peer gets a change of the upload
  // feature's authorisation (CSI key 109) as a protobuf push.
  ASSERT_TRUE(peer_.request(5, 12, {0xF5, 0x7E, 0x08, 0x07}));
  ASSERT_TRUE(peer_.response(5, 14, &answer));
  EXPECT_EQ((Bytes{0xF5, 0xFE}), Bytes(answer.begin(), answer.begin() + 2));
  SetCsi(109, 2);
  // Other groups may be pushed first (the start-up notifications of the
  // subscribed keys); every push carries one group.
  EXPECT_TRUE(qvtest::WaitFor([&] {
    Bytes push;
    return peer_.response(5, 14, &push, 100ms) && push == Bytes{0xF5, 0xFF, 0x78, 0x02};
  }));

  // The offload readiness state was written from the new-media flag.
  EXPECT_TRUE(qvtest::WaitForSyslog("BV state 0x"));

  ASSERT_TRUE(peer_.disconnect(5));
  EXPECT_TRUE(qvtest::WaitForSyslog("No devices connected, unregistering for push notifications", mark));
}

// The expirations of the process's metadata timer (the timer descriptor
// armed every 200 ms) since it was last read or set (the kernel's "ticks"
// of the timer); -1 when there is none.
long metadataTicks(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fds.c_str());
  long ticks = -1;
  while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    char target[64] = {};
    const std::string link = fds + "/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::strstr(target, "timerfd") == nullptr)
      continue;
    const std::string info = qvtest::ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
    const size_t at = info.find("ticks:");
    if (info.find("it_interval: (0, 200000000)") != std::string::npos && at != std::string::npos)
      ticks = std::atol(info.c_str() + at + 6);
  }
  if (dir != nullptr)
    closedir(dir);
  return ticks;
}

// Stops the process while one of its threads (the command thread) waits in
// its select and its metadata timer has not expired since it was last read:
// on SIGCONT the select looks at every input again, so whatever arrives
// meanwhile is served in one pass. Tries again where the stop came
// elsewhere.
bool holdInSelect(pid_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (kill(pid, SIGSTOP) != 0)
      return false;
    bool inSelect = false;
    qvtest::WaitFor([&] {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = opendir(tasks.c_str());
      bool stopped = dir != nullptr;
      inSelect = false;
      while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] == '.')
          continue;
        const std::string stat = qvtest::ReadFile(tasks + "/" + entry->d_name + "/stat");
        const size_t end = stat.rfind(") ");
        stopped = stopped && end != std::string::npos && stat.compare(end + 2, 1, "T") == 0;
        const long call = std::atol(qvtest::ReadFile(tasks + "/" + entry->d_name + "/syscall").c_str());
        inSelect = inSelect || call == SYS_select || call == SYS_pselect6;
      }
      if (dir != nullptr)
        closedir(dir);
      return stopped;
    });
    if (inSelect && metadataTicks(pid) == 0)
      return true;
    kill(pid, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 7 * 10 + 3));
  }
  return false;
}

TEST_F(BleSdkDaemon, ForwardsSensorMetadataWhileRecording) {
  MetadataSink sink(&camera_);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(peer_.debug(0, 6));
  ASSERT_TRUE(StartBleSdk());
  ASSERT_TRUE(peer_.connect(6, kPhone, 13));
  ASSERT_TRUE(peer_.ccc(6, 20, 1));
  Bytes answer;
  ASSERT_TRUE(peer_.request(6, 17, {0x02, 0x01, 'd', 'e', 'v'}));
  ASSERT_TRUE(peer_.response(6, 19, &answer));
  EXPECT_EQ((Bytes{0x02, 0x00}), answer);
  ASSERT_TRUE(peer_.request(6, 17, {0x03, 'T', 'E', 'M', 'P', 0, 0, 'b', 1, 1, 0}));
  ASSERT_TRUE(peer_.response(6, 19, &answer));
  EXPECT_EQ((Bytes{0x03, 0x00}), answer);
  ASSERT_TRUE(peer_.request(6, 17, {0x01, 0x07}));
  ASSERT_TRUE(peer_.response(6, 19, &answer));
  EXPECT_EQ((Bytes{0x01, 0x0A}), answer);

  // Recording: a message every 200 ms, numbered from 49, each holding the
  // device block; a written sample shows up in one of them.
  SetCsi(3, 1);
  Bytes message;
  ASSERT_TRUE(sink.next(&message, 5000ms));
  ASSERT_GE(message.size(), 4u + 32u);
  EXPECT_EQ((Bytes{49, 0, 0, 0}), Bytes(message.begin(), message.begin() + 4));
  EXPECT_EQ((Bytes{'D', 'E', 'V', 'C'}), Bytes(message.begin() + 4, message.begin() + 8));
  EXPECT_TRUE(contains(message, {'D', 'V', 'N', 'M', 'c', 1, 0, 3, 'd', 'e', 'v', 0}));
  ASSERT_TRUE(peer_.request(6, 17, {0x01, 0x00, 0x2A}));
  // Sixteen messages carry 49 to 64, the seventeenth 48.
  uint32_t sequence = 49;
  bool sampleSeen = false;
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(sink.next(&message, 2000ms));
    ASSERT_GE(message.size(), 4u);
    sequence = sequence >= 64 ? 48 : sequence + 1;
    EXPECT_EQ(sequence, message[0]);
    sampleSeen = sampleSeen || contains(message, {'T', 'E', 'M', 'P', 'b', 1, 0, 1, 0x2A, 0, 0, 0});
  }
  EXPECT_EQ(48u, sequence);
  EXPECT_TRUE(sampleSeen);
  // No write is answered.
  GattRecord r;
  EXPECT_FALSE(peer_.receive(&r, 100ms));

  // Recording stops while the daemon is held, beside a timer expiry and a
  // last sample: the stop disarms the timer before the expiry is served,
  // and the last sample still goes.
  ASSERT_TRUE(holdInSelect(daemon_.pid()));
  ASSERT_TRUE(peer_.request(6, 17, {0x01, 0x00, 0x2B}));
  SetCsi(3, 0);
  const bool held = qvtest::WaitFor([&] { return qvtest::MessagesWaiting(QVMBOXtoBLESDK) > 0; }) &&
                    qvtest::WaitFor([&] { return metadataTicks(daemon_.pid()) > 0; });
  ASSERT_EQ(0, kill(daemon_.pid(), SIGCONT));
  ASSERT_TRUE(held);
  bool lastSampleSeen = false;
  int late = 0;
  while (sink.next(&message, 800ms)) {
    ASSERT_LT(++late, 8);
    lastSampleSeen = lastSampleSeen || contains(message, {'T', 'E', 'M', 'P', 'b', 1, 0, 1, 0x2B, 0, 0, 0});
  }
  EXPECT_TRUE(lastSampleSeen);

  // The disconnect closes the streams: recording again sends nothing.
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.disconnect(6));
  ASSERT_TRUE(qvtest::WaitForSyslog("Disconnect so remove 1 streams", mark));
  SetCsi(3, 1);
  EXPECT_FALSE(sink.next(&message, 800ms));
  SetCsi(3, 0);
}

TEST_F(BleSdkDaemon, HoldsResponsesWhileTheOutboxIsFull) {
  ASSERT_TRUE(peer_.debug(0, 6));
  ASSERT_TRUE(StartBleSdk());
  ASSERT_TRUE(peer_.connect(7, kPhone, 13));
  ASSERT_TRUE(peer_.ccc(7, 5, 1));
  // 97 of the 100 slots taken: the camera information (four packets) waits.
  GattRecord filler{};
  for (int i = 0; i < 97; ++i)
    ASSERT_TRUE(peer_.fill(filler));
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.request(7, 2, {0x3C}));
  ASSERT_TRUE(qvtest::WaitForSyslog("GATT Message queue is backed up, buffering response", mark));
  // Room again: a tick sends it, on the command answer stream. Its packets
  // may come while the fillers are read, so both are sorted as they come.
  GattRecord r;
  int fillers = 0;
  Bytes answer;
  size_t expected = 0;
  while (fillers < 97 || answer.empty() || answer.size() < expected) {
    ASSERT_TRUE(peer_.receive(&r, 3000ms)) << fillers << " fillers, " << answer.size() << " answer bytes";
    if (r[0] != kGattData) {
      ++fillers;
      continue;
    }
    ASSERT_EQ(4, r[5]);
    const uint8_t* data = r.data() + 7;
    if (answer.empty()) {
      ASSERT_EQ(0x20, data[0] & 0xE0);  // extended first-packet header
      expected = size_t((data[0] & 0x1F) << 8 | data[1]);
      answer.assign(data + 2, data + r[6]);
    } else {
      answer.insert(answer.end(), data + 1, data + r[6]);
    }
  }
  EXPECT_EQ(expected, answer.size());
  EXPECT_EQ((Bytes{0x3C, 0x00, 0x04}), Bytes(answer.begin(), answer.begin() + 3));
}

TEST_F(BleSdkDaemon, ServesTwentyPeersAndKeepsDeviceIds) {
  ASSERT_TRUE(peer_.debug(0, 6));
  ASSERT_TRUE(StartBleSdk());
  size_t mark = qvtest::SyslogMark();
  for (int conn = 1; conn <= 21; ++conn) {
    const uint8_t address[6] = {1, 2, 3, 4, 5, uint8_t(conn)};
    ASSERT_TRUE(peer_.connect(conn, address, 13));
  }
  EXPECT_TRUE(qvtest::WaitForSyslog("Client limit 20 reached, connection_id:21 will not be serviced", mark));
  ASSERT_TRUE(peer_.disconnect(3));
  const uint8_t third[6] = {1, 2, 3, 4, 5, 3};
  ASSERT_TRUE(peer_.connect(30, third, 13));
  EXPECT_TRUE(qvtest::WaitForSyslog("Add Client connId=30 deviceId=3", mark));
}

TEST_F(BleSdkDaemon, SendsTheSettingsFile) {
  ASSERT_TRUE(StartBleSdk());
  ASSERT_TRUE(peer_.connect(8, kPhone, 13));
  ASSERT_TRUE(peer_.ccc(8, 5, 1));
  ASSERT_TRUE(peer_.request(8, 2, {0x3B}));
  Bytes answer;
  ASSERT_TRUE(peer_.response(8, 4, &answer, 10000ms));
  const std::string file = qvtest::ReadFile("/usr/local/zelko/etc/QV19/settings.json.gz");
  ASSERT_FALSE(file.empty());
  ASSERT_EQ(file.size() + 2, answer.size());
  EXPECT_EQ((Bytes{0x3B, 0x00}), Bytes(answer.begin(), answer.begin() + 2));
  EXPECT_EQ(file, std::string(answer.begin() + 2, answer.end()));
  // The slot is free again for the next request.
  ASSERT_TRUE(peer_.request(8, 2, {0x3B}));
  ASSERT_TRUE(peer_.response(8, 4, &answer, 10000ms));
  EXPECT_EQ(file.size() + 2, answer.size());
}

TEST_F(BleSdkDaemon, StopsOnTheDebugEvent) {
  ASSERT_TRUE(StartBleSdk());
  size_t mark = qvtest::SyslogMark();
  ASSERT_TRUE(peer_.debug(0, 5));
  ASSERT_TRUE(peer_.debug(2, 0));
  EXPECT_TRUE(qvtest::WaitForSyslog("Exiting qvBleD daemon", mark));
  EXPECT_TRUE(qvtest::WaitFor([] { return !qvtest::MailboxExists(QVMBOXtoQVBLED); }));
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoBLESDK));
}

TEST_F(BleSdkDaemon, RefusesToStartOverALeftOverMailbox) {
  struct mq_attr attr = {};
  attr.mq_maxmsg = 2;
  attr.mq_msgsize = 1500;
  mqd_t left = mq_open(QVMBOXtoQVBLED, O_RDWR | O_CREAT, 0664, &attr);
  ASSERT_NE(mqd_t(-1), left);
  mq_close(left);
  size_t mark = qvtest::SyslogMark();
  daemon_ = qvtest::Process::StartDaemon({BLESDKD_PATH}, "/tmp/qvBleSdkD.out");
  EXPECT_TRUE(qvtest::WaitForSyslog("Failed to start daemon", mark));
  EXPECT_TRUE(qvtest::WaitFor([&] { return !daemon_.Running(); }, 5000ms));
}
}  // namespace
