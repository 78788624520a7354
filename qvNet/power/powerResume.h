// Hello Ready and the resume. Every start (cold boot) or wake-up of the
// real-time side begins with its "HR": the network manager classifies the
// boot from the wake reason, clears the suspend state, answers with its own
// status and brings the radios back. The resume preparation (menu events
// PREPARE_*) restarts the RESUME sequence and asks the Wi-Fi manager, the
// Bluetooth side and the platform daemon to resume ("WR", "BR", "PR");
// when all three have answered, RESUME_COMPLETE ends the resume. While it
// runs (suspend state SS_RESUMING) ordinary menu events are held back.
//
// Handlers of the router (netRouter.h); each needs TLV_SRC:
//   "HR" (0, 1, 10)  KQsetHR   argument {br, wake reason}, 0 to 2 bytes:
//                    answered {0, u32 BE Hello Ready count, wifi enable,
//                    wifi mode, u32 BE status bits 0-31, pair kind, menu}
//                    or {1} when the identity is not valid
//   "WR" reply (13)  ATrspWR   Wi-Fi resumed
//   "BR" reply (15)  BTrspBR   Bluetooth resumed
//   "PR" reply (17)  PLrspPR   platform resumed
// Main thread only.
#pragma once

#include <cstdint>

int KQsetHR(uint8_t* msg, int len, int cap, int row);
int ATrspWR(uint8_t* msg, int len, int cap, int row);
int BTrspBR(uint8_t* msg, int len, int cap, int row);
int PLrspPR(uint8_t* msg, int len, int cap, int row);

// "WR" {mode} to "/to_ath", category 12, with the mDNS texts 'Q' to 'U'
// (serial, camera name, firmware, model name and number as the CSI store
// keeps them); mode 0 NO_BOUNCE_RC, 1 RC_IS_STILL_UP, 2 BOUNCE_RC.
int ATsendWR(uint8_t mode);
// "BR" {slow advertising, silent boot} to "/to_ble", category 14.
int BTsendBR();
// "FR" to "/to_ble", category 14: the Bluetooth side's factory reset.
int BTsendFR();

// The resume completion (RESUME_COMPLETE): events released, "HS" to the
// real-time side, the saved menu after a cold boot.
void auto_shutter();
// A wake reason that arrives after the Hello Ready (CSI_NEW_WAKEUP_REASON)
// can turn a silent resume into a full one.
void late_wake_reason(uint8_t reason);

// Suspend state: 0 SS_OFF, 1 SS_RESUMING, 2 SS_RESUMED (wifman.h); other
// values are ignored. Entering SS_RESUMED releases the held events.
uint32_t get_suspend_state();
void set_suspend_state(uint32_t state);

// 2 cold boot, 4 warm boot, 5 silent resume by the RTC alarm, 6 other silent
// resume, 7 cold silent boot; 0 before the first Hello Ready.
uint8_t get_boot_type();
// Bits 0 "WR", 1 "BR", 2 "PR" of the resume under way.
uint8_t resume_acks();
const char* hello_source();

// Description and identifier of a wake reason ("ERROR" beyond the table).
const char* wake_reason_text(uint32_t reason);
const char* wake_reason_name(uint32_t reason);

// Everything as at start (start of a test).
void resume_reset();
