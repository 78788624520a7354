/*
 * Takes one message from check to answer, all in the same buffer. plt_process_qvmsg validates it,
 * strips its end element, finds the command's row and lets a handler append reply elements. A
 * negative handler result means no reply; otherwise the message is closed, readdressed and sent. A
 * handler therefore finds the request still in front of its answer and must keep to the capacity
 * it is given.
 */
#include "plaDispatch.h"

#include <cstdio>
#include <cstring>

#include "plaIo.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

constexpr int kDumpTextMax = 1000;

// PLack answers with status 0, PLcmdDefault with 1. The result of sntlv_add_bin is handed on as
// the handler's own, so a negative one suppresses the reply.
int rsparg(uint8_t* msg, int cap, uint8_t status) {
  return sntlv_add_bin(msg, cap, TLV_RSPARG, 1, &status);
}

}  // namespace

int PLcmdDefault(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  QV_DMSG(16, "%s: UNEXPECTED COMMAND RECEIVED.\n", "PLcmdDefault");
  if (qvDebugOn(16)) {
    char dump[kDumpTextMax + 1];
    // No row reads the argument of an unexpected command: it is masked
    // whole, as any message that may carry a phone's password.
    uint8_t copy[QVMSG_MAX];
    const int n = sntlv_msg_len(msg, cap) < QVMSG_MAX ? sntlv_msg_len(msg, cap) : QVMSG_MAX;
    std::memcpy(copy, msg, static_cast<size_t>(n));
    tlv_mask_unread(copy, n);
    snhexdump0(dump, sizeof dump, copy, n, "ERROR ");
    qvDebugPos("PLcmdDefault", __LINE__, "%s\n", dump);
  }
  return rsparg(msg, cap, 1);
}

int PLack(uint8_t* msg, int /*len*/, int cap, int /*row*/) {
  return rsparg(msg, cap, 0);
}

int PLdrop(uint8_t* /*msg*/, int /*len*/, int /*cap*/, int /*row*/) {
  return MSG_DROP;
}

int plt_process_qvmsg(uint8_t* msg, int len, int cap, const qvTLcmdTable& table) {
  if (cap < QVMSG_MAX || len > cap || sntlv_validate(msg, len) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(ibuf)");
    return PLA_DROPPED;
  }
  if (qvDebugDumpOn(PLA_DUMP_IN)) {
    hexprint_masked(s_dmsgstr[PLA_DUMP_IN], 0, msg, sntlv_msg_len(msg, cap));
  }
  enum { kCmd, kSrc, kDst, kArg, kSlots };
  static constexpr qvTlvPolicy kPolicy[kSlots] = {{TLV_CMD, 0, TLV_VALUE_MAX},
                                                  {TLV_SRC, 0, TLV_NAME_MAX},
                                                  {TLV_DST, 0, TLV_NAME_MAX},
                                                  {TLV_CMDARG, 0, TLV_VALUE_MAX}};
  const qvTlvRead in(msg, kPolicy);
  // The argument is not required here: its absence is dealt with below like an illegal length.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd) | sntlv_row(kSrc) | sntlv_row(kDst)) || table.count <= 0) {
    return PLA_DROPPED;
  }
  // A valid message ends with its end element: take it off, the reply gets
  // a new one behind the handler's elements.
  int body = sntlv_msg_len(msg, cap) - TLV_ELEM_HDR;
  // The length is stored high byte first: a body of 300 bytes becomes 1 and 44.
  msg[0] = static_cast<uint8_t>(body >> 8);
  msg[1] = static_cast<uint8_t>(body);

  char cmd[3] = {0, 0, 0};
  std::memcpy(cmd, in[kCmd].value, static_cast<size_t>(in[kCmd].len < 2 ? in[kCmd].len : 2));
  int row = qvTLcmd_index(table, cmd);
  const bool hasArg = in[kArg].value != nullptr;
  int arglen = hasArg ? in[kArg].len : 0;
  const qvTLcmd& entry = table.rows[row];
  // Holds back room for the end element that closes the reply.
  int handlerCap = cap - TLV_ELEM_HDR;
  int added;
  // A missing argument takes the else branch whatever the row's limits are, and is logged with
  // length 0. The last row's handler then runs in place of the command's own, so the order of a
  // table's rows matters: its fallback has to stay last.
  if (hasArg && qvTLcmd_arg_ok(entry, arglen)) {
    added = entry.handler(msg, body, handlerCap, row);
  } else {
    std::fprintf(stderr, "ERROR - Illegal parm length %s:(%u<=%d<=%u)\n", qvLogEscape(cmd).c_str(), entry.min,
                 arglen, entry.max);
    const int last = table.count - 1;
    added = table.rows[last].handler(msg, body, handlerCap, last);
  }
  if (added < 0) {
    return PLA_NO_REPLY;
  }

  // The answer goes back: the addresses checked above trade places.
  const int total = qvmsg_reply_open(msg, cap);
  if (total < 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(obuf)");
    return PLA_DROPPED;
  }
  if (qvDebugDumpOn(PLA_DUMP_OUT)) {
    hexprint_masked(s_dmsgstr[PLA_DUMP_OUT], 0, msg, total);
  }
  pla_send(QVMBOXtoQVNET, msg, total);
  return PLA_REPLIED;
}
