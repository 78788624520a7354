// What the power sequences, the suspend and the resume handling need of the
// modules that own the wireless menu machines, the wireless settings, the
// pairing, the network ownership and the protobuf relay. Each function has a
// weak default in powerNeeds.cpp, used while its owner is not part of the
// build; the owner's own definition takes its place. Main thread only.
#pragma once

#include <cstdint>

// Wireless menu machines (wifman.h): the ordinary poster (held back while a
// resume is under way), the immediate poster (always into the run ring) and
// the release of the held events once the resume is complete. The defaults
// log the event and drop it.
int wfr_wifman_sm_post_event(uint32_t event);
int dwfr_wifman_sm_post_event(uint32_t event);
void wifman_release_deferred();
// Seconds since the last resume, counted by the tick (default 0).
uint32_t get_since_resume();

// Network-ownership machine: posts one of its events (default: dropped).
int nra_post_event(uint32_t event);
constexpr uint32_t NRA_EVT_SUSPEND = 7;

// Wireless settings (wifiState.h): Wi-Fi enable, mode, the kind of the
// current pairing (0 none, 1 app, 2 remote control, other sensor) and the
// network-enable request, stored and acted on (defaults: 0, nothing done).
uint8_t get_wifi_enable();
uint8_t get_wifi_mode();
uint8_t get_pair_kind();
void set_netenable(uint8_t value);
// The smart-menu check of the pairing: non-zero for the smart menu
// (default: the classic menu, 0).
int smart_menu_check();

// Wi-Fi manager link: the "MD" command (mDNS set-up and saved networks)
// and the association counters of this boot, which CSI keys 130 to 132
// publish (defaults: nothing sent, nothing reset).
int ATsendMD();
void wifi_reset_boot_counters();

// Protobuf commands of the wireless-management feature handled elsewhere:
// the pairing finish writes its packed generic.ResponseGeneric into out
// and returns its length (-1 when it does not fit); the not-supported answer
// appends TLV_RSPARG {RESULT_NOT_SUPPORTED} and returns the bytes appended.
int PRBsetKX(const uint8_t* request, int len, uint8_t* out, int cap);
int PRBsetNOTSUPPORTED(uint8_t* msg, int len, int size, int index, int command);
