// The daemon's thin layer over the host stack: address texts, the
// Bluetooth interface switch and the Bluetooth manager's wake vote.
#pragma once

#include <cstdint>

#include "fwkIf.h"

// "%02x:..." of the six bytes in memory order; "Null Addr" for null. The
// text lives in the caller's 19-byte buffer.
const char* bt_addr_to_str(const uint8_t* addr, char out[19]);
// "0x%02X..." of the six bytes in memory order.
void bt_addr_to_hex(const uint8_t* addr, char out[15]);
// Twelve characters, each pair a hexadecimal number, first pair into byte
// 5; any other text gives six zero bytes.
void bt_mac_str_to_addr(const char* text, uint8_t out[6]);
void bt_set_interface(uint8_t up);
uint8_t bt_get_interface();
// The manager's wake vote: reports "super active" (vote 1) or "active"
// (vote 0) while the interface is up; nothing while it is down.
void bt_set_btman_wake_vote(FwkIf* fi, int vote);
