// Calls from a lower part of the daemon into a higher one. The parts are
// layered (DESIGN.md): the Wi-Fi state and machines lie below the links,
// the links below the power side, the power side below the menu machines.
// Where a lower module must still reach up, it calls through a hook here,
// and the higher module fills the hook with its own function by a constant
// initialiser in its file: the hook is in place whenever that module is part
// of the program, and a lower library links, and is tested, without the
// modules above it. An empty hook does nothing; an empty query answers 0.
// Main thread only.
#pragma once

#include <cstdint>

struct NetHooks {
  // The resume (power/powerResume.h): the suspend state the menu poster
  // holds events by, its setter for the start-up step, the "WR" the
  // remote-control trend sends, and the boot type the suspend handshake
  // passes to the SUSPEND sequence.
  uint32_t (*suspend_state)();
  void (*set_suspend_state)(uint32_t state);
  int (*send_wr)(uint8_t mode);
  uint8_t (*boot_type)();
  // The suspend handshake (power/powerSuspend.h): its clocks set at start.
  void (*suspend_times_now)();
  // The start-up values (power/powerDefaults.h): the stored COLDBOOT text
  // compiled.
  void (*compile_coldboot)();
  // The Wi-Fi manager link (links/wifiLink.h): the answer to its "CY",
  // whether the internet check passed (EULA passed) or not (EULA blocks).
  int (*answer_cy)(bool passed);
};

NetHooks& net_hooks();
