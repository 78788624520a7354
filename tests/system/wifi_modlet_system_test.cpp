// The Wi-Fi requests of the control daemon end to end: the camera control
// library in this program sends "al", "NI" and "CQ" the way the control
// daemon does for the phone (qvc_send_modlet_command, category 2 to
// "/to_qvnet") -> the network manager re-addresses them to "/to_ath" as Wi-Fi
// commands (category 12) -> the Wi-Fi manager answers in category 13 to
// "/to_qvnet" -> the network manager's reply table hands the answer on to
// the requester's mailbox. The library takes any reply that arrives there,
// so the answer's data reaches the caller.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "phone_road.h"
#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvtest/sandbox.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

constexpr const char* kWifiReplyMbox = "/to_e2e_wifi";

class WifiModletRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!StartWithWifiManager(&world_, &ath_, &why_)) {
      return;
    }
    if (qvc_init_context(&context_, kWifiReplyMbox) != 0) {
      why_ = "qvc_init_context failed";
      return;
    }
    ready_ = true;
  }
  static void TearDownTestSuite() {
    delete ath_;
    delete world_;
  }
  void SetUp() override { ASSERT_TRUE(ready_) << why_; }
  void TearDown() override {
    EXPECT_TRUE(ath_->Running());
    EXPECT_TRUE(world_->Running());
  }

  static World* world_;
  static qvtest::Process* ath_;
  static qvc_msg_q_context_t context_;
  static bool ready_;
  static std::string why_;
};

World* WifiModletRoad::world_ = nullptr;
qvtest::Process* WifiModletRoad::ath_ = nullptr;
qvc_msg_q_context_t WifiModletRoad::context_ = {};
bool WifiModletRoad::ready_ = false;
std::string WifiModletRoad::why_;

// Each request gets its answer with status 0 and the Wi-Fi manager's data;
// the answer that reached the caller is the Wi-Fi reply (category 13)
// addressed to the caller's own mailbox.
TEST_F(WifiModletRoad, WifiRequestsAreAnsweredToTheCaller) {
  const std::string quick = std::string("Home") + '\0' + "secret12" + '\0';
  struct Case {
    const char* name;
    const char* command;
    Bytes arg;
    size_t min_answer;
  };
  const std::vector<Case> cases = {
      // The SSID list page the control daemon asks for: first index, entries
      // wanted, room, with the scan id.
      {"scan list with id", "al", {0, 16, 0xFF, 0xFF, 1}, 6},
      {"scan list without id", "al", {0, 16, 0xFF, 0xFF}, 5},
      // The scan's completion notice "NS" is forwarded to this mailbox while
      // the next request waits; it must not be taken as that answer.
      {"scan start", "NI", {1, 1}, 2},
      {"quick add", "CQ", Bytes(quick.begin(), quick.end()), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t* answer = nullptr;
    int length = 0;
    ASSERT_EQ(qvc_send_modlet_command(&context_, c.command, c.arg.data(), static_cast<int>(c.arg.size()),
                                      &answer, &length),
              QV_OK);
    ASSERT_NE(answer, nullptr);
    ASSERT_GE(length, static_cast<int>(c.min_answer));
    EXPECT_EQ(answer[0], 0);
    const Bytes reply(context_.iobuf.buf, context_.iobuf.buf + context_.iobuf.len);
    const std::string hex = Hex(reply);
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(reply[3], 13);
    EXPECT_EQ(ElementOf(hex, 0x41), Bytes(c.command, c.command + 2));
    EXPECT_EQ(ElementOf(hex, 0x43),
              Bytes(kWifiReplyMbox, kWifiReplyMbox + std::string(kWifiReplyMbox).size()));
    if (std::string(c.command) == "al") {
      EXPECT_EQ(answer[2], 96);  // bytes per entry
    }
  }
}

// A scan list request outside the accepted argument lengths never reaches
// the Wi-Fi manager: the network manager refuses it itself, and the caller
// gets the refusal instead of waiting out its time-out.
TEST_F(WifiModletRoad, MisshapedScanListIsRefusedByTheRouter) {
  const uint8_t arg[3] = {0, 16, 0xFF};
  const uint8_t* answer = nullptr;
  int length = 0;
  ASSERT_EQ(qvc_send_modlet_command(&context_, "al", arg, sizeof arg, &answer, &length), QV_OK);
  ASSERT_NE(answer, nullptr);
  ASSERT_GE(length, 1);
  EXPECT_NE(answer[0], 0);
  EXPECT_EQ(context_.iobuf.buf[3], 3);
}

}  // namespace
}  // namespace e2e
