// Wi-Fi firmware crash recovery. The driver reports a crash over netlink
// (AR6134: protocol 31, "FW_CRASH=1"; QCA9377: kernel uevents, "offline"),
// or "wlan0" disappears; the chip is then reset. The SDIO card reset is the
// real-time side's: the QCA9377 path asks for it with "RR" and resets its
// own side when the answer comes; an AR6134 crash is reset at once. After
// the reset the access point and the station come back as they were, and a
// kept "WS" answer goes out.
#pragma once

#include <cstdint>

constexpr int NETLINK_ATH_RECOVER_EVENT = 31;
constexpr const char* SD_CARD_DETECT = "/sys/module/mainsoc_config/parameters/sd1_slot0_fixed_cd";

// Open the recovery socket of the chip (stays -1 when it cannot be opened).
void init_6134_fw_recovery();
void init_9377_fw_recovery();
// Its descriptor for the main loop's select, -1 while none is open.
int fw_recovery_fd();
// Reads one message from the recovery socket and acts on it.
void fw_recovery_receive(int fd);
// Acts on one received message text (the netlink header already skipped
// for the AR6134).
void fw_recovery_handle(const char* text, int len);
// Every 4th tick: asks for a reset when "wlan0" is gone.
void check_wlan0_present();
// The "RR" answer (row 19): resets, whatever the answer says.
int ATrspRR(uint8_t* msg, int len, int cap, int row);
void fw_recovery_reset();
void fw_recovery_reset_ar6134();
void fw_recovery_reset_qca9377();
// The 144-byte registration message of the AR6134 socket for a port id.
void fw_recovery_hello(uint8_t out[144], uint32_t port);
