/*
 * Sends a subscription request as a "CR" command and sorts incoming messages by their category
 * byte. Only a "CN" notice hands an argument back to the caller, as a pointer into buf, so it is
 * valid no longer than buf is. The reply to "CR" ends in a log line, and other categories are left
 * to the caller. Messages must be validated beforehand, because sntlv_fill relies on the header's
 * total length.
 */
#include "qvCsiSub.h"

#include <cstring>

#include "qvLog.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

enum { kCmd, kArg, kRsp, kSlots };
// An empty command or argument still fills its slot, whereas a reply status needs at least one
// byte, which is what allows value[0] to be read below.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 0, TLV_VALUE_MAX},
    {TLV_CMDARG, 0, TLV_VALUE_MAX},
    {TLV_RSPARG, 1, TLV_VALUE_MAX},
};

}  // namespace

int qvcsi_send_subscription(const char* from, const char* to, uint8_t operation, uint8_t key) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  io.len = 0;
  const uint8_t arg[2] = {operation, key};
  qvmsg_build(&io, "CR", arg, sizeof arg, CAT_PLT_CMD);
  return qvmsg_send(&io, from, to, to, 0) == 0 ? 0 : -1;
}

qvCsiInbound qvcsi_read(const uint8_t* buf, const uint8_t** arg, int* arglen) {
  const int category = buf[3];
  if (category != CAT_QVNET_CMD && category != CAT_PLT_RSP) {
    return QVCSI_OTHER;
  }
  qvTlvSlot slots[kSlots];
  sntlv_fill(buf, kPolicy, kSlots, slots);
  // The first two characters of the command, for the log lines too.
  char command[3] = {};
  if (slots[kCmd].value != nullptr) {
    // Copying at most two bytes keeps the last zero as terminator.
    std::memcpy(command, slots[kCmd].value, slots[kCmd].len < 2 ? static_cast<size_t>(slots[kCmd].len) : 2);
  }
  if (category == CAT_QVNET_CMD) {
    QV_KLOG(UTIL_LOG_INFO, "Processing CAT_QVNET_CMD state event from CSI");
    if (std::strcmp(command, "CN") != 0) {
      QV_KLOG(UTIL_LOG_ERROR, "Unexpected Response type on CSI notification [%s]", command);
      return QVCSI_DONE;
    }
    if (slots[kArg].value == nullptr) {
      QV_KLOG(UTIL_LOG_ERROR, "Failed to find TLV_CMDARG in message from qvNet");
      return QVCSI_DONE;
    }
    *arg = slots[kArg].value;
    *arglen = slots[kArg].len;
    return QVCSI_NOTICE;
  }
  if (std::strcmp(command, "CR") != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Unexpected Response type on CSI subscribe response [%s]", command);
  } else if (slots[kRsp].value == nullptr) {
    QV_KLOG(UTIL_LOG_ERROR, "Failed to find TLV_CMDARG in message from qvNet");
  } else if (slots[kRsp].value[0] == 0) {
    QV_KLOG(UTIL_LOG_DEBUG, "Got success response to CSI subscribe/unsubscribe");
  } else {
    QV_KLOG(UTIL_LOG_ERROR, "CSI Subscribe/unsubscribe failed");
  }
  return QVCSI_DONE;
}
