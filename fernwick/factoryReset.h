// The Bluetooth side's factory reset: the bond store (the camera's LE root
// keys, the LE and classic bonds, the auto-connect setting) is deleted with
// its backup copy, so the next start of the LE stack begins from a fresh
// store, with new root keys, and every phone and accessory must pair anew.
// The white list loaded in memory is left as it is until then: the camera
// restarts after a factory reset, and no change is written to a store that
// is no longer there.
#pragma once

#include "fwkConfig.h"

// Deletes the valid bond store at path and its backup; 0, or the bond
// store's error (the store is then left as it is).
int btle_factory_reset(const char* path);

// btle_factory_reset on the bond store of the daemon's parameters, which
// must be valid as for opening the stack (a bond-store path, 115200 baud);
// its result, or -6 for invalid parameters.
int bt_factory_reset(const daemon_params* params);
