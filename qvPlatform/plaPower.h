// Suspend and resume of the platform side. "PS": the offload supervisor
// gets its suspend event (33) and is waited for, the device manager is
// stopped, and the busy bit of CSI_BV_STATE is settled. "PR": the
// certificate-store check starts in the background and the cloud values are
// rewritten. Both always acknowledge with {0}.
#pragma once

#include <cstdint>

constexpr const char* PLA_DEVICE_MANAGER = "qvDeviceManager";
constexpr const char* PLA_CERT_CHECK = "/usr/local/zelko/scripts/certstorecheck.sh";
constexpr uint32_t PLA_YVO_EVENT_SUSPEND = 33;
constexpr int PLA_PROBE_RUNS = 4;
constexpr int PLA_PROBE_PAUSE_MS = 200;

// What the two commands do outside the daemon; tests replace them.
struct PlaPowerOps {
  // EV 33 to the supervisor and its answer: -3 when "/to_yvo" does not
  // exist (nothing sent), else the result of the timed exchange (reply
  // length, -1 time-out, -2 other failure).
  int (*yvoSuspend)();
  // 1 the device manager runs, 0 it does not, -1 the probe failed.
  int (*deviceManagerAlive)();
  // 0 when the stop was tried, -1 when it could not be.
  int (*stopDeviceManager)();
  void (*pauseMs)(int ms);
  // 0 when the certificate-store check was started, -1 otherwise.
  int (*startCertCheck)();
  // setXEVServerValues.
  int (*serverValues)();
};
// The real operations.
extern const PlaPowerOps pla_power_real_ops;
// Replaces them; null restores the real ones.
void pla_power_set_ops(const PlaPowerOps* ops);

// The supervisor's reply box: "/to_yvo_" and the process id.
void pla_yvo_reply_box(char out[26]);
// The real yvoSuspend.
int pla_yvo_suspend();

// CSI_BV_STATE at suspend: a busy value (bit 4) loses it and gains bit 0
// when new_media, batt and sdcard (bits 1 to 3) are all set.
uint8_t pla_bv_settle(uint8_t state);

int PLsetPS(uint8_t* msg, int len, int cap, int row);
int PLsetPR(uint8_t* msg, int len, int cap, int row);
