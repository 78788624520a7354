#include "btmMsgs.h"

#include <cstring>

#include "btmLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

// A peer whose inbox is full is given time to read: ending the daemon
// (which nothing restarts) over a burst would lose every later message.
int mailboxSend(const char* mbox, const uint8_t* msg, int len) {
  return qvMbox_deliver(mbox, msg, len, QVMBOX_PEER_WAIT_MS);
}

BtmSendFn g_send = mailboxSend;

int addText(uint8_t* buf, int type, const char* text) {
  return sntlv_add_bin(buf, QVMSG_MAX, type, static_cast<int>(std::strlen(text)), text);
}

struct Outgoing {
  const char* code;
  int category;
  const uint8_t* arg;
  int argLen;
  const uint8_t* ctx;  // TLV_CONTEXT when not null
  int ctxLen;
  const char* dst;
  const char* via;
  const char* validateExpr;
  const char* openExpr;
};

int buildAndSend(const Outgoing& o) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, sizeof buf, o.category);
  bool built = sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, o.code) != 0 &&
               sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, o.argLen, o.arg) != 0;
  if (built && o.ctx != nullptr) {
    built = sntlv_add_bin(buf, QVMSG_MAX, TLV_CONTEXT, o.ctxLen, o.ctx) != 0;
  }
  built = built && addText(buf, TLV_SRC, QVMBOXtoBLE) != 0 && addText(buf, TLV_DST, o.dst) != 0 &&
          sntlv_add_dat(buf, QVMSG_MAX, TLV_EE, 0, 0) != 0;
  // A message that does not fit 1500 bytes is lost, never cut.
  if (!built || tlv_validate(buf) != 0) {
    qvAssertLog(__FILE__, "buildAndSend", __LINE__, o.validateExpr);
    return -1;
  }
  return btm_send(o.via, buf, sntlv_msg_len(buf, QVMSG_MAX), o.openExpr);
}

constexpr const char* kOpenFwk = "qvMbox_txopen(QVMBOXtoFWK, &txqToQVnet) == 0";
constexpr const char* kOpenQvnet = "qvMbox_txopen(QVMBOXtoQVNET, &txqToQVnet) == 0";

}  // namespace

BtmSendFn btm_set_send(BtmSendFn fn) {
  BtmSendFn old = g_send;
  g_send = fn != nullptr ? fn : mailboxSend;
  return old;
}

int btm_send(const char* mbox, const uint8_t* msg, int len, const char* openExpr) {
  if (qvDebugDumpOn(BTM_TAG_TX)) {
    hexprint_masked(s_dmsgstr[BTM_TAG_TX], 0, msg, len);
  }
  // A message that cannot be delivered ends the daemon: its peers' inboxes
  // are there before it starts, so one that is missing or stays full means
  // the peer has ended or stopped reading, and going on would lose this
  // message and every one after it in silence (the BT_GET_CAP of the start,
  // sent once, among them).
  const int rc = g_send(mbox, msg, len);
  if (rc == QVMBOX_NO_MAILBOX) {
    qvAssertFail(__FILE__, "btm_send", __LINE__, openExpr);
  }
  if (rc != 0) {
    qvAssertFail(__FILE__, "btm_send", __LINE__, "qvMbox_send(wbuf, len, &txqTo) == 0");
  }
  return 0;
}

int BTMsendBL(const uint8_t* arg, int len) {
  return buildAndSend({"BL", CAT_BLE_CMD, arg, len, nullptr, 0, QVMBOXtoFWK, QVMBOXtoFWK,
                       "0 == tlv_validate(buf)", kOpenFwk});
}

int BTsendBQ(const uint8_t* record, int len) {
  return buildAndSend({"BQ", CAT_BLE_CMD, record, len, nullptr, 0, QVMBOXtoFWK, QVMBOXtoFWK,
                       "0 == tlv_validate(buf)", kOpenFwk});
}

int BTMsendBM(uint8_t status) {
  return buildAndSend({"BM", CAT_BLE_CMD, &status, 1, nullptr, 0, QVMBOXtoWIF, QVMBOXtoQVNET,
                       "0 == tlv_validate(wbuf)", kOpenQvnet});
}

int BTMsendPD(const uint8_t* arg, int len) {
  return buildAndSend({"PD", CAT_CGI_KQ_CMD, arg, len, nullptr, 0, QVMBOXtoQVNET, QVMBOXtoQVNET,
                       "0 == tlv_validate(buf)", kOpenQvnet});
}

int BTMsendPX(const uint8_t* arg, int len) {
  return buildAndSend({"PX", CAT_CGI_KQ_CMD, arg, len, nullptr, 0, QVMBOXtoQVNET, QVMBOXtoQVNET,
                       "0 == tlv_validate(buf)", kOpenQvnet});
}

int BTsendCI(uint8_t key, int len, const uint8_t* value) {
  BTM_ASSERT(len >= 0 && len <= BTM_CSI_VALUE_MAX);
  uint8_t csi[5 + BTM_CSI_VALUE_MAX];
  csi[0] = key;
  csi[1] = static_cast<uint8_t>(len);
  csi[2] = 0;
  csi[3] = 0;
  csi[4] = 0;
  if (len > 0) {
    std::memcpy(csi + 5, value, static_cast<size_t>(len));
  }
  return buildAndSend({"CI", CAT_BLE_CMD, csi, 5 + len, nullptr, 0, QVMBOXtoQVNET, QVMBOXtoQVNET,
                       "0 == tlv_validate(wbuf)", kOpenQvnet});
}

int BTsendYY(const uint8_t header[5]) {
  return buildAndSend({"YY", CAT_CGI_CAM_CMD, header, 5, nullptr, 0, QVMBOXtoCAMERA, QVMBOXtoQVNET,
                       "0 == tlv_validate(buf)", kOpenQvnet});
}

int BTsend_TLV_to_qvNet(const char* code, const uint8_t* payload, int payloadLen, const uint8_t* ctx,
                        int ctxLen) {
  return buildAndSend({code, CAT_BLE_CMD, payload, payloadLen, ctx, ctxLen, QVMBOXtoQVNET, QVMBOXtoQVNET,
                       "0 == tlv_validate(buf)", kOpenQvnet});
}
