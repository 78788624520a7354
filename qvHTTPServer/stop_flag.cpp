#include "stop_flag.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "csi_lock.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvMsg.h"
#include "qvTLcmds.h"

std::atomic<int> stop_flag{0};

namespace {

constexpr uint8_t kSubscribedKeys[] = {CSI_RECORDING, CSI_BV_PAUSED, CSI_BV_BUSY};
constexpr int kKeys = sizeof kSubscribedKeys;
// How long the monitor waits for a message before it looks at its own state
// again (shutdown, registrations still to send).
constexpr int kWaitSeconds = 1;

std::atomic<bool> s_started{false};
std::atomic<bool> s_exit{false};
// The monitor thread is detached: nothing stops it at program end, it ends
// with the process. Only a restart within one process (a test's next
// server) asks it to end and waits until it has.
bool s_running = false;
std::mutex s_lifecycle;  // start and shutdown; guards s_running
std::condition_variable s_ended;

uint32_t readKey(uint32_t key) {
  uint32_t value = 0;
  qvhttp_csi_get_u32(key, &value, true);
  return value;
}

bool netInboxExists() {
  const mqd_t probe = mq_open(QVMBOXtoQVNET, O_WRONLY | O_CLOEXEC);
  if (probe == static_cast<mqd_t>(-1)) {
    return false;
  }
  mq_close(probe);
  return true;
}

// Sends the registration of every key still marked in `pending`; clears the
// mark of each one the network manager's inbox took. A missing or full inbox
// leaves the key pending; the first failure of a run is logged, not every
// retry.
void sendRegistrations(uint8_t operation, bool pending[kKeys], bool* reported) {
  for (int i = 0; i < kKeys; ++i) {
    if (!pending[i]) {
      continue;
    }
    bool sent = false;
    if (netInboxExists()) {
      qvmsg_iobuf io{};
      io.size = QVMSG_MAX;
      const uint8_t arg[2] = {operation, kSubscribedKeys[i]};
      qvmsg_build(&io, "CR", arg, sizeof arg, CAT_PLT_CMD);
      sent = qvmsg_send(&io, QVMBOXtoQVHTTP, QVMBOXtoQVNET, nullptr, 0) == 0;
    }
    if (sent) {
      pending[i] = false;
    } else if (!*reported) {
      QV_KLOG(UTIL_LOG_ERROR, "CR %u for CSI key %u not sent to %s; retrying", operation, kSubscribedKeys[i],
              QVMBOXtoQVNET);
      *reported = true;
    }
  }
}

bool anyPending(const bool pending[kKeys]) {
  for (int i = 0; i < kKeys; ++i) {
    if (pending[i]) {
      return true;
    }
  }
  return false;
}

void recompute(std::atomic<int>* flag) {
  std::lock_guard<std::mutex> lock(qvhttp_csi_mutex());
  compute_stop_flag(flag, true);
}

void monitor_thread(std::atomic<int>* flag, qvMboxAttr inbox) {
  bool pending[kKeys] = {true, true, true};
  bool reported = false;
  sendRegistrations(1, pending, &reported);
  auto nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  uint8_t message[QVMSG_MAX];
  while (!s_exit.load()) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kWaitSeconds;
    const ssize_t n =
        mq_timedreceive(inbox.mqd, reinterpret_cast<char*>(message), sizeof message, nullptr, &deadline);
    if (n >= 0) {
      // Replies, notices or anything else: the message itself is not examined.
      recompute(flag);
    } else if (errno != EINTR && errno != ETIMEDOUT) {
      std::printf("ye:E! %s(L%d): mq_receive failed, %s\n", "monitor_thread", __LINE__, std::strerror(errno));
      std::fflush(stdout);
      break;
    }
    if (anyPending(pending) && std::chrono::steady_clock::now() >= nextRetry) {
      // No notices can come for keys not subscribed: follow them by polling
      // meanwhile.
      sendRegistrations(1, pending, &reported);
      recompute(flag);
      nextRetry = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
      if (!anyPending(pending)) {
        QV_KLOG(UTIL_LOG_WARN, "CR subscriptions taken by %s", QVMBOXtoQVNET);
      }
    }
  }
  // Withdrawn once, without retries: the monitor ends here.
  bool withdraw[kKeys] = {true, true, true};
  bool quiet = true;
  sendRegistrations(0, withdraw, &quiet);
  qvMbox_close(&inbox);
  qvMbox_unlink(QVMBOXtoQVHTTP);
  std::lock_guard<std::mutex> lifecycle(s_lifecycle);
  s_running = false;
  s_ended.notify_all();
}

}  // namespace

void compute_stop_flag(std::atomic<int>* flag, bool haveCsiLock) {
  std::unique_lock<std::mutex> lock(qvhttp_csi_mutex(), std::defer_lock);
  if (!haveCsiLock) {
    lock.lock();
  }
  const uint32_t recording = readKey(CSI_RECORDING);
  if (recording != 0) {
    flag->store(static_cast<int>(recording));
    return;
  }
  if (readKey(CSI_BV_PAUSED) != 0) {
    const uint32_t activity = readKey(CSI_BV_ACTIVITY);
    if (activity == 1 || activity == 2) {
      flag->store(1);
      return;
    }
  }
  flag->store(static_cast<int>(readKey(CSI_BV_BUSY)));
}

void init_stop_flag_monitor(std::atomic<int>* flag) {
  if (s_started.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> lifecycle(s_lifecycle);
  {
    std::lock_guard<std::mutex> lock(qvhttp_csi_mutex());
    if (s_started.load()) {
      return;
    }
    compute_stop_flag(flag, true);
    s_started.store(true, std::memory_order_release);
  }
  qvMbox_unlink(QVMBOXtoQVHTTP);
  qvMboxAttr inbox;
  if (qvMbox_open_ext(QVMBOXtoQVHTTP, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, QVHTTP_MONITOR_DEPTH,
                      QVMSG_MAX, &inbox) != 0) {
    std::printf("ye:E! %s(L%d): out, mq_open() failed for '%s': %s\n\n", "init_stop_flag_monitor", __LINE__,
                QVMBOXtoQVHTTP, std::strerror(errno));
    std::fflush(stdout);
    return;
  }
  s_exit.store(false);
  try {
    std::thread(monitor_thread, flag, inbox).detach();
    s_running = true;
  } catch (const std::system_error& e) {
    std::printf("ye:E! %s(L%d): out, pthread_create failed, %s\n", "init_stop_flag_monitor", __LINE__,
                e.what());
    std::fflush(stdout);
    qvMbox_close(&inbox);
    qvMbox_unlink(QVMBOXtoQVHTTP);
  }
}

void stop_flag_monitor_shutdown() {
  std::unique_lock<std::mutex> lifecycle(s_lifecycle);
  if (s_running) {
    s_exit.store(true);
    // Any message wakes the monitor at once; without one it notices within
    // its wait period.
    qvMboxAttr self;
    if (qvMbox_txopen(QVMBOXtoQVHTTP, &self) == 0) {
      const uint8_t wake = 0;
      qvMbox_send(&wake, sizeof wake, &self);
      qvMbox_close(&self);
    }
    s_ended.wait(lifecycle, [] { return !s_running; });
  }
  s_started.store(false);
  stop_flag.store(0);
}
