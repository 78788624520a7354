// The camera side's test command "TC" {test, ...}: each test injects a
// protobuf request into the daemon's own inbox as if the phone had sent it
// through the Bluetooth manager, installs a prepared power sequence in a
// CSI key through a "CI" to the daemon itself, or sets or clears status
// bit 30. Every test is answered at once with {0}; its effects follow when
// the loop handles what it injected. A test whose argument lacks the bytes
// it reads is answered {1} and does nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Handler of the router (netRouter.h).
int KQfwdTC(uint8_t* msg, int len, int cap, int row);

// Injectors, category 14 from "/to_ble" to "/to_qvnet"; 0 when sent.
int BTsendALpb(uint8_t start_index, uint8_t max_entries, uint8_t scan_id);  // "PN" {2, 3}
int BTsendCTpb(const char* ssid, const char* password);                     // "PN" {2, 5}
int BTsendNRpb();                                                           // "PN" {2, 9}
int BTsendSPpb(uint8_t command);  // "PB" {3, command}, the four-entry test sequence

// The power sequence a test installs (tests 17 and 32 to 44); empty for
// the others.
std::string tc_sequence(int test);
