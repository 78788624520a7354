// The offload supervisor killed while its run's batch closes, and started
// again as the platform starts a daemon that died: the camera is not left
// in the offload's access mode (which refuses the phone) nor the home
// network owned. Beside it, the ordinary case: a start after a run that
// ended whole asks nothing of the network manager.
//
// World: the auto-upload road of upload_world.h, with the camera's web
// server, and the phone on its own network.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvtest/upload_world.h"

namespace {

using namespace std::chrono_literals;
using namespace uploadworld;

constexpr const char* kHttpServerOut = "/tmp/qvHTTPServer.out";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The HTTP status of a GET from the phone; 0 when curl got no answer.
int phoneGet(const std::string& path) {
  const std::string out = qvtest::RunOnPhone({"curl", "-s", "-o", "/dev/null", "--max-time", "10", "-w",
                                              "%{http_code}", "http://" + env("QV_CAMERA_ADDR") + path});
  return std::atoi(out.c_str());
}

// The home network has no owner: nobody owns it (key 83), and it is
// neither searched for nor connected for anyone (key 84).
bool networkFree() {
  return Number(83) == 0 && Number(84) == 0;
}

class SupervisorRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new UploadWorld;
    std::string why;
    ASSERT_TRUE(world_->Start({}, &why)) << why;
    http_ = new qvtest::Process(
        qvtest::Process::Start({qvtest::BuildPath("qvHTTPServer/qvHTTPServer")}, kHttpServerOut));
    // The last row of the policy table it prints once it serves.
    ASSERT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kHttpServerOut).find("CONN_SOURCE_UNKNOWN ") != std::string::npos; },
        60000ms))
        << qvtest::ReadFile(kHttpServerOut);
  }
  static void TearDownTestSuite() {
    delete http_;
    http_ = nullptr;
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(world_ != nullptr && world_->Running()) << qvtest::ReadFile(kYvoOut);
    ASSERT_TRUE(http_ != nullptr && http_->Running()) << qvtest::ReadFile(kHttpServerOut);
  }

  // Every named medium reads `status` in the media database.
  static bool AllRead(const std::vector<std::string>& names, int status) {
    for (const std::string& name : names) {
      std::string answer;
      if (!world_->camera().Script("db get 100ZELKO/" + name, &answer) ||
          answer.find("us=" + std::to_string(status)) == std::string::npos) {
        return false;
      }
    }
    return true;
  }

  // The supervisor log from `mark` on, once the supervisor started there
  // has made its four subscriptions and waits for a trigger.
  static bool WaitForSubscribed(size_t mark, std::string* log) {
    return qvtest::WaitFor(
        [&] {
          const std::string all = qvtest::ReadFile(kYvoOut);
          *log = all.size() > mark ? all.substr(mark) : "";
          return log->find("CSISubscribe->kYvoState_NotTriggered") != std::string::npos;
        },
        60000ms);
  }

  static UploadWorld* world_;
  static qvtest::Process* http_;
};

UploadWorld* SupervisorRestart::world_ = nullptr;
qvtest::Process* SupervisorRestart::http_ = nullptr;

// Killed the moment the last medium reads batch complete (2): the upload
// program is then reporting the closed batch to the cloud, and the
// supervisor still holds the home network and the offload's access mode
// (1). The cloud takes its time over the device's reports, so that the
// kill comes inside that moment on any machine. The supervisor started
// again finds the trigger (key 73) still at 1 and no new media; it gives
// back what the killed one held: the phone's status answers 200 within
// 30 s of the start, and the home network is free.
TEST_F(SupervisorRestart, KilledWhileTheBatchClosesLeavesNothingHeld) {
  const std::vector<std::string> names = {"ZELK0101.JPG", "ZELK0102.JPG"};
  std::string why;
  ASSERT_EQ(200, phoneGet("/qv/qvControl/status")) << "before the run";
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  ASSERT_TRUE(
      world_->cloud().Script(R"({"method": "PUT", "path": "/devices/*", "delay_ms": 3000, "times": -1})"));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  ASSERT_TRUE(qvtest::WaitFor([&] { return AllRead(names, 2); }, 180000ms))
      << qvtest::ReadFile(kYvoOut) << world_->CloudRequests();
  // Still offloading, the network owned by the supervisor, the phone
  // refused: the moment of the kill.
  ASSERT_EQ(3u, Number(74)) << "OffloadingXEV\n" << qvtest::ReadFile(kYvoOut);
  ASSERT_EQ(1u, Number(103));
  ASSERT_EQ(2u, Number(83));
  const size_t mark = qvtest::ReadFile(kYvoOut).size();
  ASSERT_TRUE(world_->RestartSupervisor(SIGKILL, &why)) << why;
  const auto started = std::chrono::steady_clock::now();
  world_->cloud().ClearScript();

  const bool answered = qvtest::WaitFor([] { return phoneGet("/qv/qvControl/status") == 200; }, 30000ms);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(answered) << "the phone's status after " << seconds
                        << " s: " << phoneGet("/qv/qvControl/status") << "; access mode " << Number(103);
  EXPECT_TRUE(qvtest::WaitFor(networkFree, 30000ms))
      << "owner " << Number(83) << ", owner state " << Number(84) << "\n"
      << qvtest::ReadFile(kYvoOut).substr(mark);
  EXPECT_EQ(0u, Number(103));
  // The network manager took the release of the network and answered it.
  std::string log;
  ASSERT_TRUE(WaitForSubscribed(mark, &log)) << log;
  EXPECT_NE(std::string::npos, log.find("Ignoring NRA deallocate response")) << log;
  // The new supervisor's own evaluation: no new media.
  EXPECT_TRUE(qvtest::WaitFor([] { return Number(74) == 12; }, 60000ms)) << qvtest::ReadFile(kYvoOut);
  EXPECT_TRUE(world_->Reset(&why)) << why;
  EXPECT_EQ(200, phoneGet("/qv/qvControl/status"));
}

// The ordinary case: the supervisor killed after a run that ended whole
// and started again sends the network manager nothing but its
// subscriptions, and no answer about the network comes back.
TEST_F(SupervisorRestart, AStartAfterAWholeRunAsksNothingOfTheNetworkManager) {
  const std::vector<std::string> names = {"ZELK0103.JPG"};
  std::string why;
  ASSERT_TRUE(world_->Shoot(names, &why)) << why;
  KeyWatch watch;
  ASSERT_TRUE(watch.Subscribe(99));
  ASSERT_TRUE(world_->Trigger(&why)) << why;
  ASSERT_TRUE(world_->WaitForRunEnd(&watch, 180000ms, &why)) << why;
  ASSERT_TRUE(AllRead(names, 2));
  ASSERT_TRUE(world_->Reset(&why)) << why;
  ASSERT_TRUE(qvtest::WaitFor(networkFree, 30000ms));
  ASSERT_EQ(0u, Number(103));

  const size_t mark = qvtest::ReadFile(kYvoOut).size();
  ASSERT_TRUE(world_->RestartSupervisor(SIGKILL, &why)) << why;
  std::string log;
  ASSERT_TRUE(WaitForSubscribed(mark, &log)) << log;
  for (const char* sign : {"nraDeallocate", "nraAllocate", "NRA deallocate response", "kYvoEvent_Nra"}) {
    EXPECT_EQ(std::string::npos, log.find(sign)) << sign << "\n" << log;
  }
  EXPECT_TRUE(networkFree());
  EXPECT_EQ(0u, Number(103));
  EXPECT_EQ(200, phoneGet("/qv/qvControl/status"));
}

}  // namespace
