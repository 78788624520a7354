#include "wirelessMsg.h"

#include "netIo.h"
#include "qvLog.h"
#include "qvMsg.h"

int wl_send(const char* code, const void* arg, int arglen, int category, const char* to, const WlElem* extra,
            int extra_count) {
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  int want = TLV_HDR_LEN + 2 * TLV_ELEM_HDR + 2 + arglen;
  bool complete = qvmsg_build(&io, code, arg, arglen, category) == want;
  for (int i = 0; complete && i < extra_count; ++i) {
    int n = sntlv_add_bin(io.buf, QVMSG_MAX, extra[i].type, extra[i].len, extra[i].value);
    complete = n == TLV_ELEM_HDR + extra[i].len;
    io.len += static_cast<uint32_t>(n);
  }
  if (!complete) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(obuf)");
    return NET_REFUSED;
  }
  return net_send_request(&io, QVMBOXtoQVNET, to, WL_TAG_SENT);
}

const char* wl_from(const uint8_t* msg, char* out, int cap) {
  char name[QVMSG_MAX];
  int n = net_elem_text(msg, TLV_SRC, name, sizeof name);
  const char* tail = n > 3 ? name + 3 : "";
  int i = 0;
  for (; i < cap - 1 && tail[i] != '\0'; ++i) {
    out[i] = tail[i];
  }
  if (cap > 0) {
    out[i] = '\0';
  }
  return out;
}

bool wl_trace() {
  return qvDebugOnTopic(32, 0x1000);
}
