// Messages the Wi-Fi manager sends on its own to the network manager
// ("/to_qvnet"): events, CSI values, the pair-complete report, the driver
// hello, the Wi-Fi reset request and the deferred suspend answer. Each is
// built in a buffer of its own call, so the loop and the reply thread never
// share one.
#pragma once

#include <cstdint>

#include "qvCsiKeys.h"
#include "qvWifiWire.h"

const char* wa_event_name(int code);

// A csiStruct {u8 key; u32 length little-endian; value} into out (at least
// 5 + len bytes); returns its size.
int csi_struct_pack(uint8_t* out, int key, int len, const void* value);

// Each returns 0 when the message was handed to the mailbox, else -1.
int ATsendWW_event();
// up: 1 address added, 0 removed; address in host order.
int ATsendIP_event(int up, uint32_t address);
int ATsendWA_event(int code, const char* name);
// The same with the SSID of the network being joined.
int ATsendWA_sta_event(int code);
// Category 10 to "/to_wif" through the router; one outstanding at a time.
int ATsendRR_event();
// Driver hello, category 10 to "/to_wif".
int ATsendHW_event();
// At most 1453 value bytes.
int ATsendCI_event(int key, int len, const void* value);
int ATsendPC_event(const char* ssid, const char* bssid);

// The "WS" command with its answer byte appended, kept until the suspend is
// done; send_ws_ack turns it into the answer and sends it.
void ath_save_ws(const uint8_t* msg, int len);
void send_ws_ack();
// Turns a message without its end marker (as the dispatcher hands it to the
// handlers) into its reply in place (qvmsg_reply_open), with the ASSERT line
// of what is missing and the "<WI" dump; with `unread` (an argument that no
// layout reads) the dump masks the whole argument. Returns its length, or
// -1.
int ath_reply_open(uint8_t* msg, int capacity, bool unread = false);
