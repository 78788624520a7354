// The power sequences in the CSI store and the values the daemon sets at
// every start, the default sequences among them. (The change notices of CSI
// keys 85, 91 and 93 compile their new texts with ps_parse.)
//
// The defaults are installed once per build: the "User Configuration" item
// "remote_suspend_version2" marks the sequences in the store as this
// build's defaults ("0x12") or as set remotely ("0x13"); any other mark, or
// an old "remote_suspend_version", brings the defaults back. Main thread
// only.
#pragma once

#include <cstdint>

// The version mark of this build's defaults, and that of a remote set.
constexpr uint8_t PS_VERSION_DEFAULTS = 0x12;
constexpr uint8_t PS_VERSION_REMOTE = 0x13;

// The start-up step (netSteps.h), after the configuration is read:
// access-point credentials into the store, the dynamic keys reset, the old
// pairing counters moved into CSI key 125, and the default sequences sent to
// the daemon itself as "CI" when the mark asks for them.
void load_start_values();
// Compiles the stored text of CSI_REMOTE_COLDBOOT into COLDBOOT.
void compile_coldboot_sequence();
