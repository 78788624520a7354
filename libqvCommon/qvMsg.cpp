#include "qvMsg.h"

#include <cstring>

#include "qvByteOrder.h"
#include "qvLog.h"

namespace {

int capacityOf(const qvmsg_iobuf* io) {
  return io->size < sizeof io->buf ? static_cast<int>(io->size) : static_cast<int>(sizeof io->buf);
}

// Appends the addresses and the end marker, dumps the message when its tag
// asks for it, and checks that nothing was refused for want of room.
bool complete(qvmsg_iobuf* io, const char* from, const char* to, int tag) {
  int cap = capacityOf(io);
  const char* src = from ? from : "";
  const char* dst = to ? to : "";
  int srcLen = sntlv_add_bin(io->buf, cap, TLV_SRC, static_cast<int>(std::strlen(src)), src);
  int dstLen = sntlv_add_bin(io->buf, cap, TLV_DST, static_cast<int>(std::strlen(dst)), dst);
  int endLen = sntlv_add_dat(io->buf, cap, TLV_EE, 0, 0);
  io->len += static_cast<uint32_t>(srcLen + dstLen + endLen);
  if (qvDebugDumpOn(tag)) {
    hexprint(s_dmsgstr[tag], 0, io->buf, static_cast<int>(io->len));
  }
  // A refused address would leave a message that validates but cannot be
  // answered; it fails like a refused end marker.
  if (srcLen == 0 || dstLen == 0 || endLen == 0 || tlv_validate(io->buf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(iobuf->buf)");
    return false;
  }
  return true;
}

// Results of sendTo besides 0.
constexpr int SEND_NO_MAILBOX = -1;  // the mailbox could not be opened
constexpr int SEND_REFUSED = -2;     // the mailbox refused the message (full)

int sendTo(const qvmsg_iobuf* io, const char* mbox) {
  qvMboxAttr txq;
  if (qvMbox_txopen(mbox, &txq) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_txopen(via, &txq) == 0");
    return SEND_NO_MAILBOX;
  }
  int rc = qvMbox_send(io->buf, static_cast<int>(io->len), &txq);
  qvMbox_close(&txq);
  return rc == 0 ? 0 : SEND_REFUSED;
}

}  // namespace

int qvmsg_build(qvmsg_iobuf* io, const char* command, const void* arg, int arglen, int category) {
  int cap = capacityOf(io);
  char cmd[2] = {0, 0};
  if (command != nullptr) {
    std::memcpy(cmd, command, strnlen(command, 2));
  }
  io->len = static_cast<uint32_t>(sntlv_msg_init(io->buf, cap, category));
  io->len += sntlv_add_bin(io->buf, cap, TLV_CMD, 2, cmd);
  io->len += sntlv_add_bin(io->buf, cap, TLV_CMDARG, arg ? arglen : 0, arg);
  return static_cast<int>(io->len);
}

int qvmsg_send(qvmsg_iobuf* io, const char* from, const char* to, const char* via, int tag) {
  if (!complete(io, from, to, tag)) {
    return -1;
  }
  return sendTo(io, via ? via : to) == 0 ? 0 : -1;
}

int qvmsg_send_timedreceive(qvmsg_iobuf* io, const char* from, const char* to, const char* via, int tag) {
  if (!complete(io, from, to, tag)) {
    io->len = 0;
    return -2;
  }
  qvMbox_unlink(from);
  qvMboxAttr rxq;
  if (qvMbox_rxopen(from, QVMSG_MAX_COUNT_SM, &rxq) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_rxopen(from, QVMSG_MAX_COUNT_SM, &rxq) == 0");
    io->len = 0;
    return -2;
  }
  int len = -2;
  // A full destination drops the request (the mailbox logs it); no reply
  // can come then, and the wait ends as any unanswered request does: -1
  // once the time limit has passed.
  if (sendTo(io, via ? via : to) != SEND_NO_MAILBOX) {
    len = snqvMbox_timedreceive(io->buf, capacityOf(io), &rxq);
    if (len >= 0 && sntlv_validate(io->buf, len) != 0) {
      qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(iobuf->buf)");
      len = -2;
    }
  }
  qvMbox_close(&rxq);
  qvMbox_unlink(from);
  io->len = len >= 0 ? static_cast<uint32_t>(len) : 0;
  return len;
}

void qvmsg_response(const qvmsg_iobuf* io, const uint8_t** value, uint16_t* length) {
  if (io == nullptr || io->len > static_cast<uint32_t>(capacityOf(io)) ||
      sntlv_msg_len(io->buf, capacityOf(io)) > static_cast<int>(io->len)) {
    return;
  }
  const uint8_t* elem = tlv_find(io->buf, TLV_RSPARG);
  if (elem == nullptr) {
    return;
  }
  if (value) {
    *value = tlv_elem_value(elem);
  }
  if (length) {
    *length = static_cast<uint16_t>(tlv_elem_len(elem));
  }
}

int qvmsg_reply_inplace(uint8_t* buf, int capacity, const void* rsp, int rsplen) {
  const int total = sntlv_msg_len(buf, capacity);
  if (total > capacity || tlv_validate(buf) != 0) {
    return -1;
  }
  // A valid message ends with its end marker: without it, it is the open form.
  qv_store_be16(buf, total - TLV_ELEM_HDR);
  const int length = qvmsg_reply_open(buf, capacity, rsp, rsplen);
  if (length < 0) {
    qv_store_be16(buf, total);  // nothing past the open form was written
    return -1;
  }
  return length;
}

int qvmsg_reply_open(uint8_t* buf, int capacity, const void* rsp, int rsplen) {
  uint8_t* src = tlv_find(buf, TLV_SRC);
  if (src == nullptr) {
    return QVMSG_REPLY_NO_SRC;
  }
  uint8_t* dst = tlv_find(buf, TLV_DST);
  if (dst == nullptr) {
    return QVMSG_REPLY_NO_DST;
  }
  // No mailbox takes a message longer than QVMSG_MAX.
  const int room = capacity < QVMSG_MAX ? capacity : QVMSG_MAX;
  const int total = sntlv_msg_len(buf, room);
  const int answer = rsplen >= 0 ? TLV_ELEM_HDR + rsplen : 0;
  if (total < TLV_HDR_LEN || total + answer + TLV_ELEM_HDR > room) {
    return QVMSG_REPLY_NO_ROOM;
  }
  if (rsplen >= 0) {
    sntlv_add_bin(buf, room, TLV_RSPARG, rsplen, rsp);
  }
  sntlv_add_dat(buf, room, TLV_EE, 0, 0);
  if (tlv_validate(buf) != 0) {
    qv_store_be16(buf, total);
    return QVMSG_REPLY_INVALID;
  }
  buf[3] = static_cast<uint8_t>(buf[3] + 1);
  src[3] = TLV_DST;
  dst[3] = TLV_SRC;
  return sntlv_msg_len(buf, room);
}
