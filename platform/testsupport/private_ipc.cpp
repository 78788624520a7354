/*
 * Gives the caller its own IPC namespace through unshare, tried once; later calls return the first
 * result.
 */
#include "qvtest/private_ipc.h"

#include <sched.h>

namespace qvtest {

bool PrivateIpcNamespace() {
  static const bool made = unshare(CLONE_NEWIPC) == 0;
  return made;
}

}  // namespace qvtest
