// qvMediaChecker: tells the offload supervisor whether media wait for
// upload (DESIGN.md). One histogram query, one EV event to "/to_yvo", then
// idle until the supervisor ends it with SIGHUP.
#include <unistd.h>

#include <cstdlib>

#include "XEVMediaList.h"
#include "YvoEvent.h"
#include "zcore/Logger.h"

namespace {

// Upload states 0 (new), 3 (try later) and 4 (failed) mean media to upload.
constexpr uint32_t kNewMediaStates = (1u << 0) | (1u << 3) | (1u << 4);
constexpr unsigned kIdleSeconds = 5000;

}  // namespace

int main(int, char** argv) {
  zcore::Logger::init(0, 0, 255, ZCORE_LOG_STDOUT, "");
  zcore::Logger* log = zcore::Logger::getDebugLog();
  log->log(ZCORE_LOG_MODULE, ZCORE_LOG_INFO, "   [INFO]: %s\n", argv[0]);

  mqd_t queue = OpenYvoQueue();
  if (queue == static_cast<mqd_t>(-1)) {
    log->log(ZCORE_LOG_MODULE, ZCORE_LOG_ERROR, "  [ERROR]: Failed to open message queue\n");
    std::exit(-1);
  }

  // Lives as long as the process: the program ends only by signal.
  XEVMediaList* list = new XEVMediaList();
  const int match = list->matchHistogram(kNewMediaStates);
  log->log(ZCORE_LOG_MODULE, ZCORE_LOG_INFO, "   [INFO]: matchHistogram returned %d\n", match);
  if (match > 0) {
    SendYvoEvent(queue, kYvoEvent_NewMedia);
  } else if (match < 0) {
    log->log(ZCORE_LOG_MODULE, ZCORE_LOG_ERROR, "  [ERROR]: match returned %d\n", match);
    SendYvoEvent(queue, kYvoEvent_NewMediaCheckFailed);
  } else {
    SendYvoEvent(queue, kYvoEvent_NoNewMedia);
  }
  mq_close(queue);

  for (;;) {
    sleep(kIdleSeconds);
  }
}
