// The Wi-Fi manager's ways out: messages to the network manager, outside
// programs, writes to driver files and commands to wpa_supplicant. Each goes
// through one replaceable function, so tests see exactly what leaves the
// daemon; the defaults do the real thing. Also the daemon's log helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qvLog.h"

// Category bits of the debug word.
constexpr uint32_t ATH_GEN = 0x1000;     // progress, received commands, events
constexpr uint32_t ATH_RSSI = 0x8000;    // access point signal
constexpr uint32_t ATH_SYS = 0x10000;    // outside programs run
constexpr uint32_t ATH_WPA = 0x20000;    // wpa_supplicant commands and events
constexpr uint32_t ATH_SCAN = 0x40000;   // station scanning
constexpr uint32_t ATH_ERR = 0x80000;    // errors
constexpr uint32_t ATH_DRV = 0x100000;   // driver netlink
constexpr uint32_t ATH_INFO = 0x200000;  // informational
constexpr uint32_t ATH_ADDR = 0x400000;  // station address changes
constexpr uint32_t ATH_DBG = 0x800000;   // debug
constexpr uint32_t ATH_MSG = 0x1000000;  // messages to and from the network manager
constexpr uint32_t ATH_ALL = 0x1fe0000;  // what -z and -o switch
constexpr uint32_t ATH_CRYPTO = 0x4000000;

// A line is written when its bit is set and the level (low byte, signed) is
// above the threshold.
bool ath_on(uint32_t bit, int threshold);
bool ath_level_above(int threshold);
#define ATH_LOG(bit, th, ...)    \
  do {                           \
    if (ath_on((bit), (th)))     \
      qvDebugPrint(__VA_ARGS__); \
  } while (0)

// An operation that depends on the chip met a chip kind other than 0 or 1:
// "WIFI HW not defined!" and the end of the daemon.
[[noreturn]] void ath_hw_undefined(const char* func, int line);

// Which wpa_supplicant connection a command goes to.
enum AthWpaConn : int { WPA_AP_CTRL = 0, WPA_STA_CTRL = 1, WPA_STA_MON = 2 };

struct AthIo {
  // One complete message to "/to_qvnet"; 0 when the mailbox took it.
  int (*send_qvnet)(const uint8_t* msg, int len);
  // Runs a program with its argument vector (argv[0] looked up in PATH);
  // background: do not wait. The exit status, or -1 when it could not start.
  int (*run)(const std::vector<std::string>& argv, bool background);
  // Writes the bytes to the file (created or truncated); 0 or -1.
  int (*write_file)(const char* path, const std::string& data);
  // One command to a wpa_supplicant connection; 0 when sent.
  int (*wpa_send)(AthWpaConn conn, const char* cmd, size_t len);
};
// The functions in use; tests replace members and ath_io_reset() restores
// the real ones.
AthIo& ath_io();
void ath_io_reset();

// The shell-command rule of the daemon, for a program with arguments: the
// command line is logged (bit 0x10000), run, run once more when it could
// not be started, and a second failure ends the daemon. `shown` replaces the
// logged line where it would hold a secret. Returns the exit status.
int ath_system(const char* func, int line, const std::vector<std::string>& argv, bool background = false,
               const char* shown = nullptr);
// "echo TEXT > PATH" done directly: TEXT and a newline written to the file,
// logged the same way (shown in place of TEXT when not null). A file that
// cannot be written is logged and otherwise ignored, as a shell would.
int ath_echo(const char* func, int line, const std::string& text, const std::string& path,
             const char* shown = nullptr);
#define ATH_SYSTEM(...) ath_system(__func__, __LINE__, __VA_ARGS__)
#define ATH_ECHO(...) ath_echo(__func__, __LINE__, __VA_ARGS__)

// Sends a command to wpa_supplicant through ath_io().wpa_send.
int ath_wpa(AthWpaConn conn, const char* cmd, size_t len);
// The same for a text sent with its terminating NUL.
int ath_wpa_str(AthWpaConn conn, const char* cmd);

// Processes whose command line holds `program` and the argument `arg`;
// used where the camera runs "ps | grep | cut | kill" and "pidof".
std::vector<int> ath_find_processes(const char* program, const char* arg);

// Ends the processes ath_find_processes finds and returns once they are
// gone: SIGTERM, then SIGKILL to those still there after 2 s, then 1 s more
// at most (one stuck in the kernel is logged and left). A wpa_supplicant
// removes its control socket by name as it exits, so one still ending when
// the next for the same interface starts would remove the new one's socket
// and leave it unreachable for good.
void ath_stop_processes(const char* program, const char* arg);
