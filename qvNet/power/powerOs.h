// What the suspend and resume handling does to the operating system: end a
// helper program, keep the system log on the memory card, suspend Linux,
// blink the blue light through the Wi-Fi chip and wait. None of it goes
// through a shell: files are written and processes signalled directly, so
// no text of a message or file can run anything.
//
// Kernel files on the camera (in the sandbox /sys/power/state is a plain
// file bound over the real one, and /proc/sys/vm/drop_caches is not
// writable, so nothing happens to the PC):
//   /proc/sys/vm/drop_caches   "3\n"
//   /sys/power/state           "sr\n"   (returns after the wake-up)
//   /sys/kernel/debug/ieee80211/phy0/ath6kl/gpio_control   the blink pattern
// Main thread only.
#pragma once

#include <cstdint>

constexpr const char* POWER_MESSAGES_FILE = "/tmp/fuse_d/messages.txt";
constexpr const char* POWER_DROP_CACHES = "/proc/sys/vm/drop_caches";
constexpr const char* POWER_STATE_FILE = "/sys/power/state";
constexpr const char* POWER_GPIO_FILE = "/sys/kernel/debug/ieee80211/phy0/ath6kl/gpio_control";
constexpr const char* POWER_BLINK_PATTERN = "00010100 00000000 00010100 00000000\n";

// The operations; tests put recorders in their place.
struct PowerOs {
  // SIGKILL to every process whose name is `name` (as "pidof" finds them).
  void (*kill_by_name)(const char* name);
  // When POWER_MESSAGES_FILE exists, appends the files /tmp/mess*, oldest
  // first, to it.
  void (*collect_log)();
  // Drops the page cache, then suspends ("sr"); returns after the wake-up.
  void (*suspend)();
  // The fast blink pattern of the blue light.
  void (*blink)();
  void (*sleep_seconds)(unsigned seconds);
  // Seconds of the system clock.
  int64_t (*now)();
};

// Replaces the operations (null restores the real ones).
void power_os_set(const PowerOs* os);
const PowerOs& power_os();

// Writes `text` into an existing file from its start (as the shell's ">"
// does); 0, or -1 after a log line.
int power_write_file(const char* path, const char* text);
