#pragma once
// The world of the auto-upload road, for the system test and the benchmark:
// the camera booted to its real-time side (qvNet with its CSI store, camsim
// serving the media database from the simulated card) and its control
// daemon (the upload program opens its inbox at the start of a run, as on
// the camera), the factory's key store, the platform daemon with the
// cloud's values in its settings file,
// the offload supervisor with the real new-media checker, upload program
// and device manager stand-in in /usr/local/zelko/bin, and cloudsim as the
// cloud on the loopback address. The world plays the Wi-Fi manager
// ("/to_ath": the station associates when the router asks). Runs inside the
// sandbox; every step returns false with the reason in *why.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudsim/cloudsim.h"
#include "qvtest/bytes.h"
#include "qvtest/camera_world.h"
#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace uploadworld {

using qvtest::Bytes;

constexpr const char* kCard = "/tmp/fuse_d/DCIM/100ZELKO";
constexpr const char* kYvoOut = "/tmp/yvo.out";

Bytes Csi(uint32_t key);
std::string CsiText(uint32_t key);
bool SetNumber(uint32_t key, uint32_t value);
uint32_t Number(uint32_t key);
// The supervisor's state record of a state entry.
Bytes Entered(uint8_t state);
// An event to the supervisor, as its other programs send it.
bool SendEvent(uint32_t event);
// Runs a shell command line of the test's own; false (output in *why) on
// a nonzero status.
bool Shell(const std::string& command, std::string* why);
// The process ids of the upload programs that run now, whoever started them.
std::vector<pid_t> UploadPrograms();
// Those of the device managers (the stand-in) that run now.
std::vector<pid_t> DeviceManagers();
// Those of the processes with a descriptor open on the upload lock
// ("/tmp/qvxevapp.pid"): the upload program holds it, a starting
// supervisor has it open for a moment.
std::vector<pid_t> LockHolders();

// Every change of the watched keys as the network manager announces them
// ("CN"), with the time it arrived. It subscribes in the BLE command
// daemon's place ("/to_blesdk"; that daemon does not run here), as that
// daemon watches the upload program's keys for the phone.
class KeyWatch {
 public:
  KeyWatch();
  bool Subscribe(uint8_t key);
  std::vector<Bytes> Values(uint8_t key);
  // When the key last took this value; false when it never did.
  bool TimeOf(uint8_t key, const Bytes& value, std::chrono::steady_clock::time_point* at);

 private:
  void OnMessage(const Bytes& m);

  std::mutex m_;
  std::map<uint8_t, std::vector<std::pair<Bytes, std::chrono::steady_clock::time_point>>> values_;
  qvtest::MailboxServer server_;
};

// Hex of each value, for failure messages.
std::string Records(const std::vector<Bytes>& values);
// The states of the transition records of key 99 from the start of a run
// on (state 1; a subscription first tells the value the key had), each
// change once.
std::vector<uint8_t> States(const std::vector<Bytes>& records);
// The bytes of every upload cloudsim holds (its parts in order; parts kept
// as files only); with `completeOnly`, of the uploads the camera completed.
std::vector<std::string> UploadedBlobs(const std::string& stateJson, bool completeOnly = false);
// The ZUMI of the derivative whose completed upload holds `bytes`; "" when
// no completed upload does.
std::string UploadedZumi(const std::string& stateJson, const std::string& bytes);
// The ZUMIs the camera's last "upload_complete" device status named as
// uploaded.
std::vector<std::string> ReportedUploaded(const std::string& stateJson);

class UploadWorld {
 public:
  UploadWorld() = default;
  ~UploadWorld();
  UploadWorld(const UploadWorld&) = delete;
  UploadWorld& operator=(const UploadWorld&) = delete;

  // `cloudArgs`: extra options of cloudsim (for example "--no-keep-parts").
  bool Start(const std::vector<std::string>& cloudArgs, std::string* why);
  bool Running() const { return yvo_ && yvo_->Running(); }

  // New media on the card: photos (JPEG, 640x480) and videos (two seconds
  // of 640x480 video) by their names' extensions.
  bool Shoot(const std::vector<std::string>& names, std::string* why);
  // The supervisor's trigger, then the station network once it asks.
  bool Trigger(std::string* why);
  // The station network once the supervisor asks for it (key 74 = 2): a
  // supervisor started again after a kill gives back the network its
  // predecessor held, and its own run asks for it anew.
  bool Associate(std::string* why);
  // Waits until the supervisor has ended the run (CompleteStayOn) and the
  // upload program has reported its stop in key 99.
  bool WaitForRunEnd(KeyWatch* watch, std::chrono::milliseconds limit, std::string* why);
  // Back to NotTriggered for the next run: the exit request of a final state.
  bool Reset(std::string* why);
  // Ends the supervisor with `signal` and starts it again with its command
  // line, as the platform would; the status keys keep their values.
  bool RestartSupervisor(int signal, std::string* why);

  cloudsim::Instance& cloud() { return *cloud_; }
  qvtest::CameraWorld& camera() { return *camera_; }
  // What the cloud was asked, one request a line.
  std::string CloudRequests();
  // Where the run stood, for a failed wait, told from outside the upload
  // program (which logs nothing itself): the supervisor's own output, the
  // upload program's state records (key 99, when `watch` has them), the
  // supervisor's state, the device manager's runs, the supervisor, upload
  // programs, device managers and camsim that run now with their states,
  // processor time and each thread's kernel wait, the upload lock's
  // holders, what the cloud was asked, and camsim's last lines (the media
  // database's requests and the test's scripts).
  std::string Story(KeyWatch* watch = nullptr);

 private:
  std::unique_ptr<qvtest::CameraWorld> camera_;
  std::unique_ptr<cloudsim::Instance> cloud_;
  std::unique_ptr<qvtest::Process> control_;
  std::unique_ptr<qvtest::Process> platform_;
  std::unique_ptr<qvtest::Process> yvo_;
  std::unique_ptr<qvtest::Mailbox> ath_;
  int shots_ = 0;
};

}  // namespace uploadworld
