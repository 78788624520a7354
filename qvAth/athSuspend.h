// Suspend with wake-on-wireless: the "WS" command. The station machine is
// told who asked, the avahi services stop, the chip is armed to wake the
// camera on the expected traffic, and only then is "WS" acknowledged. While
// a Wi-Fi reset is pending, or the QCA9377 driver is not loaded, the
// acknowledgement is kept and sent at the end of the reset (send_ws_ack).
#pragma once

#include <cstdint>

// Wake pattern of the QCA9377 for an interface ("AAAA" for "wlan0", "BBBB"
// for "ap0").
constexpr const char* WOWL_PATTERN_STA =
    "2c:06:000000000000000000000000000000000000000000000000000000000000000000000000000000000000AAAA:"
    "000000003ff0";
constexpr const char* WOWL_PATTERN_AP =
    "2c:06:000000000000000000000000000000000000000000000000000000000000000000000000000000000000BBBB:"
    "000000003ff0";

// The "WS" handler; always -1 (the answer goes through send_ws_ack).
int ATsetWS(uint8_t* msg, int len, int cap, int row);
