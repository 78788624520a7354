// The messages the Bluetooth manager originates, and the one way every
// message of the daemon leaves it.
//
// Each message is built in a buffer of its own in the element order
// TLV_CMD, TLV_CMDARG, [TLV_CONTEXT], TLV_SRC "/to_ble", TLV_DST, end
// marker, hex-dumped under the "<BT" tag when enabled, validated and handed
// to the send function:
//
//   BTMsendBL   "BL" cat 14  argument: sub-command and parameters  -> "/to_fwk"
//   BTsendBQ    "BQ" cat 14  one GATT stream record                -> "/to_fwk"
//   BTMsendBM   "BM" cat 14  {progress status}, DST "/to_wif"      via "/to_qvnet"
//   BTMsendPD   "PD" cat 2   {wireless on, pairing type}           -> "/to_qvnet"
//   BTMsendPX   "PX" cat 2   empty                                 -> "/to_qvnet"
//   BTsendCI    "CI" cat 14  {key, u32 LE length, value}           -> "/to_qvnet"
//   BTsendYY    "YY" cat 4   5-byte remote-API header, DST "/to_camera" via "/to_qvnet"
//   BTsend_TLV_to_qvNet  "PN"/"PB" cat 14 with TLV_CONTEXT        -> "/to_qvnet"
//
// A message that cannot be built or validated is logged (ASSERT line) and
// lost; one whose mailbox is missing, or stays full while the send waits
// for room, ends the daemon with status -1 after the ASSERT line. Main
// thread only.
#pragma once

#include <cstdint>

#include "qvMailboxes.h"

// Direction tags of the hex dumps: received ">BT", sent "<BT".
constexpr int BTM_TAG_RX = 23;
constexpr int BTM_TAG_TX = 24;

// Largest CSI value BTsendCI takes (16-byte buffer less the 5-byte head).
constexpr int BTM_CSI_VALUE_MAX = 11;

// How a message leaves: (mailbox, bytes, length) -> 0 when the mailbox took
// it, QVMBOX_NO_MAILBOX when it is missing, -1 when it stayed full. The
// default is qvMbox_deliver with QVMBOX_PEER_WAIT_MS; tests put a recorder
// here. Returns the previous function; null restores the default.
using BtmSendFn = int (*)(const char* mbox, const uint8_t* msg, int len);
BtmSendFn btm_set_send(BtmSendFn fn);
// Dumps (tag "<BT"), then hands the message to the send function; returns
// 0, or ends the process. `openExpr` is the ASSERT text logged when the
// mailbox is missing.
int btm_send(const char* mbox, const uint8_t* msg, int len, const char* openExpr);

// All return 0 when the message was handed over, -1 otherwise.
int BTMsendBL(const uint8_t* arg, int len);
int BTsendBQ(const uint8_t* record, int len);
int BTMsendBM(uint8_t status);
int BTMsendPD(const uint8_t* arg, int len);
int BTMsendPX(const uint8_t* arg, int len);
// More than BTM_CSI_VALUE_MAX value bytes is a programming error (exit 2).
int BTsendCI(uint8_t key, int len, const uint8_t* value);
int BTsendYY(const uint8_t header[5]);
int BTsend_TLV_to_qvNet(const char* code, const uint8_t* payload, int payloadLen, const uint8_t* ctx,
                        int ctxLen);
