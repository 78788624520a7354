// The wpa_supplicant reply thread: reads the answers of the station's and
// the access point's control connections so that the main loop never waits
// for wpa_supplicant. Most answers are only logged; "SCAN_RESULTS" fills
// the scan list, finishes the scan, notifies the requester and starts the
// search for a saved network. Also the access point's signal report, run
// by the main loop on every tick.
//
// The thread shares the lists (which carry their own lock) and the scan
// flags of the state record (g_scan_inprogress, g_scan_requested) with the
// main loop; the main loop sets the flags before the answer can come.
#pragma once

#include <cstdint>

#include "athState.h"

constexpr int WPA_REPLY_MAX = 4096;

// Handles one answer text (at most WPA_REPLY_MAX - 1 bytes, terminated).
void wpa_reply_handle(const char* text);
// Parses one scan-result line ("bssid\tfreq\tsignal\tflags\tssid") and adds
// it to the scan list; hidden networks are named "<NULL SSID> %d" with
// *hidden counting them within one answer.
void save_scan_result(const char* line, int* hidden);
// Encryption kind from wpa_supplicant's flags text: 1 PSK, 0 open, 17
// unsupported.
uint8_t scan_result_kind(const char* flags);

// Reads and handles one answer of one control connection; the receive
// error (negative) or 0.
int qv_wpa_ctrl_get_cmd_reply(athWpaCtrl* ctrl);
// Starts the reply thread once (later calls do nothing); 0 or -1.
int wpa_reply_thread_start();

// The access point's signal report of one tick: nothing during the first
// four ticks after g_resume_ticks was reset nor while the access point is
// down; a changed level is reported as CSI key 53, one byte.
void report_ap_signal();
// Forgets the last reading and level (tests).
void ap_signal_reset();
