// Command tables shared by the daemons that dispatch mailbox messages: the
// categories, the handler results and the lookup of a two-letter command in
// a table's key string.
#pragma once

#include <cstdint>

// Message categories (byte 3 of the header): even = command, odd = its reply.
enum qvCategory : int {
  CAT_UNDEFINED_CMD = 0,
  CAT_UNDEFINED_RSP = 1,
  CAT_CGI_KQ_CMD = 2,
  CAT_CGI_KQ_RSP = 3,
  CAT_CGI_CAM_CMD = 4,
  CAT_CGI_CAM_RSP = 5,
  CAT_UDP_KQ_CMD = 6,
  CAT_UDP_KQ_RSP = 7,
  CAT_UDP_CAM_CMD = 8,
  CAT_UDP_CAM_RSP = 9,
  CAT_RTOS_CMD = 10,
  CAT_RTOS_RSP = 11,
  CAT_WIFI_CMD = 12,
  CAT_WIFI_RSP = 13,
  CAT_BLE_CMD = 14,
  CAT_BLE_RSP = 15,
  CAT_PLT_CMD = 16,
  CAT_PLT_RSP = 17,
  CAT_QVNET_CMD = 18,
  CAT_QVNET_RSP = 19,
  CAT_QVCTRL_CMD = 20,
  CAT_QVCTRL_RSP = 21,
  CAT_QVCTRL_EVENT_CMD = 22,
  CAT_QVCTRL_EVENT_RSP = 23,
  CAT_YVO_CMD = 24,
  CAT_YVO_RSP = 25,
  CAT_BLESDK_CMD = 26,
  CAT_BLESDK_RSP = 27,
  CAT_COUNT = 28,
};
// "CAT_UNDEFINED_CMD" ... "CAT_BLESDK_RSP"; "CAT_UNKNOWN" outside the table.
const char* qvCategoryName(int category);

// Handler results.
enum qvMsgAction : int {
  MSG_FORWARD = -2,  // send the message on to its TLV_DST
  MSG_DROP = -1,     // send nothing
  MSG_RESPOND = 0,   // any other value: turn it into the reply
};

// handler(message, length without end marker, capacity, row index)
using qvTLhandler = int (*)(uint8_t* msg, int len, int capacity, int row);

// One row: handler and the accepted TLV_CMDARG lengths (max first, as the
// tables are written); flags are data of the table that no dispatcher reads.
struct qvTLcmd {
  qvTLhandler handler;
  uint32_t max;
  uint32_t min;
  uint32_t flags;
};

// Key string: two characters per row without separators, "??" last.
struct qvTLcmdTable {
  const char* keys;
  const qvTLcmd* rows;
  int count;
};

// Row of the two characters at cmd (cmd must point at two readable bytes):
// the first match at an even offset of the key string, matches at odd
// offsets skipped; no match gives the default row count - 1; -1 for an empty
// table.
int qvTLcmd_index(const char* keys, int count, const char* cmd);
inline int qvTLcmd_index(const qvTLcmdTable& table, const char* cmd) {
  return qvTLcmd_index(table.keys, table.count, cmd);
}
// True when the argument length fits the row: min <= len <= max.
inline bool qvTLcmd_arg_ok(const qvTLcmd& row, int len) {
  return len >= 0 && static_cast<uint32_t>(len) >= row.min && static_cast<uint32_t>(len) <= row.max;
}
