/*
 * Prepares the sandbox for the daemon tests: it runs the identity script below QV_SOURCE_DIR, or
 * below the current directory if that is unset, and starts the daemon, returning once its inbox
 * exists.
 */
#include "daemonWorld.h"
#include "qvMailboxes.h"

#include <cstdlib>

namespace world {

void Provision() {
  const char* src = std::getenv("QV_SOURCE_DIR");
  qvtest::Run({std::string(src != nullptr ? src : ".") + "/testbed/sandbox/provision-identity"});
}

qvtest::Process StartQvNet() {
  qvtest::Process p = qvtest::Process::StartDaemon({QVNET_PATH});
  qvtest::WaitForMailbox(QVMBOXtoQVNET);
  return p;
}

}  // namespace world
