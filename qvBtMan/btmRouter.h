// The router of every message that reaches "/to_ble". A command (even
// category) is looked up in btm_cmd_table, a reply (odd) in btm_rsp_table;
// the row's handler returns a route and send_cmd_rsp carries it out:
//
//   MSG_FORWARD -2, MSG_DROP -1, MSG_RESPOND 0   nothing is sent
//   MSG_TO_QVN 1      unchanged to "/to_qvnet"
//   MSG_TO_FWK 2      unchanged to "/to_fwk"
//   MSG_RSP_TO_FWK 3  as its reply (category + 1, TLV_SRC and TLV_DST
//                     re-typed into each other in place) to "/to_fwk"
//   MSG_RSP_TO_QVN 4  as its reply to "/to_qvnet"
//
// Codes neither table names go by their TLV_SRC: from "/to_ble" (the
// Bluetooth daemon) to the network manager, from anyone else to the
// Bluetooth daemon. Handlers see the message without its end marker and may
// append elements (a reply's TLV_RSPARG) before they return.
//
// Outside bytes: btm_route_message validates the received bytes first; a
// message that is malformed or lacks TLV_CMD or TLV_SRC (or TLV_DST for a
// reply route) is logged and dropped. Main thread only.
#pragma once

#include <cstdint>

#include "qvTLcmds.h"
#include "qvTlv.h"

constexpr int MSG_TO_QVN = 1;
constexpr int MSG_TO_FWK = 2;
constexpr int MSG_RSP_TO_FWK = 3;
constexpr int MSG_RSP_TO_QVN = 4;

extern const qvTLcmdTable btm_cmd_table;
extern const qvTLcmdTable btm_rsp_table;

// "MSG_FORWARD" ... "MSG_RSP_TO_QVN", else "Unknown Dest".
const char* btm_route_name(int route);

// Validates `len` received bytes in a buffer of `size` (at least QVMSG_MAX)
// bytes and routes the message by its category's parity. Returns the route
// carried out, or MSG_DROP for a malformed message.
int btm_route_message(uint8_t* msg, int len, int size);
// Routes a valid message with the given table; returns the handler's route.
int process_cmd_rsp(uint8_t* msg, int len, int size, const qvTLcmdTable& table);
// Carries out `result` for a message whose end marker was removed. `dbg` is
// the hex-dump tag. Returns 0 when something was sent, -1 otherwise.
int send_cmd_rsp(int result, int dbg, uint8_t* msg, int len, int size);

// True when a mailbox name (TLV_SRC or TLV_DST) starts with "/to_ble": the
// message comes from, or is meant for, this daemon.
bool btm_is_own_mailbox(const qvTlvSlot& name);

// The default row of both tables.
int BTfwdBtMan(uint8_t* msg, int len, int size, int row);

// Messages dropped as malformed since start.
unsigned btm_dropped_count();
