#include "qvtest/private_ipc.h"

#include <sched.h>

#include <fstream>

namespace qvtest {
namespace {

// The camera's mailbox limits, as the sandbox sets them: the daemons ask
// for depths above the kernel's default of 10.
void cameraMailboxLimits() {
  std::ofstream("/proc/sys/fs/mqueue/msg_max") << "100\n";
  std::ofstream("/proc/sys/fs/mqueue/queues_max") << "256\n";
}

}  // namespace

bool PrivateIpcNamespace() {
  static const bool made = [] {
    if (unshare(CLONE_NEWIPC) != 0)
      return false;
    cameraMailboxLimits();
    return true;
  }();
  return made;
}

}  // namespace qvtest
