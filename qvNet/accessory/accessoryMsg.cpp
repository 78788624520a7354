/*
 * Helpers that read the sender's name, append a reply to the request's own buffer, or close a
 * message and send it to a named mailbox. Their return values are meant to be handed on by a
 * handler as its own result.
 */
#include "accessoryMsg.h"

#include <cstdlib>
#include <cstring>

#include "csiRedact.h"
#include "netIo.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

const char* AccSource::peer() const {
  // A name of three characters or fewer is returned whole, so the pointer never passes the
  // terminator.
  return std::strlen(name) > 3 ? name + 3 : name;
}

void acc_source(const uint8_t* msg, AccSource* out) {
  net_elem_text(msg, TLV_SRC, out->name, sizeof out->name);
}

void acc_source(const qvTlvSlot& src, AccSource* out) {
  sntlv_slot_text(src, out->name, sizeof out->name);
}

int acc_reply(uint8_t* msg, int cap, const void* data, int n) {
  int added = sntlv_add_bin(msg, cap, TLV_RSPARG, n, data);
  if (added == 0) {
    char cmd[32];
    net_elem_text(msg, TLV_CMD, cmd, sizeof cmd);
    QV_DMSG(16, "'%s': a reply of %d bytes does not fit the message: dropped\n", qvLogEscape(cmd).c_str(), n);
    return MSG_DROP;
  }
  return added;
}

int acc_reply_byte(uint8_t* msg, int cap, uint8_t status) {
  return acc_reply(msg, cap, &status, 1);
}

int acc_send_on(uint8_t* msg, int cap, const char* mbox, const char* validateExpr, const char* openExpr) {
  int added = sntlv_add_dat(msg, cap, TLV_EE, 0, 0);
  // Measured after the append, so the length sent includes the end marker.
  int len = sntlv_msg_len(msg, cap);
  if (added == 0 || tlv_validate(msg) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, validateExpr);
    return MSG_DROP;
  }
  if (qvDebugDumpOn(ACC_TAG_SENT)) {
    csi_hexprint(s_dmsgstr[ACC_TAG_SENT], 0, msg, len);
  }
  int rc = net_send(mbox, msg, len);
  if (rc == NET_NO_MAILBOX) {
    qvAssertLog(__FILE__, __func__, __LINE__, openExpr);
  } else if (rc != NET_SENT) {
    QV_DMSG(16, "%s refused the message: dropped\n", mbox);
  }
  return MSG_DROP;
}

uint8_t acc_hex_byte(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  // Parsing stops at the first character that is no hex digit: "1a2" gives 0xa2, "7z" gives 7.
  return static_cast<uint8_t>(std::strtoul(text, nullptr, 16) & 0xff);
}
