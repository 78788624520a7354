// The Wi-Fi remote control's display: 600-byte monochrome bitmaps, 75 rows
// of 8 bytes, pixel x of row y in byte 8y + x/8 under the bit 0x80 >> x%8,
// drawable for x 0-59 and y 0-74. The camera's images ("LC" from the
// real-time side) are checked and passed on to "/to_udp"; the daemon draws
// a power icon itself when the wireless side sleeps or wakes. Main thread
// only.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"

constexpr int RC_DISPLAY_BYTES = 600;
constexpr int RC_DISPLAY_WIDTH = 60;
constexpr int RC_DISPLAY_HEIGHT = 75;

// Set and clear one pixel of the icon bitmap; out of the drawable area the
// bitmap stays as it is and "Pixel out of range (%d, %d)" is logged.
void DrawPixel(int x, int y);
void ClearPixel(int x, int y);
// A ring of radius r around (30, 40) (midpoint circle); nothing for r < 0.
void draw_circle(int r);
// Clears the line from (x0, 45) to (x1, 55).
void erase_line(int x0, int x1);
// Draws the power icon into the icon bitmap and returns it.
const uint8_t* build_power_icon();
// The icon bitmap as last drawn.
const uint8_t* rc_display_icon();
// Blank bitmap (start of a test).
void rc_display_clear();

// Sends the power icon as "LC" (category 6) from "/to_qvnet" to "/to_udp".
int RCsendLD();

// "LC" of the camera (categories 0, 1, 10, 2; exactly 600 bytes): dropped
// while the wireless side is suspended; a bitmap blank from byte 8 on is
// not passed on and puts "ERROR: RC display should NOT be BLANK!!!\n" into
// CSI_LINUX_PRINT_TO_RTOS; any other goes on to "/to_udp" unchanged.
int KQfwdLC(uint8_t* msg, int len, int cap, int row);
