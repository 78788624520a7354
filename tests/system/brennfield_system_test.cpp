// The Brennfield generation end to end: the camera control library in this
// program, its adapter chosen from the model camsim publishes (16) -> the
// two-letter commands through the network manager's camera relay ->
// camsim on "/to_camera" -> the answers back into the library. World: see
// remote_api_world.h, with camsim as a model 16.
#include <string>
#include <vector>

#include "qvErrno.h"
#include "qvMailboxes.h"
#include "qvc_commands.h"
#include "qvc_state.h"
#include "remote_api_world.h"

namespace e2e {
namespace {

constexpr uint8_t kCmd = 0x41;
constexpr uint8_t kArg = 0x42;
constexpr uint8_t kSrc = 0x44;

struct Shared {
  World world;
  qvc_msg_q_context_t context = {};
  bool ready = false;
  std::string why;
};

Shared& shared() {
  static Shared s;
  return s;
}

// The category byte of a message given as hex.
int categoryOf(const std::string& hex) {
  return hex.size() >= 8 ? std::stoi(hex.substr(6, 2), nullptr, 16) : -1;
}

class BrennfieldRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Shared& s = shared();
    if (!s.world.Start({"--model", "16"}, &s.why)) {
      return;
    }
    if (qvc_init_context(&s.context, kReplyMbox) != 0) {
      s.why = "qvc_init_context failed";
      return;
    }
    uint8_t model = 0;
    if (qvc_state_get_model_number(&model) != 0 || model != 16) {
      s.why = "the model number read through CSI is not 16";
      return;
    }
    qvc_select_protocol_adapter(model);
    s.ready = true;
  }
  void SetUp() override {
    ASSERT_TRUE(shared().ready) << shared().why;
    ASSERT_TRUE(world().Script("clear"));
  }
  void TearDown() override { EXPECT_TRUE(world().Running()); }

  static World& world() { return shared().world; }
  static qvc_msg_q_context_t* context() { return &shared().context; }

  // One remote-API request of the library; its reply in `reply`.
  static int Send(uint8_t group, uint8_t action, const Bytes& payload, Bytes* reply = nullptr) {
    const uint8_t* data = nullptr;
    int length = 0;
    int rc = payload.empty()
                 ? qvc_send_remote_api_for_response(context(), group, action, &data, &length)
                 : qvc_send_remote_api_payload_response(context(), group, action, payload.data(),
                                                        static_cast<int>(payload.size()), &data, &length);
    if (reply != nullptr) {
      reply->assign(data, data + (data != nullptr && length > 0 ? length : 0));
    }
    return rc;
  }

  // The commands and arguments that reached the camera after the mark, as
  // "CMD hex-of-argument", each checked for its category and requester.
  static std::vector<std::string> CameraGot(size_t mark, int category = 4) {
    std::vector<std::string> got;
    for (const std::string& m : world().Received(QVMBOXtoCAMERA, mark)) {
      EXPECT_EQ(categoryOf(m), category) << m;
      EXPECT_EQ(ElementOf(m, kSrc), Text(kReplyMbox)) << m;
      const Bytes cmd = ElementOf(m, kCmd);
      got.push_back(std::string(cmd.begin(), cmd.end()) + " " + Hex(ElementOf(m, kArg)));
    }
    return got;
  }
};

// Requests the adapter turns into two-letter commands of no row of their
// own in the relay's table: each reaches the camera unchanged through the
// category's default row and the camera's answer completes the request.
TEST_F(BrennfieldRoad, TwoLetterCommandsReachTheCameraThroughTheRelay) {
  const struct {
    const char* name;
    uint8_t group;
    uint8_t action;
    Bytes payload;
    std::string reached;
  } cases[] = {
      {"res/fps/fov", 2, 3, {13, 12, 2}, "MO 000002"},
      {"white balance", 2, 17, {3}, "WB 03"},
      {"date 2016", 7, 27, {0x07, 0xE0, 12, 31, 23, 59, 59}, "TM 100c1f173b3b"},
      {"locate", 8, 13, {1}, "LL 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = world().Mark();
    EXPECT_EQ(Send(c.group, c.action, c.payload), QV_OK);
    EXPECT_EQ(CameraGot(mark), std::vector<std::string>{c.reached});
  }
  // The camera kept what it was told: the query comes back in the remote
  // API's numbering.
  Bytes reply;
  EXPECT_EQ(Send(2, 2, {}, &reply), QV_OK);
  EXPECT_EQ(reply, (Bytes{13, 12, 2}));
}

TEST_F(BrennfieldRoad, ShutterAndTheCamerasRefusal) {
  size_t mark = world().Mark();
  EXPECT_EQ(qvc_shutter(context(), 1), QV_OK);
  EXPECT_EQ(qvc_shutter(context(), 0), QV_OK);
  EXPECT_EQ(CameraGot(mark), (std::vector<std::string>{"SH 01", "SH 00"}));

  // The camera's refusal of a command passes back through the relay.
  ASSERT_TRUE(world().Script("fault LL nak count 1"));
  mark = world().Mark();
  EXPECT_EQ(Send(8, 13, {1}), QV_ERR_NAK);
  EXPECT_EQ(CameraGot(mark), std::vector<std::string>{"LL 01"});
}

// Power off is the network manager's own command ("PW" {0} in category 2):
// it notes the request and passes the command on to the camera.
TEST_F(BrennfieldRoad, PowerOffGoesThroughTheNetworkManager) {
  const size_t mark = world().Mark();
  EXPECT_EQ(Send(8, 2, {1}), QV_OK);
  EXPECT_EQ(CameraGot(mark, 2), std::vector<std::string>{"PW 00"});
}

// While the camera's suspend request is pending the relay answers the
// camera-state query "sy" itself with {2}: nothing reaches the camera and
// the library reports the refusal. The other two-letter commands are the
// camera's own business and still reach it. The last test, as the daemon
// is then going to sleep.
TEST_F(BrennfieldRoad, StatusQueriesAreRefusedWhileASuspendIsRequested) {
  ASSERT_TRUE(world().Script("notice SU"));
  ASSERT_TRUE(qvtest::WaitFor([&] {
    const size_t mark = world().Mark();
    return Send(8, 11, {}) == QV_ERR_NAK_OFF && world().Received(QVMBOXtoCAMERA, mark).empty();
  }));
  size_t mark = world().Mark();
  Bytes reply;
  EXPECT_EQ(Send(7, 30, {}, &reply), QV_ERR_NAK_OFF);
  EXPECT_EQ(reply, Bytes{2});
  EXPECT_TRUE(world().Received(QVMBOXtoCAMERA, mark).empty());

  mark = world().Mark();
  EXPECT_EQ(Send(8, 13, {0}), QV_OK);
  EXPECT_EQ(CameraGot(mark), std::vector<std::string>{"LL 00"});
}

}  // namespace
}  // namespace e2e
