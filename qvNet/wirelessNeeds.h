// What the wireless menu machines, pairing, network configuration and
// network ownership need from the daemon's other links: the commands to the
// Wi-Fi manager and the Bluetooth side, the suspend and resume steps, the
// power sequences and the remote-control selection.
//
// wirelessNeeds.cpp holds weak defaults. The senders among them build and
// send their message as the link expects it; the suspend, resume and
// power-sequence steps only log that they are not part of this build. The
// module that owns a step replaces the default by defining the same function.
// Main thread only.
#pragma once

#include <cstdint>

// Wi-Fi manager ("/to_ath", category 12, from "/to_qvnet").
// "WI" {RC mode, AP mode} with the access point's and the remote control's
// identity; AP mode 1 or 3 also sets CSI_AP_STATE and status bit 58.
int ATsendWI(uint8_t rc_mode, uint8_t ap_mode);
int ATsendLD(uint8_t mode);  // indicator LED pattern
int ATsendWP();              // start remote-control pairing
int ATsendWX();              // cancel remote-control pairing
int ATsendWFall();           // delete every saved network
int ATsendWS();              // prepare the interfaces for suspend
int ATsendWR(uint8_t mode);  // resume the interfaces
// The answer "CY" (category 13) {0, status} to the Wi-Fi manager's request
// for the EULA decision.
int ATsendCYack(uint8_t status);

// Bluetooth side ("/to_ble", category 14, from "/to_qvnet").
int BTsendBI(uint8_t rc_req, uint8_t ap_req, uint8_t bt_req);  // switch the interface
int BTsendBP();                                                // peripheral (app) pairing
int BTsendBD();                                                // sensor pairing
int BTsendBX(uint8_t code);                                    // end the pairing
int BTsendBS();                                                // prepare for suspend
int BTsendBR();                                                // resume
int BTsendFR();                                                // factory reset

// Suspend and resume sequencing.
int RTsendSUack();          // the acknowledgement of the camera's "SU"
void suspend_start_step();  // SR_SUSPEND_START
void suspend_yy_step();     // WAIT_FOR_YY_OR_SY: wait for a running camera command
void suspend_linux();       // the operating system's suspend after SUSPEND_LINUX
void auto_shutter();        // the resume completion (RESUME_COMPLETE)
// Suspend state: 0 SS_OFF, 1 SS_RESUMING, 2 SS_RESUMED.
uint32_t get_suspend_state();
void set_suspend_state(uint32_t state);
// Boot type of the last Hello Ready (2 cold boot, 4 resume, ...; 0 at start).
uint8_t get_boot_type();
// t_suack and t_hr := now.
void set_suspend_times_now();

// Power sequences: the resume interpreter (which 2: COLDBOOT, else RESUME;
// cont 0 from slot 0, 1 from the saved step), the compilation of
// CSI_REMOTE_COLDBOOT into the COLDBOOT context, and the wake-up time in
// seconds of the current sequence.
void run_resume(int cont, int which);
void compile_coldboot_sequence();
uint32_t power_wake_seconds();

// The remote control's display: the power icon "LC" to "/to_udp".
int RCsendLD();
// Store the remote control chosen during pairing and reselect the menu.
void commit_rc_selection();
// Ticks left before the reboot of a factory reset (0: none).
void set_tick_since_reset(int ticks);
