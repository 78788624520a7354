// The network manager's side of the link to the Wi-Fi manager ("/to_ath"):
// the commands it sends there, the Wi-Fi manager's notices it handles and
// the camera's requests it hands on.
//
// Commands go to "/to_ath" in category 12 from "/to_qvnet" (the "CY"
// acknowledgement in category 13), element order TLV_CMD, TLV_CMDARG, the
// further elements, TLV_SRC, TLV_DST, end marker:
//   "WI" {}        TLV_MODES {rc, ap}, TLV_APSSID, TLV_APPASS, TLV_CHANNEL,
//                  TLV_RCSSID, TLV_RC_MAC[, TLV_APRSSI four signed bytes]
//   "MD" {6-byte Wi-Fi MAC}  the mDNS texts 'Q' to 'U', TLV_APPASS
//   "WP" {}, "WX" {}, "LD" {mode}, "WF" {1}
//   "CY" {} reply  TLV_RSPARG {0, status}
// A command that does not fit one message, or a missing "/to_ath", costs
// that command and an ASSERT line; the daemon goes on.
//
// Notices of the Wi-Fi manager (categories 12, 14, 18) and replies (13, 15,
// 19) are handled by the router's handlers below; missing elements drop the
// message with the ASSERT line, short arguments with a log line. Main thread
// only.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"
#include "qvWifiWire.h"

// Names of the log lines; values beyond the lists give "OP_UNKNOWN" and
// "IFMODE_UNKNOWN".
const char* op_status_name(uint8_t status);
const char* ifmode_name(uint8_t mode);

// The Wi-Fi manager's inbox.

// Senders. Each returns 0 when the mailbox took the command, else -1.
int ATsendWI(uint8_t rc_mode, uint8_t ap_mode);
int ATsendMD();
int ATsendWP();
int ATsendWX();
int ATsendLD(uint8_t mode);
int ATsendWFall();
int ATsendCYack(uint8_t status);

// Handlers of the router (netRouter.h).
int ATsetCY(uint8_t* msg, int len, int cap, int row);  // EULA decision asked for
int ATfwdCZ(uint8_t* msg, int len, int cap, int row);  // connection attempt ended
int ATfwdNS(uint8_t* msg, int len, int cap, int row);  // scan ended
int ATsetIP(uint8_t* msg, int len, int cap, int row);  // station address
int ATsetWA(uint8_t* msg, int len, int cap, int row);  // association change
int ATrspWI(uint8_t* msg, int len, int cap, int row);  // "WI" reply
int ATrspAL(uint8_t* msg, int len, int cap, int row);  // scan list reply
int KQfwdNN(uint8_t* msg, int len, int cap, int row);  // camera: network next time
int KQfwdNI(uint8_t* msg, int len, int cap, int row);  // camera: start a scan

// After a failed network connection: the menu event of the wireless
// settings, so the menu comes back as it was.
void restore_wireless_menu();

// The remote-control association counter since start.
uint32_t wifi_rc_assoc_count();
// Both counters back to 0: each Hello Ready, as their CSI keys are zeroed.
void wifi_reset_boot_counters();
