// The suspend handshake. The real-time side asks to sleep with "SU"; the
// network manager runs the SUSPEND sequence (powerRun.h) to decide which
// radios stay on, waits for a running camera command, asks the platform
// daemon ("PS"), the control daemon ("JS", a notice), the Bluetooth side
// ("BS", answered by the command "BU") and the Wi-Fi manager ("WS") to
// prepare, acknowledges "SU" and suspends Linux after the real-time side's
// "SO". The steps are events of the wireless menu machines (wifman.h),
// which call the step functions below; the progress lives in one flags word
// (log tag "SUSP-SS"), which also collects the three acknowledgements of a
// factory reset.
//
// Handlers of the router (netRouter.h); each needs TLV_SRC:
//   "SU" (0, 1, 10)   KQsetSU  suspend request; dropped (answered later)
//   "SO" (0, 1, 10)   KQsetSO  Linux may suspend now
//   "PS" reply (17)   PLrspPS  platform ready: "BS" and "WS" go out
//   "WS" reply (13)   ATrspWS  Wi-Fi ready
//   "BU" (14)         BTsetBU  Bluetooth ready
//   "BS" reply (15)   BTrspBS  {1} re-runs the progress check only
//   "FR" reply (15)   BTrspFR  Bluetooth factory reset done
//   "WF" reply (13)   ATrspWF  Wi-Fi factory reset done
// Main thread only.
#pragma once

#include <cstdint>

enum SuspendFlag : uint32_t {
  SUSP_SU = 1u << 1,
  SUSP_YY = 1u << 5,
  SUSP_PS = 1u << 9,
  SUSP_WS = 1u << 13,
  SUSP_BS = 1u << 17,
  SUSP_ACK = 1u << 21,
  SUSP_SO = 1u << 25,
  SUSP_WIFI_RST = 1u << 28,
  SUSP_FR = 1u << 29,
  SUSP_WF = 1u << 30,
};
// Every peer is ready: the acknowledgement is due.
constexpr uint32_t SUSP_READY = SUSP_SU | SUSP_YY | SUSP_PS | SUSP_WS | SUSP_BS;
// Acknowledged and confirmed: Linux suspends.
constexpr uint32_t SUSP_DONE = SUSP_READY | SUSP_ACK | SUSP_SO;
constexpr uint32_t SUSP_RESET_DONE = SUSP_WIFI_RST | SUSP_FR | SUSP_WF;

int KQsetSU(uint8_t* msg, int len, int cap, int row);
int KQsetSO(uint8_t* msg, int len, int cap, int row);
int PLrspPS(uint8_t* msg, int len, int cap, int row);
int ATrspWS(uint8_t* msg, int len, int cap, int row);
int BTsetBU(uint8_t* msg, int len, int cap, int row);
int BTrspBS(uint8_t* msg, int len, int cap, int row);
int BTrspFR(uint8_t* msg, int len, int cap, int row);
int ATrspWF(uint8_t* msg, int len, int cap, int row);

// Steps the menu machines take on the suspend events:
//   SR_SUSPEND_START   suspend_start_step
//   WAIT_FOR_YY_OR_SY  suspend_yy_step (after the power icon)
//   SEND_BS_CMD        BTsendBS
//   SEND_WS_CMD        ATsendWS
//   SEND_SU_ACK        RTsendSUack
//   SUSPEND_LINUX      suspend_linux, at the end of the menu step
void suspend_start_step();
void suspend_yy_step();
void suspend_linux();
// "BS" {slow advertising (status bit 30)} to "/to_ble", category 14.
int BTsendBS();
// "WS" {force the remote control off} to "/to_ath", category 12: 1 when the
// model asks for it (feat bit 0) or the last power-off command did; sending
// clears the latter.
int ATsendWS();
// The answer to "SU" (category 11, TLV_RSPARG {0, 1 suspend or 2 power off})
// to the mailbox that sent "SU"; marks the daemon suspended (status bit 34).
// Returns NET_SENT or the failure.
int RTsendSUack();

// The continuation of a suspend that waited for a camera command
// (yysy_set_done): flag YY, "PS" may go out.
void suspend_yy_done();
// A factory reset has begun (the configuration's reset hook): flag WIFI_RST.
void suspend_reset_started();
// The progress check: acknowledgement, Linux suspend and the end of a
// factory reset when their flags are complete.
void suspend_progress();

uint32_t suspend_flags();
// Suspend flags 0 (the Hello Ready of a resume).
void suspend_flags_clear();
// The mailbox the last "SU" came from ("" before the first).
const char* suspend_source();

// Set by the remote control's power-off command: the next "WS" disconnects
// the remote control.
void set_force_rc_disconnect(uint32_t value);
uint32_t get_force_rc_disconnect();

// The times of the last acknowledgement and of the last Hello Ready, in
// seconds of the system clock; both "now" at start.
void set_suspend_times_now();
int64_t suspend_t_suack();
int64_t suspend_t_hr();
void suspend_set_t_hr(int64_t t);

// Everything 0 (start of a test).
void suspend_reset();
