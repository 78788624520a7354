// Dispatch of one received message through a two-letter command table and
// the reply rule: the message is turned into its reply in place (category
// plus one, TLV_SRC and TLV_DST re-typed into each other, the handler's
// elements appended, then the end element) and sent to "/to_qvnet", which
// routes it to the old sender.
//
// Handlers get (message, length without its end element, capacity, row)
// and return the bytes they appended, or a negative number for no reply.
// The capacity they get keeps room for the end element.
#pragma once

#include <cstdint>

#include "qvTLcmds.h"

// Results of plt_process_qvmsg.
enum PlaDispatchResult : int {
  PLA_REPLIED = 0,   // the reply went to "/to_qvnet"
  PLA_NO_REPLY = 1,  // the handler sends none
  PLA_DROPPED = -1,  // malformed message: logged and dropped
};

// msg holds `len` received bytes in a buffer of `cap` bytes (at least
// QVMSG_MAX). The message is checked before anything reads it.
int plt_process_qvmsg(uint8_t* msg, int len, int cap, const qvTLcmdTable& table);

// Default row of both tables: logs the unexpected command with a dump and
// answers TLV_RSPARG {1}.
int PLcmdDefault(uint8_t* msg, int len, int cap, int row);
// Acknowledges with TLV_RSPARG {0}.
int PLack(uint8_t* msg, int len, int cap, int row);
// Answers nothing.
int PLdrop(uint8_t* msg, int len, int cap, int row);
