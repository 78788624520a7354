/*
 * Builds a command element by element in a stack buffer, validates it and passes it to net_send;
 * for received messages it reads the source and appends an answer. The first addition that fails
 * stops the building, and nothing is sent.
 */
#include "powerMsg.h"

#include <cstring>

#include "csiRedact.h"
#include "netIo.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

constexpr int kTagSent = 14;

bool addAll(uint8_t* buf, int cap, const PowerElem* elems, int n) {
  for (int i = 0; i < n; ++i) {
    if (elems[i].len < 0 || sntlv_add_bin(buf, cap, elems[i].type, elems[i].len, elems[i].value) == 0) {
      return false;
    }
  }
  return true;
}

bool addName(uint8_t* buf, int cap, int type, const char* name) {
  // The terminating zero is not sent, and an empty name counts as a failure.
  int n = static_cast<int>(std::strlen(name));
  return n > 0 && sntlv_add_bin(buf, cap, type, n, name) != 0;
}

}  // namespace

int power_send(const char* code, const void* arg, int arglen, int category, const char* to,
               const char* open_expr, const PowerElem* before, int nbefore, const PowerElem* after,
               int nafter) {
  uint8_t obuf[QVMSG_MAX];
  const int cap = sizeof obuf;
  sntlv_msg_init(obuf, cap, category);
  // The order of the && terms is the order of the elements in the message. The null test of `to`
  // must stand before addName, which takes its length.
  bool ok = sntlv_add_bin(obuf, cap, TLV_CMD, 2, code) != 0 && arglen >= 0 &&
            sntlv_add_bin(obuf, cap, TLV_CMDARG, arglen, arg) != 0 && addAll(obuf, cap, before, nbefore) &&
            addName(obuf, cap, TLV_SRC, QVMBOXtoQVNET) && to != nullptr && addName(obuf, cap, TLV_DST, to) &&
            addAll(obuf, cap, after, nafter) && sntlv_add_dat(obuf, cap, TLV_EE, 0, 0) != 0;
  if (!ok || tlv_validate(obuf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(obuf)");
    return NET_REFUSED;
  }
  const int len = sntlv_msg_len(obuf, cap);
  if (qvDebugDumpOn(kTagSent)) {
    csi_hexprint(s_dmsgstr[kTagSent], 0, obuf, len);
  }
  int rc = net_send(to, obuf, len);
  // Other failures of net_send go back to the caller without an ASSERT line here.
  if (rc == NET_NO_MAILBOX) {
    qvAssertLog(__FILE__, __func__, __LINE__, open_expr);
  }
  return rc;
}

bool power_source(const uint8_t* msg, char* out, int cap) {
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  // "" when the source is missing.
  sntlv_slot_text(in[0], out, cap);
  return SNTLV_REQUIRE(in.slot, sntlv_row(0));
}

const char* power_peer(const char* mbox) {
  // "/to_qvnet" becomes "_qvnet"; a name of three characters or fewer is returned whole.
  return std::strlen(mbox) > 3 ? mbox + 3 : mbox;
}

bool power_reply(uint8_t* msg, int cap, const void* data, int len) {
  int used = sntlv_msg_len(msg, cap);
  // The second TLV_ELEM_HDR keeps room for the end marker, which this function does not add
  // itself.
  if (used < TLV_HDR_LEN || len < 0 || used + TLV_ELEM_HDR + len + TLV_ELEM_HDR > cap) {
    return false;
  }
  return sntlv_add_bin(msg, cap, TLV_RSPARG, len, data) != 0;
}
