/*
 * Carries out the suspend and resume commands of the platform daemon. Suspend runs in a fixed
 * order: the exchange with the supervisor, the wait for the device manager to end, then the
 * settling of the status byte. Actions on other processes go through the table behind g_ops, while
 * the status byte is read and written directly. A step that fails is logged or passed over, and
 * the handler still goes on to its acknowledgement.
 */
#include "plaPower.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "plaCloud.h"
#include "plaCsi.h"
#include "plaDispatch.h"
#include "plaIo.h"
#include "plaProc.h"
#include "plaRun.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"

namespace {

constexpr uint8_t kBusy = 0x10;
constexpr uint8_t kReady = 0x0e;  // sdcard, batt, new_media

int deviceManagerAlive() {
  bool ok = false;
  // An empty list alone could mean either no such process or an unreadable /proc; ok tells the two
  // apart.
  bool found = !pla_proc_find(PLA_DEVICE_MANAGER, &ok).empty();
  return ok ? (found ? 1 : 0) : -1;
}

int stopDeviceManager() {
  // The count of signalled processes is folded into 0, so finding none still counts as tried.
  return pla_proc_signal(PLA_DEVICE_MANAGER, SIGTERM) < 0 ? -1 : 0;
}

void pauseMs(int ms) {
  struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into t, so a signal does not lengthen the pause. 200
  // ms is 0 s and 200000000 ns.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

int startCertCheck() {
  return pla_run_background({PLA_CERT_CHECK});
}

// Never null: the setter turns null into the real table, so callers need no check.
const PlaPowerOps* g_ops = &pla_power_real_ops;

void logBits(uint8_t v) {
  QV_DMSG(32, "%s: BV state 0x%02x: paused %d busy %d sdcard %d batt %d new_media %d bv %d\n", "PLsetPS", v,
          (v >> 5) & 1, (v >> 4) & 1, (v >> 3) & 1, (v >> 2) & 1, (v >> 1) & 1, v & 1);
}

}  // namespace

const PlaPowerOps pla_power_real_ops = {pla_yvo_suspend, deviceManagerAlive, stopDeviceManager,
                                        pauseMs,         startCertCheck,     setXEVServerValues};

void pla_power_set_ops(const PlaPowerOps* ops) {
  g_ops = ops != nullptr ? ops : &pla_power_real_ops;
}

void pla_yvo_reply_box(char out[26]) {
  std::snprintf(out, 26, "%s%d", QVMBOX_YVO_PREFIX, static_cast<int>(getpid()));
}

int pla_yvo_suspend() {
  qvMboxAttr probe;
  // Opened only to learn whether the mailbox exists; it is closed again before the exchange.
  if (qvMbox_txopen(QVMBOXtoYVO, &probe) != 0) {
    return -3;
  }
  qvMbox_close(&probe);
  char box[26];
  pla_yvo_reply_box(box);
  const uint8_t event[4] = {PLA_YVO_EVENT_SUSPEND, 0, 0, 0};
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  io.len = 0;
  qvmsg_build(&io, "EV", event, sizeof event, CAT_YVO_CMD);
  return qvmsg_send_timedreceive(&io, box, QVMBOXtoYVO, nullptr, PLA_DUMP_OUT);
}

// Example: 0x1e loses the busy bit and becomes 0x0e, all three ready bits are set, so the result
// is 0x0f. 0x16 becomes 0x06 and stays there, as sdcard is missing. A value without the busy bit
// comes back unchanged.
uint8_t pla_bv_settle(uint8_t state) {
  if ((state & kBusy) == 0) {
    return state;
  }
  state = static_cast<uint8_t>(state & ~kBusy);
  if ((state & kReady) == kReady) {
    state |= 1;
  }
  return state;
}

int PLsetPS(uint8_t* msg, int len, int cap, int row) {
  QV_DMSG(32, "%s: resetting YVO state.\n", "PLsetPS");
  int rc = g_ops->yvoSuspend();
  // -3 means there is no supervisor mailbox, so there is nothing to suspend and this counts as
  // done.
  if (rc >= 0 || rc == -3) {
    QV_DMSG(32, "%s: YVO reset complete.\n", "PLsetPS");
  } else {
    QV_DMSG(16, "%s: failed to reset yvo: %d\n", "PLsetPS", rc);
  }

  QV_DMSG(32, "%s: qvPlatform checking qvDeviceManager.\n", "PLsetPS");
  // Each probe that finds the process alive is followed by a pause, so it gets 4 times 200 ms, 800
  // ms in all, to end by itself before the signal. The loop does not wait for the exit after
  // signalling.
  for (int run = 1;; ++run) {
    int alive = g_ops->deviceManagerAlive();
    if (alive != 1) {
      if (alive < 0) {
        QV_DMSG(16, "%s: grep system error %d\n", "PLsetPS", errno);
      }
      break;
    }
    g_ops->pauseMs(PLA_PROBE_PAUSE_MS);
    if (run == PLA_PROBE_RUNS) {
      QV_DMSG(16, "%s: qvDeviceManager still alive - killing\n", "PLsetPS");
      if (g_ops->stopDeviceManager() < 0) {
        QV_DMSG(16, "%s: killall system error %d\n", "PLsetPS", errno);
      }
      break;
    }
  }

  uint8_t state = 0;
  uint32_t length = 0;
  if (pla_csi_get(CSI_BV_STATE, 1, &length, &state) != 0) {
    // A failed read counts as not busy, so nothing is written back below.
    state = 0;
  }
  logBits(state);
  if ((state & kBusy) != 0) {
    state = pla_bv_settle(state);
    pla_csi_set(CSI_BV_STATE, &state, 1);
    logBits(state);
  }
  QV_DMSG(32, "%s: qvPlatform suspended.\n", "PLsetPS");
  return PLack(msg, len, cap, row);
}

int PLsetPR(uint8_t* msg, int len, int cap, int row) {
  std::printf("%s:%d\n", "PLsetPR", __LINE__);
  if (g_ops->startCertCheck() != 0) {
    QV_DMSG(16, "%s: system error starting qvcertstore %d\n", "PLsetPR", errno);
  }
  std::printf("%s:%d\n", "PLsetPR", __LINE__);
  std::fflush(stdout);
  // The result is not used: resume is acknowledged even when the values could not be written.
  g_ops->serverValues();
  QV_DMSG(32, "%s: qvPlatform resumed.\n", "PLsetPR");
  return PLack(msg, len, cap, row);
}
