// What the saved-network, provisioning, station-machine and mDNS modules
// need of the rest of the Wi-Fi manager: sending to the network manager,
// the notices of the daemon's main part, the station operations and the
// runner of outside programs. One table of functions, so that the daemon
// wires in its own and the unit tests wire in recorders that collect the
// bytes sent.
//
// Defaults: send_qvnet is ath_deliver_qvnet; sleep_ms sleeps; run
// starts the program with its argument vector and waits for it. Every
// other default only logs "not wired" (and reports success), so a module
// can be used before the daemon wires it. Main thread only.
#pragma once

#include <cstdint>

#include "athEvents.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"

// Kinds of the "WA" association event: WaEvent of athEvents.h
// (WA_RC_ASSOC 1, WA_RC_DISASSOC 2, WA_NET_ASSOC 3, WA_NET_DISASSOC 4).
// Hands a complete TLV message to "/to_qvnet", waiting up to
// QVMBOX_PEER_WAIT_MS for room in a full inbox; returns 0. A "/to_qvnet"
// that cannot be opened, or stays full, ends the daemon with status -1
// after the ASSERT line. Any thread.
int ath_deliver_qvnet(const uint8_t* msg, int len);

struct AthNeeds {
  // Hands a complete TLV message (end marker included) to "/to_qvnet";
  // 0 when the mailbox took it, else -1.
  int (*send_qvnet)(const uint8_t* msg, int len);
  // Turns a handled request (end marker removed, answer elements appended,
  // `len` its length) into its reply and sends it (ath_respond_to_qvmsg).
  int (*respond)(uint8_t* msg, int len, int cap);
  // The "CI" event: CSI key, value length, value.
  void (*send_ci)(uint8_t key, uint32_t len, const void* value);
  // The "WA" event: kind and network name.
  void (*send_wa)(uint8_t kind, const char* ssid);
  // Starts a scan of the station interface.
  int (*start_scan)();
  void (*sleep_ms)(int ms);
  // Station operations of the daemon; 0 on success where a result is given.
  int (*start_sta_mode)(int mode);  // deferred start: at once when ready, else remembered
  int (*stop_sta_mode)();
  void (*disable_sta_mode)();
  void (*start_timed_scan)();
  void (*stop_timed_scan)();
  void (*start_dhcpc)();
  void (*change_ap_freq)();
  // Looks for a saved network in the scan list and tries it.
  void (*search_and_connect)();
  // The access point's RSSI in dBm; 100 or more means none.
  int (*read_ap_rssi)();
  // Runs an outside program (argv[0] searched on PATH); its exit status,
  // or -1 when it could not be started.
  int (*run)(const char* const* argv);
};

// Starts argv[0] (searched on PATH) with its argument vector, never
// through a shell, and waits for it; `detached`: the program runs in a
// session of its own that nobody waits for (the wait is for the middle
// process). The wait status, or -1 when no process could be started or
// waited for. The default `run` and the daemon's own runner use it.
int ath_spawn_wait(const char* const* argv, bool detached);

// The process-wide table; change it before the main loop starts.
AthNeeds& ath_needs();
// Puts every entry back to its default.
void ath_needs_reset();

// Reports a number as a 4-byte little-endian CSI value.
void ath_report_u32(uint8_t key, uint32_t value);

// One further element of a message this daemon sends.
struct AthElem {
  uint8_t type;
  const void* value;
  int len;
};
// Builds TLV_CMD `code`, TLV_CMDARG, the further elements, TLV_SRC "/to_ath",
// TLV_DST `to` and the end marker in category `category`, dumps it under the
// outgoing tag when enabled and hands it to send_qvnet. A message that does
// not fit 1500 bytes is not sent (ASSERT line). Returns 0 or -1.
int ath_send_msg(const char* code, int category, const void* arg, int arglen, const AthElem* extra, int count,
                 const char* to);

// The requester of a message as log lines show it: "/fr" then the mailbox
// name from its fourth character on.
struct AthPeer {
  char text[32];
};
AthPeer ath_peer(const uint8_t* msg, int type);

// CSI keys this part of the daemon reports.

// Topic bits of the debug-level word.
constexpr uint32_t ATH_DBG_NET = 1u << 12;
constexpr uint32_t ATH_DBG_SCAN = 1u << 23;
constexpr uint32_t ATH_DBG_LIST = 1u << 26;
