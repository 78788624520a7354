// qvControlD as a program, end to end. The world (daemon_world.h): qvNet,
// camsim and qvControlD as they boot, each test in a sandbox of its own; this
// program is a client of the control library (common library whole,
// libqvCtrlD shared, the CSI library), a TCP push client on port 8081 and a
// mailbox push client.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon_world.h"
#include "push_peer.h"
#include "qvMailboxes.h"
#include "qvcontrol_if.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using ctldtest::Command;
using ctldtest::Connect;
using ctldtest::Member;

Bytes u32s(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + 4);
  }
  return b;
}

class CtldSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(world_.StartCamera(&why)) << why;
    ASSERT_TRUE(world_.StartDaemon(&why)) << why;
    ASSERT_EQ(0, qvcontrol_interface_open());
  }
  void TearDown() override { qvcontrol_interface_close(); }

  long Get(const std::string& what) {
    std::string out;
    return world_.Script("get " + what, &out) ? std::strtol(out.c_str(), nullptr, 10) : -1;
  }

  ctldtest::DaemonWorld world_;
};

TEST_F(CtldSystem, CommandsReachTheCamera) {
  // A setter changes camsim's state; a getter returns it.
  EXPECT_EQ(0, Command(29, u32s({2, 9})));
  EXPECT_EQ(9, Get("setting 2"));
  Bytes settings;
  ASSERT_EQ(0, Command(31, {}, &settings, 186));
  EXPECT_EQ(9, settings[34]);

  EXPECT_EQ(0, Command(5, u32s({1, 1})));
  Bytes status;
  ASSERT_EQ(0, Command(32, {}, &status, 353));
  EXPECT_EQ(1, status[0]);
  EXPECT_EQ(1, status[1]);

  EXPECT_EQ(0, Command(36, {1}));
  EXPECT_EQ(1, Get("status 45"));

  Bytes both;
  ASSERT_EQ(0, Command(33, {}, &both, 539));
  EXPECT_EQ(1, both[0]);
  EXPECT_EQ(9, both[353 + 34]);

  Bytes path;
  ASSERT_EQ(0, Command(38, {}, &path, 257));
  EXPECT_EQ("/tmp/fuse_a/analytics/camera.bin", std::string(reinterpret_cast<const char*>(path.data())));
}

TEST_F(CtldSystem, Transcodes) {
  Bytes request(304, 0);
  std::memcpy(request.data(), "DCIM\\100ZELKO\\ZELK0001.MP4", 26);
  Bytes record;
  ASSERT_EQ(0, Command(45, request, &record, 552));
  uint64_t id;
  std::memcpy(&id, &record[264], 8);
  EXPECT_EQ(1u, id);
  uint32_t estimate;
  std::memcpy(&estimate, &record[280], 4);
  EXPECT_EQ(30u, estimate);

  // The camera refuses with "no room on the card" (-8).
  ASSERT_TRUE(world_.Script("fault 12,6 error -8 count 1"));
  Bytes refused;
  EXPECT_EQ(-1, Command(46, Bytes(272, 'a'), &refused, 552));
  int32_t status;
  int32_t reason;
  std::memcpy(&status, &refused[272], 4);
  std::memcpy(&reason, &refused[276], 4);
  EXPECT_EQ(4, status);
  EXPECT_EQ(-2, reason);

  // The real-time side reports the progress in CSI key 79; the network
  // manager passes it on to the daemon's subscription.
  const std::string progress = "1:2:100:DCIM\\100ZELKO\\ZELK0001_T.MP4";
  ASSERT_TRUE(world_.Script("csi 79 text:" + progress));
  Bytes current;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    if (Command(48, Bytes(reinterpret_cast<uint8_t*>(&id), reinterpret_cast<uint8_t*>(&id) + 8), &current,
                552) != 0) {
      return false;
    }
    std::memcpy(&status, &current[272], 4);
    return status == 2;
  }));
  EXPECT_EQ("DCIM/100ZELKO/ZELK0001_T.MP4", std::string(reinterpret_cast<const char*>(&current[288])));
}

TEST_F(CtldSystem, TcpPushOfAChangeMadeOnTheCamera) {
  std::unique_ptr<ctldtest::TcpPushPeer> peer = Connect();
  ASSERT_TRUE(peer->ok());
  // The resume reaches the clients the daemon has accepted by then: resume
  // until the connection has been taken in.
  const std::string resume = "status=1";
  std::optional<std::string> full;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    full = Command(42, Bytes(resume.begin(), resume.end() + 1)) == 0 ? peer->ReadFrame(700ms) : std::nullopt;
    return full.has_value();
  }));
  EXPECT_TRUE(ctldtest::IsJsonObject(*full)) << *full;
  EXPECT_EQ("12", Member(*full, "settings", "2"));  // camsim's factory resolution

  // The camera changes a setting on its own (its menu).
  ASSERT_TRUE(world_.Script("setting 2 9"));
  std::optional<std::string> change = peer->ReadFrame();
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ("{\"settings\":{\"2\":9}\n}", *change);
}

TEST_F(CtldSystem, MailboxClientsAndTheClientLimit) {
  ctldtest::MailboxPushPeer box("/to_ctld_sys_box");
  Bytes arg = u32s({1});
  arg.insert(arg.end(), box.name().begin(), box.name().end());
  arg.resize(264, 0);
  ASSERT_EQ(0, Command(0, arg));
  // The first push is the full state, read from the camera: give a loaded
  // machine time for it.
  std::optional<std::string> push = box.ReadPush(15s);
  ASSERT_TRUE(push.has_value());
  EXPECT_TRUE(ctldtest::IsJsonObject(*push)) << *push;

  // Nine TCP clients make ten; the eleventh is refused.
  std::vector<std::unique_ptr<ctldtest::TcpPushPeer>> peers;
  for (int i = 0; i < 9; ++i) {
    peers.push_back(Connect());
    ASSERT_TRUE(peers.back()->ok());
  }
  std::unique_ptr<ctldtest::TcpPushPeer> eleventh = Connect();
  ASSERT_TRUE(eleventh->ok());
  EXPECT_TRUE(eleventh->WaitClosed());
  // The ten stay: the mailbox client keeps the poll running, so the paused
  // socket clients receive the full state too.
  for (auto& peer : peers) {
    EXPECT_TRUE(peer->ReadFrame().has_value());
  }
  ASSERT_TRUE(world_.Script("setting 2 9"));
  bool seen = false;
  for (int i = 0; i < 8 && !seen; ++i) {
    push = box.ReadPush();
    ASSERT_TRUE(push.has_value());
    seen = Member(*push, "settings", "2") == "9";
  }
  EXPECT_TRUE(seen);
}

// A phone deletes a video by its file: the camera deletes the medium whole,
// its low-resolution companion and thumbnail with it; "delete all" leaves no
// media file on the card.
TEST_F(CtldSystem, DeletesTakeAVideoWhole) {
  const std::string folder = "/tmp/fuse_d/DCIM/100ZELKO";
  std::filesystem::create_directories(folder);
  for (const char* name : {"ZELK0004.LRV", "ZELK0004.THM",  // left by an earlier delete
                           "ZELK0005.MP4", "ZELK0005.LRV", "ZELK0005.THM", "ZELK0006.MP4", "ZELK0006.LRV",
                           "ZELK0006.THM", "ZELK0007.JPG"}) {
    std::ofstream(folder + "/" + name) << name;
  }
  auto card = [&folder] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };

  const std::string video = "100ZELKO/ZELK0005.MP4";
  Bytes arg(video.begin(), video.end());
  arg.resize(257, 0);
  ASSERT_EQ(0, Command(9, arg));
  const std::set<std::string> left = {"ZELK0004.LRV", "ZELK0004.THM", "ZELK0006.MP4",
                                      "ZELK0006.LRV", "ZELK0006.THM", "ZELK0007.JPG"};
  EXPECT_EQ(left, card());

  ASSERT_EQ(0, Command(12));
  EXPECT_EQ(std::set<std::string>(), card());
}

TEST_F(CtldSystem, CommandFiftyNineStopsTheDaemon) {
  EXPECT_EQ(0, Command(59));
  int code = 99;
  ASSERT_TRUE(world_.WaitDaemonExit(&code, 5000ms));
  EXPECT_EQ(0, code);
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD));
  EXPECT_FALSE(qvtest::MailboxExists(QVMBOXtoQVCTLD2));
}

// A world started after another one in the same sandbox, with a real-time
// side that is slow to come up: the daemon starts only once this world's
// camsim runs, so a command sent as soon as the daemon is up is carried out
// and answered (camsim's output file still holds the earlier camsim's ready
// line).
class CtldSecondWorld : public ::testing::Test {
 protected:
  void TearDown() override { qvcontrol_interface_close(); }
};

TEST_F(CtldSecondWorld, CommandsRightAfterStartReachTheCamera) {
  std::string why;
  {
    ctldtest::DaemonWorld first;
    ASSERT_TRUE(first.StartCamera(&why)) << why;
  }
  ctldtest::DaemonWorld second;
  ASSERT_TRUE(second.StartCamera(&why, 1s)) << why;
  EXPECT_TRUE(qvtest::MailboxExists(QVMBOXtoCAMERA));
  ASSERT_TRUE(second.StartDaemon(&why)) << why;
  ASSERT_EQ(0, qvcontrol_interface_open());
  Bytes status;
  EXPECT_EQ(0, Command(32, {}, &status, 353));
}

}  // namespace
