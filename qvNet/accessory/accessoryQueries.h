// Identity and settings queries of the accessory command set, answered from
// the manufacturing data and the configuration (no argument; one
// TLV_RSPARG each):
//
//   "cv"  {0, 0, model, 0, 0, 0, 1, 0, 1, 5, 0, 1, Wi-Fi MAC (6, from
//         wifi_mac.bin), SSID length, SSID ("ssidprimary"; 4 "none" when
//         absent)}
//   "sn"  {0, "wifimac", "bluemac", "usbmac" (6 bytes each, zero when
//         absent), "camerasn" (up to 13 characters NUL-padded to 14, longer
//         ones whole, nothing when absent), low byte of "boardtype"}
//   "se"  {0, 0x40, "wifimode", 0, 0, "shutter", 0xff, 0, 0x50, 1, v("0"),
//         v("1"), model, v("2"), v("1"), v("1")}; v(x) the low byte of the
//         item x of the configuration's "Dynamic Wireless State"
// Items read as hexadecimal numbers cut to their low byte, 0 when absent.
// Handlers have the router's signature (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int KQgetCV(uint8_t* msg, int len, int cap, int row);
int KQgetSN(uint8_t* msg, int len, int cap, int row);
int KQgetSE(uint8_t* msg, int len, int cap, int row);
