// The daemon's start-up, command server, listener and push clients, run in
// this process. The world: qvcontrold_run on a thread of its own (as the
// program runs it after detaching); the network manager and the camera
// played by a scripted relay on "/to_qvnet" whose camera keeps a status and
// a settings blob that the test changes; the CSI store in memory (model 19);
// the control library's client for commands; TCP and mailbox push peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ctldListener.h"
#include "push_peer.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvcontrol_if.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using ctldtest::Command;
using ctldtest::Connect;
using ctldtest::MailboxPushPeer;
using ctldtest::Member;
using ctldtest::TcpPushPeer;

constexpr uint32_t kModelKey = 20;
constexpr size_t kResolution = 34;  // setting 2 in the settings blob

// The camera behind the relay: blobs the test changes, and whether it is
// off (the relay's refusal {2}).
struct Camera {
  std::mutex mutex;
  Bytes status = Bytes(353, 0);
  Bytes settings = Bytes(186, 0);
  bool off = false;
  std::atomic<int> statusReads{0};

  void set(size_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    settings[offset] = value;
  }
  void setStatus(size_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    status[offset] = value;
  }
  void setOff(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    off = value;
  }
};

Bytes u32(uint32_t v) {
  Bytes b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

class CtldServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    csidouble::Reset();
    csidouble::Set(kModelKey, std::string(1, '\x13'));
    camera_.settings[kResolution] = 12;
    if (const char* level = std::getenv("CTLD_LOG_LEVEL")) {
      g_logLevel = static_cast<uint32_t>(std::atoi(level));
    }
    StartRelay();
  }

  void TearDown() override {
    if (runner_.joinable()) {
      if (!done_) {
        StopDaemon();
      }
      if (!done_) {
        // Command 59 without a reply address, should the client have failed.
        fakecam::SendTo(QVMBOXtoQVCTLD, {0, 16, 0, 20, 0, 0, 4, 'A', 59, 0, 0, 0, 0, 0, 0, 0xEE});
      }
      if (runner_.joinable()) {
        runner_.join();
      }
    }
    qvcontrol_interface_close();
  }

  void StartRelay() {
    relay_.reset(new fakecam::FakeCameraRelay());
    ASSERT_TRUE(relay_->ok());
    Camera* camera = &camera_;
    relay_->SetResponder([camera](const fakecam::Request& r) {
      if (r.command == "CR") {
        return fakecam::RspArg({0});
      }
      std::lock_guard<std::mutex> lock(camera->mutex);
      if (r.group == 8 && r.action == 11) {
        camera->statusReads++;
        return camera->off ? fakecam::NakOff() : fakecam::Talvik(camera->status);
      }
      if (r.group == 7 && r.action == 30) {
        return camera->off ? fakecam::NakOff() : fakecam::Talvik(camera->settings);
      }
      if (r.group == 12 && (r.action == 5 || r.action == 6)) {
        return fakecam::Talvik({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 30});
      }
      return fakecam::Talvik();
    });
  }

  void StartDaemon() {
    done_ = false;
    runner_ = std::thread([this] {
      exit_ = qvcontrold_run("qvControlD");
      done_ = true;
    });
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVCTLD2, 10000ms));
    ASSERT_EQ(0, qvcontrol_interface_open());
  }

  int Resume() {
    const std::string text = "status=1";
    return Command(42, Bytes(text.begin(), text.end() + 1));
  }

  // Command 59, then the daemon's exit status.
  int StopDaemon() {
    EXPECT_EQ(0, Command(59));
    EXPECT_TRUE(qvtest::WaitFor([&] { return done_.load(); }, 5000ms));
    if (runner_.joinable()) {
      runner_.join();
    }
    return exit_;
  }

  Camera camera_;
  std::unique_ptr<fakecam::FakeCameraRelay> relay_;
  std::thread runner_;
  std::atomic<bool> done_{true};
  std::atomic<int> exit_{99};
};

TEST_F(CtldServer, CommandsAndStop) {
  StartDaemon();
  camera_.setStatus(0, 1);
  Bytes status;
  EXPECT_EQ(0, Command(32, {}, &status, 353));
  EXPECT_EQ(1, status[0]);
  EXPECT_EQ(-104, Command(44));
  EXPECT_EQ(-3, Command(7, {1}));
  EXPECT_EQ(0, StopDaemon());
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD));
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD2));
}

TEST_F(CtldServer, NoPollWithoutClients) {
  StartDaemon();
  // The command thread polls once a round, before it takes a message: two
  // answered commands are two rounds.
  EXPECT_EQ(-104, Command(44));
  EXPECT_EQ(-104, Command(44));
  EXPECT_EQ(0, camera_.statusReads.load());
}

TEST_F(CtldServer, TcpClientGetsFullStateThenChanges) {
  StartDaemon();
  std::unique_ptr<TcpPushPeer> peer = Connect();
  ASSERT_TRUE(peer->ok());
  // Born paused: nothing until the pushes are resumed.
  EXPECT_FALSE(peer->ReadFrame(1200ms).has_value());
  ASSERT_EQ(0, Resume());
  std::optional<std::string> full = peer->ReadFrame();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(0u, full->find("{\"status\":{"));
  EXPECT_TRUE(ctldtest::IsJsonObject(*full)) << *full;
  EXPECT_EQ("12", Member(*full, "settings", "2"));

  camera_.set(kResolution, 9);
  std::optional<std::string> change = peer->ReadFrame();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ("{\"settings\":{\"2\":9}\n}", *change);

  // Pausing asks for the full state at the next resume.
  const std::string pause = "status=0";
  ASSERT_EQ(0, Command(42, Bytes(pause.begin(), pause.end() + 1)));
  ASSERT_EQ(0, Resume());
  full = peer->ReadFrame();
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ("9", Member(*full, "settings", "2"));
}

// Ten live clients hold their places, quiet or writing: the eleventh is
// refused, and the ten then get the state.
TEST_F(CtldServer, EleventhTcpClientIsRefused) {
  const struct {
    const char* name;
    size_t write;  // bytes each of the ten writes, as much as the kernel takes
  } cases[] = {
      {"ten quiet clients", 0},
      {"ten clients that wrote 1 MB", 1024 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDaemon();
    std::vector<std::unique_ptr<TcpPushPeer>> peers;
    for (int i = 0; i < 10; ++i) {
      peers.push_back(Connect());
      ASSERT_TRUE(peers.back()->ok());
      EXPECT_LE(c.write / 4, peers.back()->WriteMuch(c.write));
    }
    std::unique_ptr<TcpPushPeer> eleventh = Connect();
    ASSERT_TRUE(eleventh->ok());
    EXPECT_TRUE(eleventh->WaitClosed());
    ASSERT_EQ(0, Resume());
    for (auto& peer : peers) {
      EXPECT_TRUE(peer->ReadFrame().has_value());
    }
    EXPECT_EQ(0, StopDaemon());
    qvcontrol_interface_close();  // the next daemon makes its inbox anew
  }
}

// A phone that reconnects leaves its closed connection behind, and a quiet
// camera pushes nothing that would find it gone: closed connections must not
// lock new clients out, also when they wrote something, or much, before they
// left. Each one removed says so in the log, as a failed push would.
TEST_F(CtldServer, ClosedTcpClientsLeaveRoomOnAQuietCamera) {
  enum Leave { kClose, kWriteThenClose, kWriteThenReset, kWriteMuchThenClose };
  const struct {
    const char* name;
    Leave leave;
    int closing;  // clients that leave before the one that must get in
    const char* reason;
  } cases[] = {
      {"closed without a word", kClose, 11, "Broken pipe"},
      {"wrote a line, then closed", kWriteThenClose, 10, "Broken pipe"},
      {"wrote a line, then reset", kWriteThenReset, 10, "Connection reset by peer"},
      // The state pushed to them stays unread, so their close resets the
      // connection, however much waits unsent behind it.
      {"left the state unread, wrote 1 MB, then closed", kWriteMuchThenClose, 10, "Connection reset by peer"},
  };
  constexpr size_t kMuch = 1024 * 1024;
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_WARN;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartDaemon();
    const size_t mark = qvtest::SyslogMark();
    if (c.leave == kWriteMuchThenClose) {
      // All ten in first and given the state, and no push after they left:
      // only the look of the last one's add can find them gone.
      std::vector<std::unique_ptr<TcpPushPeer>> ten;
      for (int i = 0; i < c.closing; ++i) {
        ten.push_back(Connect());
        ASSERT_TRUE(ten.back()->ok());
      }
      ASSERT_TRUE(qvtest::WaitFor(
          [&] {
            EXPECT_EQ(0, Resume());
            for (auto& peer : ten) {
              if (!peer->WaitUnread(500ms)) {
                return false;
              }
            }
            return true;
          },
          15000ms));
      for (auto& peer : ten) {
        // The kernel takes all of it on the loopback (1,048,576 bytes).
        const size_t wrote = peer->WriteMuch(kMuch);
        EXPECT_LE(kMuch / 4, wrote);
        peer.reset();
      }
    }
    for (int i = 0; c.leave != kWriteMuchThenClose && i < c.closing; ++i) {
      std::unique_ptr<TcpPushPeer> closing = Connect();
      ASSERT_TRUE(closing->ok());
      if (c.leave != kClose) {
        ASSERT_TRUE(closing->Write("\n"));
      }
      if (c.leave == kWriteThenReset) {
        closing->Reset();
      }
    }
    std::unique_ptr<TcpPushPeer> last = Connect();
    ASSERT_TRUE(last->ok());
    // The listener adds the client on its own thread: resume until the full
    // state arrives (a refused client reads the end of the stream at once).
    std::optional<std::string> full;
    EXPECT_TRUE(qvtest::WaitFor(
        [&] {
          EXPECT_EQ(0, Resume());
          full = last->ReadFrame(500ms);
          return full.has_value() || last->WaitClosed(0ms);
        },
        15000ms));
    EXPECT_TRUE(full.has_value()) << "the last client was refused";
    EXPECT_EQ(0u, full.value_or("").find("{\"status\":{"));
    EXPECT_EQ("12", Member(full.value_or(""), "settings", "2"));
    // The ten that made room, each with its reason.
    const std::string line =
        std::string("Failed to send notifications to client, removing client! [") + c.reason + "] @";
    EXPECT_TRUE(qvtest::WaitFor([&] { return qvtest::Count(qvtest::Syslog().substr(mark), line) >= 10; }))
        << qvtest::Syslog().substr(mark);
    EXPECT_EQ(0, StopDaemon());
    qvcontrol_interface_close();  // the next daemon makes its inbox anew
  }
  g_logLevel = level;
}

TEST_F(CtldServer, MailboxClientsGetCategory22) {
  {
    // Large values make the full state longer than one message.
    std::lock_guard<std::mutex> lock(camera_.mutex);
    std::memset(camera_.status.data(), 0x37, camera_.status.size());
    std::memset(camera_.status.data() + 266, 'w', 32);
    std::memset(camera_.status.data() + 299, 'a', 32);
    camera_.status[298] = 0;  // both SSIDs end in their 33-byte fields
    camera_.status[331] = 0;
    std::memset(camera_.settings.data(), 0x37, 186);
  }
  StartDaemon();
  MailboxPushPeer box("/to_ctld_test_box");
  ASSERT_TRUE(box.ok());
  const std::string name = box.name();
  Bytes arg = u32(1);
  arg.insert(arg.end(), name.begin(), name.end());
  arg.resize(264, 0);
  ASSERT_EQ(0, Command(0, arg));

  // The full state, in as many pushes as it takes, each one JSON object.
  std::string settings2;
  std::string apSsid;
  int pushes = 0;
  for (; pushes < 6 && (settings2.empty() || apSsid.empty()); ++pushes) {
    std::optional<std::string> push = box.ReadPush();
    ASSERT_TRUE(push.has_value());
    EXPECT_TRUE(ctldtest::IsJsonObject(*push)) << *push;
    EXPECT_LE(push->size(), 1479u);
    if (settings2.empty()) {
      settings2 = Member(*push, "settings", "2");
    }
    if (apSsid.empty()) {
      apSsid = Member(*push, "status", "30");
    }
  }
  EXPECT_GE(pushes, 2);  // status and settings did not fit one message
  EXPECT_EQ("55", settings2);
  EXPECT_EQ("\"" + std::string(32, 'a') + "\"", apSsid);

  camera_.set(kResolution, 9);
  bool sawChange = false;
  for (int i = 0; i < 6 && !sawChange; ++i) {
    std::optional<std::string> push = box.ReadPush();
    ASSERT_TRUE(push.has_value());
    sawChange = Member(*push, "settings", "2") == "9";
  }
  EXPECT_TRUE(sawChange);

  arg = u32(0);
  arg.insert(arg.end(), name.begin(), name.end());
  arg.resize(264, 0);
  ASSERT_EQ(0, Command(0, arg));
  camera_.set(kResolution, 7);
  // Nothing more after unregistering (what was already queued is drained).
  while (box.ReadPush(700ms).has_value()) {
  }
  EXPECT_FALSE(box.ReadPush(1200ms).has_value());
}

TEST_F(CtldServer, CameraOffAnnouncesShutdown) {
  StartDaemon();
  std::unique_ptr<TcpPushPeer> peer = Connect();
  MailboxPushPeer box("/to_ctld_test_off");
  Bytes arg = u32(1);
  arg.insert(arg.end(), box.name().begin(), box.name().end());
  arg.push_back(0);
  ASSERT_EQ(0, Command(0, arg));
  ASSERT_TRUE(peer->ReadFrame().has_value());  // the full state, pushed while the mailbox client wants pushes
  ASSERT_TRUE(box.ReadPush().has_value());
  while (box.ReadPush(300ms).has_value()) {
  }
  camera_.setOff(true);
  const std::string notice = "{\"state\":{\n        \"shutdown_pending\":true\n    }\n}";
  EXPECT_EQ(notice, peer->ReadFrame().value_or(""));
  // The socket client hears it once, the mailbox client at every poll.
  EXPECT_EQ(notice, box.ReadPush().value_or(""));
  EXPECT_EQ(notice, box.ReadPush().value_or(""));
  EXPECT_FALSE(peer->ReadFrame(1200ms).has_value());
  camera_.setOff(false);
  camera_.set(kResolution, 5);
  std::optional<std::string> change = peer->ReadFrame();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ("5", Member(*change, "settings", "2"));
}

TEST_F(CtldServer, TranscodeNotices) {
  StartDaemon();
  Bytes request(304, 0);
  std::memcpy(request.data(), "DCIM\\100ZELKO\\ZELK0001.MP4", 26);
  Bytes record;
  ASSERT_EQ(0, Command(45, request, &record, 552));
  uint64_t id;
  std::memcpy(&id, &record[264], 8);
  ASSERT_EQ(1u, id);

  // The network manager's notice of CSI key 79.
  const std::string text = "1:2:100:DCIM\\100ZELKO\\ZELK0001_T.MP4";
  Bytes value = {79, static_cast<uint8_t>(text.size() + 1), 0, 0, 0};
  value.insert(value.end(), text.begin(), text.end());
  value.push_back(0);
  ASSERT_TRUE(
      fakecam::SendTo(QVMBOXtoQVCTLD, fakecam::RequestBytes(18, "CN", value, QVMBOXtoQVNET, QVMBOXtoQVCTLD)));

  Bytes status;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    Command(48, Bytes(reinterpret_cast<uint8_t*>(&id), reinterpret_cast<uint8_t*>(&id) + 8), &status, 552);
    int32_t s;
    std::memcpy(&s, &status[272], 4);
    return s == 2;
  }));
  EXPECT_EQ("DCIM/100ZELKO/ZELK0001_T.MP4", std::string(reinterpret_cast<const char*>(&status[288])));
}

// The lines of a notice show the camera's text as it came, its '\'
// separators too; only the bytes that would end a line or drive a terminal
// are escaped.
TEST_F(CtldServer, NoticeLinesShowTheCamerasText) {
  const uint32_t level = g_logLevel;
  g_logLevel = UTIL_LOG_DEBUG;
  StartDaemon();
  Bytes request(304, 0);
  std::memcpy(request.data(), "DCIM\\100ZELKO\\ZELK0001.MP4", 26);
  Bytes record;
  ASSERT_EQ(0, Command(45, request, &record, 552));
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"1:2:100:DCIM\\100ZELKO\\ZELK0001_T.MP4",
       {"Got CSI notification string 1:2:100:DCIM\\100ZELKO\\ZELK0001_T.MP4 @",
        "Parsed filename DCIM\\100ZELKO\\ZELK0001_T.MP4 from 1:2:100:DCIM\\100ZELKO\\ZELK0001_T.MP4 @"}},
      {"9:2:100:DCIM\\100ZELKO\\ZELK0009.MP4",
       {"Notification [9:2:100:DCIM\\100ZELKO\\ZELK0009.MP4] does not match any active transcode! @"}},
      {"9:1:50:a\nMkNotice\r\x1b[2J",
       {"Got CSI notification string 9:1:50:a\\x0aMkNotice\\x0d\\x1b[2J @",
        "Notification [9:1:50:a\\x0aMkNotice\\x0d\\x1b[2J] does not match any active transcode! @"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    const size_t mark = qvtest::SyslogMark();
    Bytes value = {79, static_cast<uint8_t>(c.text.size() + 1), 0, 0, 0};
    value.insert(value.end(), c.text.begin(), c.text.end());
    value.push_back(0);
    ASSERT_TRUE(fakecam::SendTo(QVMBOXtoQVCTLD,
                                fakecam::RequestBytes(18, "CN", value, QVMBOXtoQVNET, QVMBOXtoQVCTLD)));
    for (const std::string& line : c.lines) {
      EXPECT_TRUE(qvtest::WaitForSyslog(line, mark, 10000ms)) << line << "\n"
                                                              << qvtest::Syslog().substr(mark);
    }
    const std::string log = qvtest::Syslog().substr(mark);
    EXPECT_EQ(log.find("\nMkNotice"), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  }
  EXPECT_EQ(0, StopDaemon());
  g_logLevel = level;
}

TEST_F(CtldServer, MalformedAndUnaddressedMessagesAreDropped) {
  StartDaemon();
  // Lengths that do not add up; a category of replies; no source to answer.
  Bytes noSource = {0, 0, 0, 20, 0, 0, 4, 'A', 10, 0, 0, 0, 0, 0, 0, 0xEE};
  noSource[1] = static_cast<uint8_t>(noSource.size());
  const Bytes messages[] = {
      {0, 40, 0, 20, 0, 0, 30, 'A', 1, 2},
      fakecam::RequestBytes(19, "ab", {}, "/to_x", QVMBOXtoQVCTLD),
      noSource,
  };
  for (const Bytes& message : messages) {
    // The inbox holds two messages: wait for room.
    ASSERT_TRUE(qvtest::WaitFor([&] { return fakecam::SendTo(QVMBOXtoQVCTLD, message); }));
  }
  ASSERT_TRUE(qvtest::WaitFor([&] { return !relay_->Requests().empty(); }));  // 10 was carried out
  EXPECT_EQ(0, Command(40));
}

TEST_F(CtldServer, CommandsWaitForTheModelNumber) {
  csidouble::Fail(kModelKey, 3);
  StartDaemon();
  // Command 40 with a reply address of the test's own.
  MailboxPushPeer reply("/to_ctld_test_rply");
  Bytes request = {0, 0, 0, 20, 0, 0, 4, 'A', 40, 0, 0, 0, 0, 0, 19, 'D'};
  request.insert(request.end(), reply.name().begin(), reply.name().end());
  request.insert(request.end(), {0, 0, 0, 0, 0xEE});
  request[1] = static_cast<uint8_t>(request.size());
  // Without an adapter the command is dropped: no reply.
  ASSERT_TRUE(fakecam::SendTo(QVMBOXtoQVCTLD, request));
  EXPECT_FALSE(reply.ReadMessage(1500ms).has_value());

  // A notice is a two-letter command: "JRX" or "J" is no resume notice and
  // chooses nothing, even once the number can be read.
  csidouble::Fail(kModelKey, 0);
  for (const char* notice : {"JRX", "J"}) {
    ASSERT_TRUE(qvtest::WaitFor([&] {
      return fakecam::SendTo(QVMBOXtoQVCTLD,
                             fakecam::RequestBytes(16, notice, {}, QVMBOXtoQVNET, QVMBOXtoQVCTLD));
    }));
  }
  ASSERT_TRUE(qvtest::WaitFor([&] { return fakecam::SendTo(QVMBOXtoQVCTLD, request); }));
  EXPECT_FALSE(reply.ReadMessage(1500ms).has_value());

  // The resume notice chooses the adapter once the number can be read.
  ASSERT_TRUE(
      fakecam::SendTo(QVMBOXtoQVCTLD, fakecam::RequestBytes(16, "JR", {}, QVMBOXtoQVNET, QVMBOXtoQVCTLD)));
  ASSERT_TRUE(qvtest::WaitFor([&] { return fakecam::SendTo(QVMBOXtoQVCTLD, request); }));
  std::optional<std::string> answer = reply.ReadMessage();
  ASSERT_TRUE(answer.has_value());
  ASSERT_GE(answer->size(), 12u);
  EXPECT_EQ(21, (*answer)[3]);
  int32_t code;
  std::memcpy(&code, answer->data() + 8, 4);
  EXPECT_EQ(0, code);
}

// Start-up errors after the command thread runs end the process with -1
// instead of waiting for a thread that is never told to stop.
TEST_F(CtldServer, BusyPortEndsTheDaemon) {
  const int blocker = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  // Connections of earlier cases may linger on the port.
  const int on = 1;
  setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8081);
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(blocker, 1));
  const auto start = std::chrono::steady_clock::now();
  const int rc = qvcontrold_run("qvControlD");
  EXPECT_EQ(-1, rc);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD));
  close(blocker);
}

// The network manager is not there at start: its inbox is tried five times
// in a row, and the daemon gives up and ends with its mailboxes removed.
TEST_F(CtldServer, NetworkManagerMissingAtStart) {
  relay_.reset();
  ASSERT_FALSE(qvtest::MailboxExists(QVMBOXtoQVNET));
  const size_t mark = qvtest::SyslogMark();
  EXPECT_EQ(-1, qvcontrold_run("qvControlD"));
  for (int left = 5; left >= 1; --left) {
    EXPECT_TRUE(qvtest::WaitForSyslog(
        "mq_open() failed for '/to_qvnet': No such file or directory, Retrying " + std::to_string(left), mark,
        8000ms));
  }
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD));
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD2));
}

}  // namespace
