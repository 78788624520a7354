// The world of the remote-API system tests, as the camera boots it: the
// flash provisioned with the factory identity, the network manager qvNet
// (it detaches, as at boot), then the simulated real-time side camsim on
// "/to_camera". The test program itself is the camera control library's
// host. camsim is scripted through its control mailbox "/to_camsim_ctl";
// what reached it is read back from the lines it writes for every message
// ("camsim RX <mailbox> ... hex=<the whole message>").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvc_commands.h"
#include "qvtest/sandbox.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

// The host's reply mailbox for its remote-API context.
constexpr const char* kReplyMbox = "/to_e2e_api";
constexpr const char* kCameraMbox = "/to_camera";

class World {
 public:
  // Provisions the identity, starts qvNet and waits for "/to_qvnet", starts
  // camsim with the extra arguments and waits for its "camsim READY" line
  // (its CSI keys are set by then). False with the reason.
  bool Start(const std::vector<std::string>& camsim_args, std::string* why);
  // Both programs still run.
  bool Running() const;
  // Runs script text in camsim and waits for its answer; false with
  // camsim's reason. `output` receives what a "get" reported.
  bool Script(const std::string& text, std::string* output = nullptr);
  // A script "get" of a setting or status field as a number; -1 when the
  // field cannot be read.
  long Get(const std::string& what);

  // A position in camsim's output, to look only at what came after it.
  size_t Mark() const;
  // Hex of every message camsim received on the mailbox after the mark, and
  // of every message it sent to the mailbox.
  std::vector<std::string> Received(const std::string& mailbox, size_t mark) const;
  std::vector<std::string> Sent(const std::string& mailbox, size_t mark) const;

 private:
  std::vector<std::string> Messages(const std::string& prefix, size_t mark) const;

  qvtest::Process qvnet_;
  qvtest::Process camsim_;
};

// Tests of a program share one world, started by the first suite, and the
// host's one remote-API context on kReplyMbox, as a daemon keeps one for its
// life. Each test starts with camsim's fault rules cleared.
class RemoteApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  static World& world();
  static qvc_msg_q_context_t* context();
};

// A TLV message: header {u16 big-endian total, 0, category}, the elements
// {0, u16 big-endian length, type, value} and the end marker.
struct Elem {
  uint8_t type;
  Bytes value;
};
Bytes Message(int category, const std::vector<Elem>& elements);
// A remote-API request {0, group, action, u16 big-endian length, payload}.
Bytes Api(int group, int action, const Bytes& payload = {});
Bytes Text(const std::string& text);
std::string Hex(const uint8_t* data, size_t length);
inline std::string Hex(const Bytes& bytes) {
  return Hex(bytes.data(), bytes.size());
}
// The value of the first element of the type in a message given as hex;
// empty when there is none.
Bytes ElementOf(const std::string& message_hex, uint8_t type);

}  // namespace e2e
