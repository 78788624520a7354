// BLE commands over HTTP, end to end. World: the server in the test process
// on its real ports with the CSI store in memory and the fake control
// daemon; the network manager itself (qvNet) routes "BL" to "/to_ble", where
// blepeer plays the Bluetooth manager and daemon, and routes the answers
// back to the server's reply mailbox. The phone is curl in the "phone"
// namespace. Checks: the "BL" bytes blepeer received, the HTTP statuses and
// the JSON answers.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "blepeer_client.h"
#include "http_fixture.h"
#include "qvMailboxes.h"
#include "qvtest/csi_double.h"
#include "qvtest/fake_ctld.h"
#include "qvtest/sandbox.h"

namespace {

using httptest::Phone;
using httptest::Response;
using namespace std::chrono_literals;

constexpr const char* kQvnetOut = "/tmp/qvnet.out";
constexpr const char* kPeerOut = "/tmp/blepeer.out";

std::string url(const std::string& command) {
  return "http://" + std::string(httptest::kCamera) + "/qv/qvControl/command/ble/" + command;
}

// The world outside the test process, started once.
class BleWorld {
 public:
  bool Start(std::string* why) {
    qvnet_ = qvtest::Process::StartDaemon({QVNET_PATH}, kQvnetOut);
    if (!qvtest::WaitForMailbox(QVMBOXtoQVNET) || !qvnet_.Running()) {
      *why = std::string("qvNet did not start, see ") + kQvnetOut;
      return false;
    }
    peer_ = qvtest::Process::Start({BLEPEER_PATH}, kPeerOut);
    if (!qvtest::WaitFor(
            [] { return qvtest::ReadFile(kPeerOut).find("blepeer READY") != std::string::npos; })) {
      *why = std::string("blepeer did not start, see ") + kPeerOut;
      return false;
    }
    return true;
  }
  bool Running() const { return qvnet_.Running() && peer_.Running(); }

 private:
  qvtest::Process qvnet_;
  qvtest::Process peer_;
};

// Answers blepeer has handed to the network manager so far.
size_t answersSent() {
  const std::string out = qvtest::ReadFile(kPeerOut);
  size_t n = 0;
  for (size_t at = out.find("blepeer TX to=/to_qvnet"); at != std::string::npos;
       at = out.find("blepeer TX to=/to_qvnet", at + 1)) {
    ++n;
  }
  return n;
}

BleWorld* s_world = nullptr;
std::string s_why;

class BleOverHttp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_world = new BleWorld;
    if (!s_world->Start(&s_why)) {
      delete s_world;
      s_world = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete s_world;
    s_world = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(s_world, nullptr) << s_why;
    csidouble::Reset();
    httptest::SetAccessMode(0);
    server_ = std::make_unique<httptest::ServerScope>();
    ASSERT_TRUE(server_->ok());
    ASSERT_TRUE(daemon_.ok());
    Script("clear");
  }
  void TearDown() override { EXPECT_TRUE(s_world == nullptr || s_world->Running()); }

  static void Script(const std::string& text) {
    std::string output;
    ASSERT_TRUE(blepeer::Control(text, &output)) << output;
  }
  // What blepeer received since the last call: "CATEGORY CODE ARGHEX" lines.
  static std::string Take() {
    std::string output;
    EXPECT_TRUE(blepeer::Control("take", &output)) << output;
    return output;
  }
  static int ErrorCode(const Response& r) {
    cJSON* body = cJSON_Parse(r.body.c_str());
    const cJSON* code = body != nullptr ? cJSON_GetObjectItem(body, "error_code") : nullptr;
    const int value = code != nullptr ? code->valueint : 0;
    cJSON_Delete(body);
    return value;
  }

  fakectld::FakeControlDaemon daemon_;
  std::unique_ptr<httptest::ServerScope> server_;
};

TEST_F(BleOverHttp, PairingScanAndConfiguration) {
  const struct {
    const char* command;
    const char* sent;  // lines blepeer received
    int status;
    const char* body;
  } cases[] = {
      {"pair/start?device=a1b2c3d4e5f6&address_type=1", "2 BL 02f6e5d4c3b2a101\n", 200, "{}\n"},
      {"pair/start?device=0000000000ff",
       "2 BL 02ff0000000000"
       "00\n",
       200, "{}\n"},
      {"pair/cancel?device=A1B2C3D4E5F6&address_type=2", "2 BL 03f6e5d4c3b2a102\n", 200, "{}\n"},
      {"scan?p=1", "2 BL 0101\n", 200, "{}\n"},
      {"scan?p=257", "2 BL 0101\n", 200, "{}\n"},
      {"scan?p=0", "2 BL 0100\n", 200, "{}\n"},
      {"configure?auto_connect=1", "2 BL 080001\n", 200, "{}\n"},
      {"configure", "2 BL 0a\n", 200, "\n{\"auto_connect\":1}\n"},
      {"whitelist/configure?device=112233445566&auto_connect=0", "2 BL 070400665544332211\n", 200, "{}\n"},
      {"whitelist/configure?device=112233445566&remove=1", "2 BL 070000665544332211\n", 200, "{}\n"},
      // The device is gone now: the daemon refuses.
      {"whitelist/configure?device=112233445566&remove=1", "2 BL 070000665544332211\n", 500, nullptr},
      {"pair/status", "2 BL 09\n", 200, "\n{\"pairing_status\":2}\n"},
      // Parameter errors: nothing reaches the Bluetooth side.
      {"pair/start?address_type=1", "", 500, nullptr},
      {"pair/start?device=g1b2c3d4e5f6", "", 500, nullptr},
      {"scan?p=on", "", 500, nullptr},
      {"whitelist/configure?device=112233445566", "", 500, nullptr},
  };
  Script("white 112233445566 0x50\npairing 2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Response r = Phone({url(c.command)});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(ErrorCode(r), std::string(c.sent).empty() ? -3 : -1) << r.body;
    }
    EXPECT_EQ(Take(), c.sent);
  }
}

TEST_F(BleOverHttp, ScanListWithOneRetry) {
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "scan a1b2c3d4e5%02x 1 -%d name=sensor%02d u16=0d18\n", i, 50 + i, i);
    lines += line;
  }
  // Another requester takes a new snapshot between our first two pages.
  Script(lines + "listid scan 40\nbump scan 2");
  const Response r = Phone({url("scan/list")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Take(), "2 BL 04000f\n2 BL 040f05\n2 BL 040005\n2 BL 04050f\n");
  cJSON* body = cJSON_Parse(r.body.c_str());
  ASSERT_NE(body, nullptr) << r.body;
  EXPECT_EQ(cJSON_GetObjectItem(body, "list_id")->valueint, 43);
  EXPECT_EQ(cJSON_GetObjectItem(body, "total")->valueint, 20);
  EXPECT_EQ(cJSON_GetObjectItem(body, "index")->valueint, 0);
  EXPECT_EQ(cJSON_GetObjectItem(body, "index_count")->valueint, 20);
  const cJSON* devices = cJSON_GetObjectItem(body, "device_array");
  ASSERT_EQ(cJSON_GetArraySize(devices), 20);
  cJSON_Delete(body);
  const std::string head =
      "\n{\"list_id\":43,\"total\":20,\"index\":0,\"index_count\":20,\"device_array\":[{\"address\":"
      "\"a1b2c3d4e500\",\"address_type\":1,\"rssi\":-50,\"name\":\"sensor00\",";
  EXPECT_EQ(r.body.substr(0, head.size()), head);
  EXPECT_NE(r.body.find("\"name\":\"sensor19\",\"profile_uuid16\":[\"0d18\"]}]\n}\n"), std::string::npos);

  // Changed twice within one call: refused.
  Script("bump scan 2\nbump scan 4");
  const Response twice = Phone({url("scan/list")});
  EXPECT_EQ(twice.status, 500);
  EXPECT_EQ(ErrorCode(twice), -1);
  Take();
}

TEST_F(BleOverHttp, WhiteListAndOneDevice) {
  Script(
      "white 112233445566 0x5a name=Remote\n"
      "white aabbccddeeff 0x10 name=removed\n"
      "white 0102030405ab 0x40 namehex=4d7922416e6e225c\n"  // My"Ann"\ over the air
      "listid white 3");
  Response r = Phone({url("whitelist/list")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      "\n{\"list_id\":3,\"total\":2,\"index\":0,\"index_count\":2,\"device_array\":["
      "{\"address\":\"112233445566\",\"name\":\"Remote\",\"mitm_paired\":1,\"auto_connect\":1,\"connected\":"
      "1},"
      "{\"address\":\"0102030405ab\",\"name\":\"My\\\"Ann\\\"\\\\\",\"mitm_paired\":0,\"auto_connect\":0,"
      "\"connected\":0}]\n}\n");
  cJSON* body = cJSON_Parse(r.body.c_str());
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(body, "device_array"), 1), "name")
                   ->valuestring,
               "My\"Ann\"\\");
  cJSON_Delete(body);
  EXPECT_EQ(Take(), "2 BL 0600ff\n");

  r = Phone({url("whitelist/device?address=112233445566")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      "\n{\"device\":{\"address\":\"112233445566\",\"name\":\"Remote\",\"mitm_paired\":1,\"auto_connect\":1,"
      "\"connected\":1}}\n");
  r = Phone({url("whitelist/device?address=aabbccddeeff")});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\n{}\n");
  EXPECT_EQ(Take(), "2 BL 0600ff\n2 BL 0600ff\n");
  r = Phone({url("whitelist/device")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorCode(r), -3);
  EXPECT_EQ(Take(), "");
}

TEST_F(BleOverHttp, SlowAndMissingAnswers) {
  Script("pairing 1\nfault 9 delay=700 times=1");
  const auto start = std::chrono::steady_clock::now();
  Response r = Phone({url("pair/status")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\n{\"pairing_status\":1}\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);

  // The answer comes after the server's 15 s: the command fails, and the
  // late answer does not reach the next command, which gets its own.
  Script("fault 9 delay=16000 times=1");
  const size_t sent = answersSent();
  const size_t mark = qvtest::SyslogMark();
  r = Phone({url("pair/status")});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(ErrorCode(r), -1);
  // The log names the Bluetooth manager that did not answer; no other
  // program is blamed. The answer's error_msg is the status text.
  EXPECT_NE(r.body.find("\"error_msg\": \"500 Internal Server Error\\r\\n\""), std::string::npos) << r.body;
  EXPECT_TRUE(qvtest::WaitForSyslog("no answer from /to_ble;", mark));
  EXPECT_EQ(qvtest::Syslog().substr(mark).find("not CAT_CGI_KQ_RSP"), std::string::npos)
      << qvtest::Syslog().substr(mark);
  ASSERT_TRUE(qvtest::WaitFor([&] { return answersSent() > sent; }, 5000ms));
  Script("pairing 3");
  r = Phone({url("pair/status")});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "\n{\"pairing_status\":3}\n");
  Take();
}

}  // namespace
