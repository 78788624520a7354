// The router of "/to_qvnet": every arriving message is validated, filtered
// while the camera is suspended, classified by its category and handed to
// one handler chosen by its two-letter command from that category's command
// table. The handler's result decides what happens to the message:
//   MSG_FORWARD  sent unchanged (or as the handler left it) to its TLV_DST
//   MSG_DROP     nothing is sent
//   other        turned in place into the reply (category + 1, TLV_SRC and
//                TLV_DST re-typed into each other, end marker appended) and
//                sent to the old source
// A handler runs on the message without its end marker: it gets the length
// without it and may append elements (usually TLV_RSPARG), change the
// category and re-address the message. Outside bytes never end the daemon:
// whatever is malformed is logged and dropped. Everything leaves through
// net_send (netIo.h).
#pragma once

#include <cstdint>

#include "qvTLcmds.h"

constexpr int CATEGORY_ROWS = CAT_COUNT;
// Categories from here on name links the router does not serve.
constexpr int CATEGORY_FIRST_UNSERVED = CAT_QVCTRL_CMD;

// One row of the category table, indexed by byte 3 of a message.
struct CategoryRow {
  const char* name;
  int rx_tag;  // direction tag of the arrival dump
  int tx_tag;  // direction tag of the dump of what is sent on
  const qvTLcmdTable* table;
  int counter;  // TrafficKind counted for each arrival
};

// What the router did, for tests and the traffic line.
struct RouterStats {
  uint32_t received;
  uint32_t invalid;
  uint32_t suspended;   // dropped while suspended
  uint32_t unserved;    // categories without a table
  uint32_t no_address;  // no TLV_CMD, TLV_SRC or TLV_DST where one is needed
  uint32_t forwarded;
  uint32_t responded;
  uint32_t dropped;      // by a handler's MSG_DROP
  uint32_t send_failed;  // destination missing or full, reply too long
  uint32_t loops;        // forwards back into the daemon's own inbox refused
};
RouterStats& router_stats();

// The arrival steps against a category table of CATEGORY_ROWS rows:
// `len` bytes received in a buffer of `cap` bytes (1500 in the daemon).
void route_message(const CategoryRow* categories, uint8_t* msg, int len, int cap);
// Dump, lookup, parameter check, handler and the action on its result.
// Returns the handler's result (MSG_DROP when the message was dropped
// before any handler ran).
int process_cmd_rsp(uint8_t* msg, int len, int cap, int rx_tag, int tx_tag, const qvTLcmdTable& table);
// The parameter-length check and the handler call for a row found by the
// lookup: the row's handler when the message has a TLV_CMDARG within the
// row's limits, else the "Illegal parm length" line on standard error and
// the table's default handler (with the same row index).
int _snCmdIndex(uint8_t* msg, int len, int cap, int row, const qvTLcmdTable& table);

// Handlers of no command of their own.
int stubForward(uint8_t* msg, int len, int cap, int row);
int stubDrop(uint8_t* msg, int len, int cap, int row);

// Defaults of the command tables: a command is refused (TLV_RSPARG 1, sent
// back to its source), a reply is dropped; both with the "Unexpected" lines.
int KQtlcFail(uint8_t* msg, int len, int cap, int row);
int KHtlcFail(uint8_t* msg, int len, int cap, int row);
int KUtlcFail(uint8_t* msg, int len, int cap, int row);
int KQtlcFailRsp(uint8_t* msg, int len, int cap, int row);
int INtlcFail(uint8_t* msg, int len, int cap, int row);
// Default of the reply tables of the internal links: logs and drops.
int INdropDefault(uint8_t* msg, int len, int cap, int row);
// True for the defaults above, the "Unexpected" ones: what they take, no
// row reads.
bool net_refusing_default(qvTLhandler handler);

// Re-addressing handlers: new category and destination, then forward.
int KQfwdAL(uint8_t* msg, int len, int cap, int row);  // "al" -> "/to_ath", category 12
int RTfwdBL(uint8_t* msg, int len, int cap, int row);  // "BL" -> "/to_ble", category 10
int KHfwdBL(uint8_t* msg, int len, int cap, int row);  // "BL" -> "/to_ble", category unchanged
int INfwdEX(uint8_t* msg, int len, int cap, int row);  // "EX" -> "/to_example"
// Sets the category (unless negative), replaces TLV_DST by `dst`; returns
// MSG_FORWARD.
int net_readdress(uint8_t* msg, int cap, int category, const char* dst);
