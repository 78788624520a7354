// The camera relay: camera commands of the other daemons on their way to the
// real-time side ("/to_camera") and its answers on their way back.
//
// Request, category 4 (CAT_CGI_CAM_CMD), into "/to_qvnet":
//   TLV_CMD "YY" or "sy", TLV_CMDARG, TLV_SRC (the requester's reply
//   mailbox), TLV_DST "/to_camera". For "YY" the argument is a remote-API
//   request: {u8 0, u8 group, u8 action, u16 big-endian payload length,
//   payload}.
// Forwarded: "sy" unchanged; "YY" with TLV_ANALYTICS_SOURCE (one byte, the
//   kind of client that issued the last command) behind TLV_DST.
// Refused while a suspend is requested (status bit 33): the requester gets
//   category 5 with TLV_RSPARG {2} (QVN_NACK_OFF) at once. A "YY" without a
//   whole remote-API header, or too long to take the analytics element, is
//   refused with TLV_RSPARG {1} and never reaches the camera.
// Answer, category 5 (category 9 for "se"), from the camera back into
//   "/to_qvnet": the request turned around, TLV_RSPARG behind it; forwarded
//   to its TLV_DST, the requester. The answer to "get status" (group 8,
//   action 11) gets byte 332 of the status blob, the access point state,
//   from status bit 58 on the way.
//
// Handlers have the router's signature (netRouter.h). Main thread only.
#pragma once

#include <cstdint>

int CAfwdYY(uint8_t* msg, int len, int cap, int row);  // "YY", category 4
int CAfwdSY(uint8_t* msg, int len, int cap, int row);  // "sy", category 4
int CArspYY(uint8_t* msg, int len, int cap, int row);  // "YY", category 5
int CArspSY(uint8_t* msg, int len, int cap, int row);  // "sy", category 5
int CArspSE(uint8_t* msg, int len, int cap, int row);  // "se", category 9

// The refusal while a suspend is requested.
constexpr uint8_t QVN_NACK_OFF = 2;

// The analytics source: the low byte of CSI_ANALYTICS_SOURCE, given by the
// reaction to its change notices; 0 at start. Sources 10, 12 and 13 are
// Bluetooth clients.
void cam_set_analytics_source(uint8_t source);
uint8_t cam_analytics_source();

// The hex text of the last request or answer the relay traced, for the logs.
const char* cam_trace_text();
int cam_trace_len();
