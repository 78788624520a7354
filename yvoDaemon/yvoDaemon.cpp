// yvoDaemon: the offload supervisor (DESIGN.md). Detaches, owns "/to_yvo"
// and runs the offload state machine until its error exit or a terminate
// event has unsubscribed its status keys.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "XevRecords.h"
#include "qvInstance.h"
#include "qvUtil.h"
#include "yvoChildren.h"
#include "yvoInbox.h"
#include "yvoLog.h"
#include "yvoSupervisor.h"

namespace {

void dropCaches() {
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY);
  if (fd >= 0) {
    const ssize_t ignored = write(fd, "3", 1);
    (void)ignored;
    close(fd);
  }
}

}  // namespace

int main() {
  // One offload supervisor at a time: two would start the upload program
  // twice and read "/to_yvo" in turns.
  if (qvInstanceLock("yvoDaemon", QV_PIDFILE_YVO) != 0) {
    return 1;
  }
  ActivateLog activate;
  uint32_t selection = 0;
  if (activate.GetSelection(&selection) != 0 && (selection & 0x20) != 0) {
    activate.Update();
  }
  const int rc = daemon_init();
  if (rc != 0) {
    YVO_ERROR("  [ERROR]: daemon_init failed %d", rc);
    std::exit(rc);
  }
  qvInstanceWritePid();
  YVO::Children children(nullptr, YVO::kXEVPath, YVO::kXEVLockPath);
  YVO::Supervisor supervisor(YVO::sendToMailbox, &children, dropCaches, YVO::kHeldPath);
  children.setStatus(&supervisor.status());
  YVO_INFO("   [INFO]: Starting yvoDaemon daemon\n");
  YVO::Inbox inbox;
  const bool open = inbox.open();
  YVO::runSupervisor(&supervisor, &inbox, open);
  YVO_INFO("   [INFO]: yvoDaemon exiting\n");
  std::exit(0);
}
