// Handlers of the CSI commands in the router's command tables. Each runs on
// a message whose end marker the router has removed: (message, length
// without the end marker, capacity, row index). It appends TLV_RSPARG and
// returns a positive count (answer the source), or returns MSG_DROP.
//
//   "CI" KQsetCI   argument csiStruct, 5 to 1500 bytes: stores the value;
//                  answer {0}, or {1} when the store refuses it (id above 132,
//                  read-only key, over-long value, argument under 5 bytes).
//                  A record whose length field differs from the argument's
//                  length - 5 is stored with the corrected length.
//   "ci" KQgetCI   argument u8 key id: answer {0} + the key's csiStruct; {0}
//                  alone for ids 133 to 254; {1} for 255 after the table dump.
//   "CR" KQsetCR   argument {u8 op, u8 key...}: op 0 unsubscribes the source
//                  mailbox, op 2 subscribes with paced delivery (one "CN" now
//                  whose TLV_CONTEXT lists the keys, the next one on each
//                  answer), other ops subscribe and send one "CN" per key.
//                  Ids above 132 are skipped. Answer {0}; {1} for a source
//                  outside the subscriber table or an argument under 2 bytes.
//   "CN" INrspCN   a subscriber's answer to a "CN": with a context of two or
//                  more keys, sends the "CN" of the next key; always dropped.
#pragma once

#include <cstdint>

int KQsetCI(uint8_t* msg, int len, int cap, int row);
int KQgetCI(uint8_t* msg, int len, int cap, int row);
int KQsetCR(uint8_t* msg, int len, int cap, int row);
int INrspCN(uint8_t* msg, int len, int cap, int row);
