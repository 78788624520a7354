// The handlers every command table shares: stubs, defaults and the rows that
// re-address a message to another daemon.
#include <cstring>
#include <initializer_list>

#include "csiRedact.h"
#include "netIo.h"
#include "netRouter.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

constexpr int kCmdTextMax = 32;

// A response is dropped; a command gets a NAK. No row reads the argument,
// so no layout tells what it carries: the dump masks it whole.
int unexpected(const char* name, uint8_t* msg, int len, int cap) {
  enum { kCmd, kRsp };
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMD, 0, TLV_VALUE_MAX}, {TLV_RSPARG, 0, TLV_VALUE_MAX}};
  QV_DMSG_ERR("Unexpected");
  csi_hexprint_unread("ERROR", 0, msg, len);
  const qvTlvRead in(msg, kPolicy);
  char cmd[kCmdTextMax];
  sntlv_slot_text(in[kCmd], cmd, sizeof cmd);
  if (in[kRsp].value != nullptr) {
    QV_DMSG_AT(16, "tlcFail", "%s: ERROR-Unexpected '%s' response in catagory:%s. Dropping.\n", name,
               qvLogEscape(cmd).c_str(), qvCategoryName(msg[3]));
    return MSG_DROP;
  }
  // The command's two bytes are the sender's: a phone's legacy request
  // names any two.
  QV_DMSG_AT(16, "tlcFail", "%s: ERROR-Unexpected '%s' command in catagory:%s. Nacking.\n", name,
             qvLogEscape(cmd).c_str(), qvCategoryName(msg[3]));
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, 1);
}

}  // namespace

int stubForward(uint8_t*, int, int, int) {
  return MSG_FORWARD;
}

int stubDrop(uint8_t*, int, int, int) {
  return MSG_DROP;
}

int KQtlcFail(uint8_t* msg, int len, int cap, int) {
  return unexpected("KQtlcFail", msg, len, cap);
}

int KHtlcFail(uint8_t* msg, int len, int cap, int) {
  return unexpected("KHtlcFail", msg, len, cap);
}

int KUtlcFail(uint8_t* msg, int len, int cap, int) {
  return unexpected("KUtlcFail", msg, len, cap);
}

int KQtlcFailRsp(uint8_t* msg, int len, int cap, int) {
  return unexpected("KQtlcFailRsp", msg, len, cap);
}

int INtlcFail(uint8_t* msg, int len, int cap, int) {
  return unexpected("INtlcFail", msg, len, cap);
}

int INdropDefault(uint8_t* msg, int len, int, int) {
  QV_DMSG_ERR("Unexpected");
  csi_hexprint_unread("ERROR", 0, msg, len);
  char cmd[kCmdTextMax];
  net_elem_text(msg, TLV_CMD, cmd, sizeof cmd);
  QV_DMSG_AT(16, "INdropDefault", "%s:0x%02x(%s)\n", "INdropDefault", msg[3], qvLogEscape(cmd).c_str());
  return MSG_DROP;
}

bool net_refusing_default(qvTLhandler handler) {
  for (qvTLhandler h : {KQtlcFail, KHtlcFail, KUtlcFail, KQtlcFailRsp, INtlcFail, INdropDefault}) {
    if (handler == h) {
      return true;
    }
  }
  return false;
}

int net_readdress(uint8_t* msg, int cap, int category, const char* dst) {
  if (category >= 0) {
    msg[3] = static_cast<uint8_t>(category);
  }
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_remove(msg, cap, TLV_DST);
  }
  // A destination that no longer fits leaves the message without one; the
  // forward then drops it.
  sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(dst)), dst);
  return MSG_FORWARD;
}

int KQfwdAL(uint8_t* msg, int, int cap, int) {
  return net_readdress(msg, cap, CAT_WIFI_CMD, QVMBOXtoATH);
}

int RTfwdBL(uint8_t* msg, int, int cap, int) {
  return net_readdress(msg, cap, CAT_RTOS_CMD, QVMBOXtoBLE);
}

int KHfwdBL(uint8_t* msg, int, int cap, int) {
  return net_readdress(msg, cap, -1, QVMBOXtoBLE);
}

int INfwdEX(uint8_t* msg, int, int cap, int) {
  return net_readdress(msg, cap, -1, QVMBOXtoEXAMPLE);
}
