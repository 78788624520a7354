// The commands that change or report the wireless settings (wifiState.h).
//
// "WM" {mode}: Wi-Fi enabled with that mode (0, 1, 2, 3, 4, 6 or 7) and the
//   menu event of the mode; answer {0, enable, mode, status bits 0-31
//   big-endian}. Modes 5 and above 7 change nothing and are answered with
//   TLV_ERRTEXT "Requested wifimode not valid" and {1}.
// "WE" {enable}: answered like "WM".
// "NE" {request}: the network-enable request; answer {0}.
// "qv": {0, enable, mode, status (4), pairing type, smart menu,
//   "count_nonble", "count_bleapp"} (low bytes).
// "AP" {request} from the Bluetooth side: 1 access point on for the app,
//   3 off, 0x42 and 0x86 the smart or classic menu; answer {0, x}.
// Handlers of the router (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int KQsetWM(uint8_t* msg, int len, int cap, int row);
int KQsetWE(uint8_t* msg, int len, int cap, int row);
int KQsetNE(uint8_t* msg, int len, int cap, int row);
int KQgetQV(uint8_t* msg, int len, int cap, int row);
int BTsetAP(uint8_t* msg, int len, int cap, int row);
