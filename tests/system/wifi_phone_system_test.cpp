// The phone's Wi-Fi scan road end to end: curl on the phone -> qvHTTPServer
// ("command/wireless/ssid/scan" and ".../list") -> qvControlD -> qvNet, which
// hands "NI" and "al" to the Wi-Fi manager qvAth on "/to_ath" -> qvAth's
// answers (category 13) back through qvNet to the control daemon -> JSON to
// the phone. World: remote_api_world.h, with qvAth started beside it.
#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csi.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

constexpr uint32_t kCsiAccessMode = 103;

using Json = std::unique_ptr<cJSON, void (*)(cJSON*)>;

struct Reply {
  int status = 0;
  Json json{nullptr, cJSON_Delete};
  std::string body;
};

// One GET from the phone; status 0 when curl got no answer.
Reply phoneGet(const std::string& path) {
  const char* address = std::getenv("QV_CAMERA_ADDR");
  const std::string url = std::string("http://") + (address != nullptr ? address : "10.5.5.9") + path;
  const std::string out = qvtest::RunOnPhone({"curl", "-s", "--max-time", "20", "-w", "\n%{http_code}", url});
  Reply r;
  const size_t code = out.rfind('\n');
  if (code == std::string::npos) {
    return r;
  }
  r.status = std::atoi(out.c_str() + code + 1);
  r.body = out.substr(0, code);
  r.json = Json(cJSON_Parse(r.body.c_str()), cJSON_Delete);
  return r;
}

long numberAt(const Json& json, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(json.get(), key);
  return cJSON_IsNumber(item) ? static_cast<long>(item->valuedouble) : -1;
}

class WifiPhoneRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new World;
    if (!world_->Start({}, &why_)) {
      return;
    }
    ath_ = new qvtest::Process(qvtest::Process::Start({QVATH_PATH, "-n"}, "/tmp/qvAth.out"));
    if (!qvtest::WaitForMailbox("/to_ath")) {
      why_ = "the Wi-Fi manager did not open /to_ath";
      return;
    }
    ready_ = world_->StartControlDaemon(&why_) && world_->StartHttpServer(&why_);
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
  void TearDown() override {
    EXPECT_TRUE(ath_->Running());
    EXPECT_TRUE(world_->Running());
  }

  static World* world_;
  static qvtest::Process* ath_;
  static bool ready_;
  static std::string why_;
};

World* WifiPhoneRoad::world_ = nullptr;
qvtest::Process* WifiPhoneRoad::ath_ = nullptr;
bool WifiPhoneRoad::ready_ = false;
std::string WifiPhoneRoad::why_;

// A scan start answers the Wi-Fi manager's scan id, and the list page read
// right after carries the same id: both answers came back from qvAth.
TEST_F(WifiPhoneRoad, ScanThenListCarryTheWifiManagersScanId) {
  Reply scan = phoneGet("/qv/qvControl/command/wireless/ssid/scan?p=1");
  ASSERT_EQ(scan.status, 200) << scan.body;
  ASSERT_TRUE(scan.json) << scan.body;
  const long id = numberAt(scan.json, "scan_id");
  EXPECT_GT(id, 0) << scan.body;

  Reply list = phoneGet("/qv/qvControl/command/wireless/ssid/list?p=0");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_TRUE(list.json) << list.body;
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(list.json.get(), "scan_failed"), nullptr) << list.body;
  EXPECT_EQ(numberAt(list.json, "scan_id"), id) << list.body;
  EXPECT_TRUE(cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(list.json.get(), "ssid_array"))) << list.body;
}

}  // namespace
}  // namespace e2e
