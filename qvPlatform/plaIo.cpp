#include "plaIo.h"

#include <cstring>

#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTlv.h"

namespace {

// A full inbox is given time for its reader to take a message: ending the
// daemon (which nothing restarts) over a burst would lose every later one.
int mailboxSend(const char* mbox, const uint8_t* msg, int len) {
  return qvMbox_deliver(mbox, msg, len, QVMBOX_PEER_WAIT_MS);
}

PlaSendFn g_send = mailboxSend;

}  // namespace

int pla_send(const char* mbox, const uint8_t* msg, int len) {
  // Every message goes to the network manager, whose inbox is there before
  // this daemon starts: one that is missing, or stays full, means the router
  // has ended or stopped reading, and going on would lose this message and
  // every later one in silence (the start's "CR", sent once, among them).
  const int rc = g_send(mbox, msg, len);
  if (rc == QVMBOX_NO_MAILBOX) {
    qvAssertFail(__FILE__, __func__, __LINE__, "qvMbox_txopen(QVMBOXtoQVNET, &txqToQVnet) == 0");
  }
  if (rc != 0) {
    qvAssertFail(__FILE__, __func__, __LINE__, "qvMbox_send(obuf, len, &txqToQVnet) == 0");
  }
  return 0;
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
  return pla_send(QVMBOXtoQVNET, msg, len);
}
