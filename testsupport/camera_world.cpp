#include "qvtest/camera_world.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "qvMailboxes.h"
#include "qvMsg.h"

namespace qvtest {

namespace {

// Each start waits for its event (an inbox, a ready line) or for the
// program's end, which fails it at once. On a loaded machine camsim's start
// (its CSI keys set through qvNet one by one, after the pause a test may
// put before it) took over 10 s; this bound only keeps a program that hangs
// from holding the test.
constexpr std::chrono::milliseconds kStartLimit = 60000ms;

}  // namespace

bool CameraWorld::Start(const CameraPrograms& programs, const std::vector<std::string>& camsim_args,
                        std::string* why) {
  int status = -1;
  Run({programs.provision}, &status);
  if (status != 0) {
    *why = "provision-identity failed";
    return false;
  }
  qvnet_ = Process::StartDaemon({programs.qvnet}, kQvnetOutput);
  WaitFor([this] { return MailboxExists(QVMBOXtoQVNET) || !qvnet_.Running(); }, kStartLimit);
  if (!MailboxExists(QVMBOXtoQVNET) || !qvnet_.Running()) {
    *why = "qvNet did not start (see " + std::string(kQvnetOutput) + ")";
    return false;
  }
  std::vector<std::string> argv = {programs.camsim};
  argv.insert(argv.end(), camsim_args.begin(), camsim_args.end());
  // The output file is appended to: a world started earlier in the same
  // sandbox left its camsim's ready line in it. Only a line written after
  // this start tells that this camsim owns "/to_camera".
  const size_t earlier = ReadFile(kCamsimOutput).size();
  camsim_ = Process::Start(argv, kCamsimOutput);
  const auto ready = [earlier] {
    return ReadFile(kCamsimOutput).find("camsim READY", earlier) != std::string::npos;
  };
  WaitFor([&] { return ready() || !camsim_.Running(); }, kStartLimit);
  if (!ready() || !camsim_.Running()) {
    *why = std::string(camsim_.Running() ? "camsim wrote no ready line within " +
                                               std::to_string(kStartLimit.count() / 1000) + " s"
                                         : "camsim ended at its start") +
           " (see " + kCamsimOutput + ")";
    return false;
  }
  return true;
}

void CameraWorld::Stop(int signal) {
  camsim_.Stop(signal);
  qvnet_.Stop(signal);
}

void CameraWorld::StopCamsim(int signal) {
  camsim_.Stop(signal);
  camsim_ = Process();
}

bool CameraWorld::Running() const {
  return qvnet_.Running() && (camsim_.pid() <= 0 || camsim_.Running());
}

bool CameraWorld::Script(const std::string& text, std::string* output) {
  std::string ignored;
  std::string& out = output != nullptr ? *output : ignored;
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "SC", text.data(), static_cast<int>(text.size()), 0);
  const auto sent = std::chrono::steady_clock::now();
  const int n = qvmsg_send_timedreceive(&io, scriptReply_.c_str(), QVMBOX_CAMSIM_CONTROL, nullptr, 0);
  const int error = errno;
  const std::string waited = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - sent)
                                                .count()) +
                             " ms";
  if (n == -1) {
    out = "no answer from " + std::string(QVMBOX_CAMSIM_CONTROL) + " within " + waited;
    return false;
  }
  if (n <= 0) {
    out = "no answer from " + std::string(QVMBOX_CAMSIM_CONTROL) +
          ": the request or its answer failed after " + waited + " (" + std::strerror(error) + ")";
    return false;
  }
  const uint8_t* rsp = nullptr;
  uint16_t len = 0;
  qvmsg_response(&io, &rsp, &len);
  if (rsp == nullptr || len < 1) {
    out = "an answer without a result from " + std::string(QVMBOX_CAMSIM_CONTROL) + " after " + waited;
    return false;
  }
  out.assign(reinterpret_cast<const char*>(rsp + 1), len - 1u);
  return rsp[0] == 0;
}

}  // namespace qvtest
