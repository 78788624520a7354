// The world of the control daemon's system tests, as the camera boots it:
// the flash provisioned with the factory identity, the network manager qvNet
// (it detaches), the simulated real-time side camsim on "/to_camera", then
// qvControlD (it detaches too; this process adopts it as a subreaper, so its
// exit status can be read). camsim is scripted through "/to_camsim_ctl".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "qvtest/camera_world.h"
#include "qvtest/sandbox.h"

namespace ctldtest {

class DaemonWorld {
 public:
  ~DaemonWorld();
  // Starts qvNet and camsim and waits for them; false with the reason.
  // camsim's program starts `camsimDelay` late, as a real-time side that is
  // slow to come up.
  bool StartCamera(std::string* why, std::chrono::seconds camsimDelay = std::chrono::seconds(0));
  // Starts qvControlD and waits for its two mailboxes; false with the reason.
  bool StartDaemon(std::string* why);
  // The exit status of qvControlD once it ended (the wait status decoded:
  // the exit code as a signed byte), or nothing within the time.
  bool WaitDaemonExit(int* code, std::chrono::milliseconds timeout);
  bool DaemonRunning() const;
  // Runs script text in camsim; false with camsim's reason in *output.
  bool Script(const std::string& text, std::string* output = nullptr);

 private:
  qvtest::CameraWorld camera_{"/to_ctld_sc"};
  pid_t daemon_ = -1;
};

}  // namespace ctldtest
