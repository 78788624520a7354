// The settings setter and the status and settings polls against camsim, the
// simulated real-time side, for a camera of each generation. The world:
// camsim (--direct, --no-csi) owns "/to_camera" and answers straight to the
// requester; the test plays the network manager's relay on "/to_qvnet",
// passing each camera command on to "/to_camera" as it is and answering the
// network manager's own commands itself. camsim's state is read back through
// its control mailbox.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "camera_interface.h"
#include "camera_status.h"
#include "qvErrno.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvc_commands.h"
#include "qvtest/fake_camera.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr const char* kReplyMailbox = "/to_qvtest";
constexpr const char* kControlReply = "/to_test_ctl";
constexpr const char* kOutput = "/tmp/camsim.out";

class CamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    g_logLevel = UTIL_LOG_WARN;
    ASSERT_TRUE(relay_.ok());
    relay_.SetResponder([](const fakecam::Request& request) {
      if (request.dst == QVMBOXtoCAMERA) {
        fakecam::SendTo(QVMBOXtoCAMERA, request.bytes);
        return fakecam::Silent();
      }
      return fakecam::RspArg({0});
    });
  }
  void TearDown() override {
    qvc_close_context(&context_);
    camsim_.Stop();
  }

  void Start(int model) {
    // The output is appended to: an earlier test's camsim left its ready
    // line in it.
    std::remove(kOutput);
    camsim_ = qvtest::Process::Start({CAMSIM_PATH, "--no-csi", "--direct", "--model", std::to_string(model)},
                                     kOutput);
    ASSERT_TRUE(qvtest::WaitFor([] {
      return qvtest::ReadFile(kOutput).find("camsim READY") != std::string::npos;
    })) << qvtest::ReadFile(kOutput);
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    qvc_select_protocol_adapter(model);
    model_ = model;
  }

  // Runs camsim script commands; what they report.
  std::string Control(const std::string& script) {
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, "SC", script.data(), static_cast<int>(script.size()), 0);
    EXPECT_GT(qvmsg_send_timedreceive(&io, kControlReply, QVMBOX_CAMSIM_CONTROL, nullptr, 0), 0) << script;
    const uint8_t* rsp = nullptr;
    uint16_t len = 0;
    qvmsg_response(&io, &rsp, &len);
    if (rsp == nullptr || len == 0) {
      ADD_FAILURE() << "no answer to " << script;
      return "";
    }
    EXPECT_EQ(0, rsp[0]) << script;
    return std::string(rsp + 1, rsp + len);
  }

  int Set(int id, int value) {
    int count = 0;
    const camera_settings_id_entry& row = camera_settings_id_table(model_, &count)[id];
    return camera_if_settings_set_value_int(&context_, id, row.group, row.action, value,
                                            static_cast<int>(row.size));
  }

  // The "status" and "settings" objects of one status poll and one settings
  // poll, as the control daemon writes them.
  std::string Document() {
    const uint8_t* reply = nullptr;
    int length = 0;
    std::ostringstream out;
    out << '{';
    EXPECT_EQ(qvc_send_remote_api_for_response(&context_, 8, 11, &reply, &length), 0);
    camera_status_serialize_status_to_json(out, reply, static_cast<size_t>(length), model_);
    out << ',';
    EXPECT_EQ(qvc_send_remote_api_for_response(&context_, 7, 30, &reply, &length), 0);
    camera_settings_serialize_to_json(out, reply, static_cast<size_t>(length), model_);
    out << '}';
    return out.str();
  }

  size_t Count() { return relay_.Requests().size(); }
  fakecam::Request Last() { return relay_.Requests().back(); }

  fakecam::FakeCameraRelay relay_;
  qvtest::Process camsim_;
  qvc_msg_q_context_t context_ = {};
  int model_ = 0;
};

bool Parses(const std::string& text) {
  cJSON* json = cJSON_ParseWithOpts(text.c_str(), nullptr, 1);
  cJSON_Delete(json);
  return json != nullptr;
}

TEST_F(CamsimTest, TalvikSetterSendsTheRemoteApiRequest) {
  Start(19);
  ASSERT_EQ(Set(62, 700000), 0);
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "YY", {0, 10, 7, 0, 4, 0x00, 0x0A, 0xAE, 0x60},
                                                kReplyMailbox, "/to_camera"));
  EXPECT_EQ(Control("get setting 62"), "700000");
  ASSERT_EQ(Set(32, 0), 0);
  EXPECT_EQ(Last().arg, (Bytes{0, 4, 9, 0, 1, 9}));
  EXPECT_EQ(Control("get setting 32"), "9");
  ASSERT_EQ(Set(2, 9), 0);
  EXPECT_EQ(Last().arg, (Bytes{0, 2, 3, 0, 3, 9, 8, 0}));
  EXPECT_EQ(Control("get setting 2"), "9");

  const size_t from = Count();
  const std::string document = Document();
  EXPECT_EQ(Count() - from, 2u) << "a status and a settings request";
  EXPECT_TRUE(Parses(document)) << document;
  EXPECT_NE(document.find("\"40\":\"%11%06%0F%0C%00%00\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"2\":9,"), std::string::npos) << document;
  EXPECT_NE(document.find("\"62\":700000"), std::string::npos) << document;
}

TEST_F(CamsimTest, BrennfieldSetterSendsTwoLetterCommands) {
  Start(16);
  ASSERT_EQ(Set(2, 7), 0);
  EXPECT_EQ(Last().bytes, fakecam::RequestBytes(4, "MO", {4, 4, 0}, kReplyMailbox, "/to_camera"));
  EXPECT_EQ(Control("get setting 2"), "7");
  ASSERT_EQ(Set(30, 10), 0);
  EXPECT_EQ(Last().command, "TI");
  EXPECT_EQ(Last().arg, Bytes{10});
  EXPECT_EQ(Control("get setting 30"), "4");
  ASSERT_EQ(Set(52, 1), 0);
  EXPECT_EQ(Last().command, "UP");
  EXPECT_EQ(Last().arg, Bytes{0});
  EXPECT_EQ(Control("get setting 52"), "1");
  // Setting 32 has no command on this camera.
  EXPECT_EQ(Set(32, 0), QV_ERR);

  // The status poll and the settings poll after it cost one "sy".
  size_t from = Count();
  const std::string document = Document();
  ASSERT_EQ(Count() - from, 1u);
  EXPECT_EQ(Last().command, "sy");
  EXPECT_TRUE(Parses(document)) << document;
  EXPECT_NE(document.find("\"35\":7200,"), std::string::npos) << document;
  EXPECT_NE(document.find("\"40\":\"%11%06%0F%0C%00%00\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"settings\":{\"1\":0,\"2\":7,\"3\":8,"), std::string::npos) << document;
  EXPECT_NE(document.find("\"62\":700000"), std::string::npos) << document;

  // Looping needs the time left, which the "sy" answer reports.
  Control("status 35 600");
  from = Count();
  EXPECT_EQ(Set(6, 2), QV_ERR_SDCARD_FULL);
  EXPECT_EQ(Count() - from, 1u);
  Control("status 35 7200");
  ASSERT_EQ(Set(6, 2), 0);
  EXPECT_EQ(Last().command, "LO");
  EXPECT_EQ(Control("get setting 6"), "2");

  // The network manager's refusal while the camera goes to sleep.
  Control("fault sy off count 1");
  const uint8_t* reply = nullptr;
  int length = 0;
  EXPECT_EQ(qvc_send_remote_api_for_response(&context_, 8, 11, &reply, &length), QV_ERR_NAK_OFF);
  // A short answer is refused, not read past.
  Control("fault sy short 100 count 1");
  EXPECT_EQ(qvc_send_remote_api_for_response(&context_, 8, 11, &reply, &length), QV_ERR_INVALID_PARAM);
}

// The Brennfield camera behind the real network manager: camsim answers
// through "/to_qvnet", and the two-letter commands, which have no row of
// their own in the camera-command table, reach it through that table's
// default row and come back through the answer table's.
class CamsimThroughQvNet : public testing::Test {
 protected:
  static constexpr const char* kQvNetOutput = "/tmp/qvnet-camsim.out";

  void SetUp() override {
    ASSERT_NE(nullptr, std::getenv("QV_SANDBOX")) << "run through testbed/sandbox/qvsandbox";
    g_logLevel = UTIL_LOG_WARN;
    qvMbox_unlink(QVMBOXtoQVNET);
    qvMbox_unlink(QVMBOXtoCAMERA);
    qvnet_ = qvtest::Process::StartDaemon({QVNET_PATH}, kQvNetOutput);
    ASSERT_TRUE(qvtest::WaitForMailbox(QVMBOXtoQVNET));
    std::remove(kOutput);
    camsim_ = qvtest::Process::Start({CAMSIM_PATH, "--no-csi", "--model", "16"}, kOutput);
    ASSERT_TRUE(qvtest::WaitFor([] {
      return qvtest::ReadFile(kOutput).find("camsim READY") != std::string::npos;
    })) << qvtest::ReadFile(kOutput);
    ASSERT_EQ(qvc_init_context(&context_, kReplyMailbox), 0);
    qvc_select_protocol_adapter(16);
  }
  void TearDown() override {
    qvc_close_context(&context_);
    camsim_.Stop();
    EXPECT_TRUE(qvnet_.Running());
    qvnet_.Stop();
    qvMbox_unlink(QVMBOXtoQVNET);
  }

  std::string Control(const std::string& script) {
    qvmsg_iobuf io;
    io.size = QVMSG_MAX;
    qvmsg_build(&io, "SC", script.data(), static_cast<int>(script.size()), 0);
    EXPECT_GT(qvmsg_send_timedreceive(&io, kControlReply, QVMBOX_CAMSIM_CONTROL, nullptr, 0), 0) << script;
    const uint8_t* rsp = nullptr;
    uint16_t len = 0;
    qvmsg_response(&io, &rsp, &len);
    return rsp != nullptr && len > 0 ? std::string(rsp + 1, rsp + len) : "";
  }
  // The hex of the last message camsim received with the command.
  static std::string LastReceived(const std::string& command) {
    std::istringstream lines(qvtest::ReadFile(kOutput));
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
      const size_t hex = line.find(" hex=");
      if (line.find("camsim RX /to_camera ") != std::string::npos &&
          line.find(" cmd=" + command + " ") != std::string::npos && hex != std::string::npos) {
        last = line.substr(hex + 5);
      }
    }
    return last;
  }
  static std::string Hex(const std::vector<uint8_t>& b) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  }

  qvtest::Process qvnet_;
  qvtest::Process camsim_;
  qvc_msg_q_context_t context_ = {};
};

TEST_F(CamsimThroughQvNet, BrennfieldCommandsReachTheCamera) {
  int count = 0;
  const camera_settings_id_entry& row = camera_settings_id_table(16, &count)[2];
  ASSERT_EQ(
      camera_if_settings_set_value_int(&context_, 2, row.group, row.action, 7, static_cast<int>(row.size)),
      0);
  EXPECT_EQ(LastReceived("MO"), Hex(fakecam::RequestBytes(4, "MO", {4, 4, 0}, kReplyMailbox, "/to_camera")));
  EXPECT_EQ(Control("get setting 2"), "7");
  // The status poll travels as "sy" and its answer comes back whole.
  const uint8_t* reply = nullptr;
  int length = 0;
  ASSERT_EQ(qvc_send_remote_api_for_response(&context_, 8, 11, &reply, &length), 0);
  EXPECT_GT(length, 0);
  EXPECT_FALSE(LastReceived("sy").empty());
}

}  // namespace
