#pragma once
// The camera as it boots up to its real-time side, for system tests in the
// sandbox: the flash provisioned with the factory identity, the network
// manager qvNet (it detaches) and the simulated real-time side camsim on
// "/to_camera", scripted through its control mailbox "/to_camsim_ctl".
// The test's build names the programs; their output goes to files in /tmp.
#include <string>
#include <utility>
#include <vector>

#include "qvtest/sandbox.h"

namespace qvtest {

struct CameraPrograms {
  std::string provision;  // provision-identity
  std::string qvnet;
  std::string camsim;
};

class CameraWorld {
 public:
  static constexpr const char* kQvnetOutput = "/tmp/qvnet.out";
  // camsim writes a line for every message it receives and sends.
  static constexpr const char* kCamsimOutput = "/tmp/camsim.out";

  // `scriptReply` is the test's mailbox for camsim's script answers.
  explicit CameraWorld(std::string scriptReply) : scriptReply_(std::move(scriptReply)) {}

  // Provisions the identity, starts qvNet and waits for "/to_qvnet", starts
  // camsim with the extra arguments and waits for its "camsim READY" line
  // (its CSI keys are set by then). False with the reason.
  bool Start(const CameraPrograms& programs, const std::vector<std::string>& camsim_args, std::string* why);
  // Stops camsim, then qvNet.
  void Stop(int signal);
  // Stops camsim alone, as a real-time side that died; it counts as not
  // started from then on.
  void StopCamsim(int signal);
  // camsim's process id; -1 when it was not started or was stopped.
  pid_t CamsimPid() const { return camsim_.pid(); }
  // qvNet and camsim (unless stopped on purpose) both run.
  bool Running() const;
  // Runs script text in camsim and waits for its answer (the mailbox
  // library's limit, 10 s); false with camsim's reason in *output (what a
  // "get" reported on success), or, when no answer came, that none did and
  // after how long.
  bool Script(const std::string& text, std::string* output = nullptr);

 private:
  std::string scriptReply_;
  Process qvnet_;
  Process camsim_;
};

}  // namespace qvtest
