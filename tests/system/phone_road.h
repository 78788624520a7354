// What the system tests that drive the camera from the phone share: one GET
// with curl on the phone's network, the world of remote_api_world.h with the
// Wi-Fi manager qvAth beside it, and with the control daemon and the HTTP
// server too, booted once for a suite. The test's CMake target defines
// QVATH_PATH, the Wi-Fi manager's program.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "csi.h"
#include "qvMailboxes.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {

// A GET's answer on the phone: status 0 when curl got none in its time.
struct PhoneReply {
  int status = 0;
  std::string body;
  // The whole phone program: its start, the connection and the answer.
  std::chrono::milliseconds took{0};
  // The camera's part alone, as curl timed it: from the request sent on the
  // open connection to the answer's last byte, or to curl giving up. What
  // the camera waits for its peers, whatever the phone's process start and
  // connect cost on a loaded machine. When curl reported no times (no
  // connection), the whole program's time: never less than the camera's.
  std::chrono::milliseconds answered{0};
};

inline PhoneReply PhoneGet(const std::string& path, int maxSeconds) {
  const char* address = std::getenv("QV_CAMERA_ADDR");
  const std::string url = std::string("http://") + (address != nullptr ? address : "10.5.5.9") + path;
  const auto start = std::chrono::steady_clock::now();
  const std::string out = qvtest::RunOnPhone({"curl", "-s", "--max-time", std::to_string(maxSeconds), "-w",
                                              "\n%{http_code} %{time_pretransfer} %{time_total}", url});
  PhoneReply r;
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  r.answered = r.took;
  const size_t code = out.rfind('\n');
  if (code == std::string::npos) {
    return r;
  }
  // curl writes its times in the phone's locale: a decimal comma is read
  // as the point this program's own locale reads.
  std::string tail = out.substr(code + 1);
  std::replace(tail.begin(), tail.end(), ',', '.');
  double sent = 0;
  double done = 0;
  if (std::sscanf(tail.c_str(), "%d %lf %lf", &r.status, &sent, &done) == 3 && sent > 0 && done >= sent) {
    r.answered = std::chrono::milliseconds(std::lround((done - sent) * 1000));
  }
  r.body = out.substr(0, code);
  return r;
}

// Boots the world and starts the Wi-Fi manager beside it; false with the
// reason. What it started is the caller's to delete, started or not.
inline bool StartWithWifiManager(World** world, qvtest::Process** ath, std::string* why) {
  *world = new World;
  if (!(*world)->Start({}, why)) {
    return false;
  }
  *ath = new qvtest::Process(qvtest::Process::Start({QVATH_PATH, "-n"}, "/tmp/qvAth.out"));
  if (!qvtest::WaitForMailbox(QVMBOXtoATH)) {
    *why = "the Wi-Fi manager did not open /to_ath";
    return false;
  }
  return true;
}

// The camera as the phone meets it; every test starts with the access mode
// (CSI key 103) at 0, the camera's own access point.
class PhoneRoad : public testing::Test {
 protected:
  static constexpr uint32_t kCsiAccessMode = 103;

  static void SetUpTestSuite() {
    ready_ = StartWithWifiManager(&world_, &ath_, &why_) && world_->StartControlDaemon(&why_) &&
             world_->StartHttpServer(&why_);
  }
  static void TearDownTestSuite() {
    delete ath_;
    delete world_;
  }
  void SetUp() override {
    ASSERT_TRUE(ready_) << why_;
    const uint8_t mode[4] = {0, 0, 0, 0};
    ASSERT_EQ(csi_set(kCsiAccessMode, mode, sizeof mode), 0);
  }

  static inline World* world_ = nullptr;
  static inline qvtest::Process* ath_ = nullptr;
  static inline bool ready_ = false;
  static inline std::string why_;
};

}  // namespace e2e
