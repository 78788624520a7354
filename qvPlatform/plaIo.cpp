#include "plaIo.h"

#include <cstring>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

int mailboxSend(const char* mbox, const uint8_t* msg, int len) {
  qvMboxAttr tx;
  if (qvMbox_txopen(mbox, &tx) != 0) {
    return -1;
  }
  int rc = qvMbox_send(msg, len, &tx);
  qvMbox_close(&tx);
  return rc;
}

PlaSendFn g_send = mailboxSend;

}  // namespace

int pla_send(const char* mbox, const uint8_t* msg, int len) {
  return g_send(mbox, msg, len);
}

void pla_set_send(PlaSendFn fn) {
  g_send = fn != nullptr ? fn : mailboxSend;
}

int pla_send_request(const char* cmd, const void* arg, int arglen, int category) {
  uint8_t msg[QVMSG_MAX];
  sntlv_msg_init(msg, QVMSG_MAX, category);
  bool ok =
      sntlv_add_bin(msg, QVMSG_MAX, TLV_CMD, 2, cmd) > 0 &&
      sntlv_add_bin(msg, QVMSG_MAX, TLV_CMDARG, arglen, arg) > 0 &&
      sntlv_add_bin(msg, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoPLA)), QVMBOXtoPLA) > 0 &&
      sntlv_add_bin(msg, QVMSG_MAX, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoQVNET)), QVMBOXtoQVNET) >
          0 &&
      sntlv_add_bin(msg, QVMSG_MAX, TLV_EE, 0, nullptr) > 0;
  if (!ok || tlv_validate(msg) != 0) {
    QV_DMSG(16, "%s: %.2s does not fit a message\n", "pla_send_request", cmd);
    return -1;
  }
  int len = sntlv_msg_len(msg, QVMSG_MAX);
  if (qvDebugDumpOn(PLA_DUMP_OUT)) {
    hexprint_masked(s_dmsgstr[PLA_DUMP_OUT], 0, msg, len);
  }
  if (pla_send(QVMBOXtoQVNET, msg, len) != 0) {
    QV_DMSG(16, "%s: %.2s not sent to %s\n", "pla_send_request", cmd, QVMBOXtoQVNET);
    return -1;
  }
  return 0;
}
