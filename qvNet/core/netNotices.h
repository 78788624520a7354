// Short notices the daemon sends to other programs (suspend, resume,
// factory reset, readiness), commands it sends to itself so they take the
// normal dispatch path on a later pass, and small one-byte getters.
//
// Every sender builds a complete request from "/to_qvnet" (TLV_CMD,
// TLV_CMDARG, TLV_SRC, TLV_DST, end marker), validates it and hands it to
// the destination mailbox through net_send; none waits for an answer, which
// comes back as a new message to the reply tables. A sender returns
// NET_SENT or the failure (logged; the daemon goes on).
#pragma once

#include <cstdint>

// To the platform daemon, category 16.
int PLsendPS();  // prepare suspend
int PLsendPR();  // prepare resume
int PLsendFB();  // factory-reset notice
int PLsendET();  // request the internet test ("et"; the result arrives as "ET")
int PLsendDB();  // the debug words, 8 bytes little-endian
// To the control daemon, category 16.
int CTLsendJS();  // suspend notice
int CTLsendJR();  // resume notice
// To the real-time side ("/to_wif" or "/to_camera"), category 10.
int RTsendHS();                                        // wireless ready
int RTsendWU(uint8_t a, uint8_t b, uint32_t seconds);  // wake-up notice
int RTsendIT(uint8_t a, uint8_t b);                    // traffic indicator (a << 4 | b)
int RTsendDB();                                        // the debug words to "/to_camera"
// The answer to the camera's factory-reset request "AP", once the reset is
// done, straight to the requester recorded by set_reset_requester. Without
// a recorded requester nothing is sent and -1 is returned.
int RTsendAPack();
void set_reset_requester(const char* mbox);
const char* reset_requester();

// To the daemon itself.
int KQspoofPW(uint8_t arg);  // power command as from the remote control, category 6
int KQspoofSH(uint8_t arg);  // shutter command, category 18
// "CR" with a registration record: operation byte, then the key list.
int QVsendCR(int len, const uint8_t* record);
// "CI" with the record {key, u32 little-endian length, value}; a value over
// 1495 bytes is refused (-1).
int QVsendCI(uint8_t key, uint32_t len, const void* value);
// The daemon's own CSI subscriptions, sent once at start.
int subscribe_self();

// One-byte getters. The three configuration getters read a "User
// Configuration" item as a hexadecimal number and pass its low byte through
// reply_buf (which therefore does not survive the call); 0 when absent.
uint8_t get_rcversion();
uint8_t get_remote_suspend_version();
uint8_t get_remote_suspend_version2();  // bit 0 cleared
uint8_t get_app_assoc_count();
uint8_t get_bt_role();
void set_app_assoc_count(uint8_t count);
void set_bt_role(uint8_t role);

// Number of Hello Ready messages since start, shown in the wake-up line.
extern int g_hello_ready_count;

// Stands in for the fast blue LED pattern: a log line at level 16.
void err_blink();
// One step of the boot test, by the "User Configuration" item "boot_test":
// mode 1 sends a wake-up notice with a counter of seconds that starts at 20
// and grows by one each step; mode 2 spoofs a power-off from the remote.
void boot_test_tick();
