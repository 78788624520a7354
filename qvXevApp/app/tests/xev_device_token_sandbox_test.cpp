// The device token as the upload controller gets it: the device manager
// stand-in (testbed/devmgr) runs with the outcome its script names and
// leaves the token in the camera's key store and its record in CSI key 97.
// The world: the network manager with its CSI store and camsim, which sets
// the camera's identity; the key store provisioned as the factory does.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "XevCloudSession.h"
#include "csi.h"
#include "qvCsiKeys.h"
#include "qvtest/camera_world.h"
#include "qvtest/sandbox.h"

namespace {

const char kScript[] = "/tmp/qvDeviceManager.json";
const char kRunLog[] = "/tmp/qvDeviceManager.log";

std::vector<uint8_t> Key(uint32_t key) {
  uint8_t buffer[64] = {};
  uint32_t length = 0;
  if (csi_get(key, sizeof buffer, &length, buffer) != 0) {
    return {};
  }
  return std::vector<uint8_t>(buffer, buffer + (length < sizeof buffer ? length : sizeof buffer));
}

bool SetKey(uint32_t key, std::vector<uint8_t> value) {
  return csi_set(key, value.data(), static_cast<uint32_t>(value.size())) == 0;
}

class DeviceToken : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new qvtest::CameraWorld("/to_devmgr_script");
    const std::string src = std::getenv("QV_SOURCE_DIR");
    std::string why;
    ASSERT_TRUE(world_->Start({src + "/testbed/sandbox/provision-identity", qvtest::BuildPath("qvNet/qvNet"),
                               qvtest::BuildPath("testbed/camsim/camsim")},
                              {}, &why))
        << why;
    int status = -1;
    const std::string out = qvtest::Run(
        {src + "/testbed/sandbox/provision-keystore", qvtest::BuildPath("tools/qvcertfixture/qvcertfixture")},
        &status);
    ASSERT_EQ(0, status) << out;
    // The system has booted: flash writes are allowed.
    ASSERT_TRUE(SetKey(111, {0}));
  }
  static void TearDownTestSuite() {
    if (world_ != nullptr) {
      world_->Stop(SIGTERM);
    }
    delete world_;
    world_ = nullptr;
  }

  void SetUp() override {
    config_.deviceManager = qvtest::BuildPath("testbed/devmgr/qvDeviceManager");
    ASSERT_TRUE(SetKey(CSI_XEV_DEV_MGR_STAER, {0, 0, 0, 0}));
    ASSERT_TRUE(SetKey(CSI_XEV_3GB_RESERVED, {1, 0, 0, 0}));
  }

  static qvtest::CameraWorld* world_;
  XevCloudConfig config_;
};

qvtest::CameraWorld* DeviceToken::world_ = nullptr;

TEST_F(DeviceToken, ALinkedCameraGetsTheTokenFromTheKeyStore) {
  qvtest::WriteFile(kScript, R"({"outcome": "linked", "token": "dt-7f3a-linked"})");
  XevCloudSession session(config_);
  std::string token;
  uint32_t event = 0;
  ASSERT_TRUE(session.GetDeviceToken(&token, &event));
  EXPECT_EQ("dt-7f3a-linked", token);
  EXPECT_EQ(14u, event);
  // Run without arguments, as the camera runs it.
  EXPECT_NE(std::string::npos, qvtest::ReadFile(kRunLog).find("linked\n"));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 0, 0}), Key(CSI_XEV_3GB_RESERVED));
  // The token is no log line of anyone's.
  EXPECT_EQ(std::string::npos, qvtest::Syslog().find("dt-7f3a-linked"));
}

TEST_F(DeviceToken, TheDeviceManagersRecordChoosesTheEvent) {
  const struct {
    const char* name;
    const char* script;
    uint32_t event;
    bool reserveCleared;
  } table[] = {
      {"unlinked from the account", R"({"outcome": "delinked"})", 16, true},
      {"failed with 133", R"({"outcome": "failure", "code": 133})", 17, false},
      {"failed with 149", R"({"outcome": "failure", "code": 149})", 17, false},
      {"another error", R"({"outcome": "failure", "code": 7, "exit": 3})", 14, false},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    SetUp();
    qvtest::WriteFile(kScript, row.script);
    XevCloudSession session(config_);
    std::string token = "untouched";
    uint32_t event = 0;
    EXPECT_FALSE(session.GetDeviceToken(&token, &event));
    EXPECT_EQ("untouched", token);
    EXPECT_EQ(row.event, event);
    const std::vector<uint8_t> reserve = {static_cast<uint8_t>(row.reserveCleared ? 0 : 1), 0, 0, 0};
    EXPECT_EQ(reserve, Key(CSI_XEV_3GB_RESERVED));
    // The device manager error record, category 1 code 36.
    EXPECT_EQ((std::vector<uint8_t>{'w', 1, 0, 36}), Key(87));
  }
}

// The device manager is waited for until it ends, however long it runs;
// one ended by a signal counts as ended (the token is then looked for).
TEST_F(DeviceToken, TheDeviceManagerIsWaitedForUntilItEnds) {
  qvtest::WriteFile(kScript, R"({"outcome": "hang"})");
  const size_t before = qvtest::ReadFile(kRunLog).size();
  XevCloudSession session(config_);
  std::string token;
  uint32_t event = 0;
  std::atomic<bool> returned{false};
  std::thread call([&] {
    session.GetDeviceToken(&token, &event);
    returned = true;
  });
  ASSERT_TRUE(
      qvtest::WaitFor([&] { return qvtest::ReadFile(kRunLog).find("hang", before) != std::string::npos; }));
  // Running and waited for: the call has not come back.
  int status = -1;
  const std::string pid = qvtest::Run({"/usr/bin/pgrep", "-x", "qvDeviceManager"}, &status);
  ASSERT_EQ(0, status);
  EXPECT_FALSE(returned.load());
  ASSERT_EQ(0, kill(static_cast<pid_t>(std::stol(pid)), SIGKILL));
  call.join();
  EXPECT_EQ(14u, event);
}

TEST_F(DeviceToken, AMissingDeviceManagerIsReportedByTheUploadProgram) {
  config_.deviceManager = "/usr/local/zelko/bin/qvDeviceManagerGone";
  XevCloudSession session(config_);
  std::string token;
  uint32_t event = 0;
  EXPECT_FALSE(session.GetDeviceToken(&token, &event));
  EXPECT_EQ(14u, event);
  // The exec's failure (35), then the device manager's error as for an
  // exit with 255 (36, the last record).
  EXPECT_EQ((std::vector<uint8_t>{'w', 1, 0, 36}), Key(87));

  // A record of the device manager that says unlinked still counts.
  ASSERT_TRUE(SetKey(CSI_XEV_DEV_MGR_STAER, {0, 0, 0, 150}));
  EXPECT_FALSE(session.GetDeviceToken(&token, &event));
  EXPECT_EQ(16u, event);
}

}  // namespace
