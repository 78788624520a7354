// The world of the remote-API system tests, as the camera boots it: the
// flash provisioned with the factory identity, the network manager qvNet
// (it detaches, as at boot), then the simulated real-time side camsim on
// "/to_camera". The test program itself is the camera control library's
// host. The HTTP system test boots the rest as the camera does: the control
// daemon qvControlD and the HTTP server qvHTTPServer, the phone's way in.
// camsim is scripted through its control mailbox "/to_camsim_ctl";
// what reached it is read back from the lines it writes for every message
// ("camsim RX <mailbox> ... hex=<the whole message>").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvc_commands.h"
#include "qvtest/bytes.h"
#include "qvtest/camera_world.h"
#include "qvtest/sandbox.h"

namespace e2e {

using qvtest::Bytes;

// The host's reply mailbox for its remote-API context.
constexpr const char* kReplyMbox = "/to_e2e_api";

class World {
 public:
  // Provisions the identity, starts qvNet and waits for "/to_qvnet", starts
  // camsim with the extra arguments and waits for its "camsim READY" line
  // (its CSI keys are set by then). False with the reason.
  bool Start(const std::vector<std::string>& camsim_args, std::string* why);
  // The rest of the boot, in the order of testbed/sandbox/system-up: the
  // control daemon qvControlD (it detaches; waits for "/to_qvCtlD" and its
  // push port 8081), then the HTTP server qvHTTPServer (waits for its policy
  // table, printed once its handlers are registered). False with the reason.
  bool StartControlDaemon(std::string* why);
  bool StartHttpServer(std::string* why);
  // Stops camsim alone with `signal`: the real-time side is gone.
  void StopCamsim(int signal);
  // Stops the control daemon with `signal` (it counts as not started from
  // then on); its wait status, or -1.
  int StopControlDaemon(int signal);
  // Stops the HTTP server with `signal`; its wait status, or -1.
  int StopHttpServer(int signal, std::chrono::milliseconds timeout);
  // Every program started still runs.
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

  qvtest::CameraWorld camera_{"/to_e2e_ctl"};
  qvtest::Process ctld_;
  qvtest::Process http_;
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

// Message bytes built by hand: TLV messages, remote-API requests, texts and
// hex.
using qvtest::Api;
using qvtest::Elem;
using qvtest::Hex;
using qvtest::Message;
using qvtest::Text;

// The value of the first element of the type in a message given as hex;
// empty when there is none.
Bytes ElementOf(const std::string& message_hex, uint8_t type);

}  // namespace e2e
