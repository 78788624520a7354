/*
 * Opens the inbox, does the start-up work and then serves messages in an endless loop. Each one
 * that is long enough goes to plt_process_qvmsg with the table chosen by its fourth byte. The
 * inbox is opened first, so it exists before the subscription request goes out.
 */
#include "plaDaemon.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdint>

#include "plaCsi.h"
#include "plaDigest.h"
#include "plaDispatch.h"
#include "plaIo.h"
#include "plaTables.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMbox.h"
#include "qvTLcmds.h"
#include "qvUtil.h"

void pla_initialize() {
  char card[QV_CARD_ID_LEN];
  getCardIDStr(card);
  pla_digest_init();
  const uint8_t subscribe[2] = {1, CSI_WLAN_INRANGE_ASSOC};
  pla_send_request("CR", subscribe, sizeof subscribe, CAT_PLT_CMD);
}

int pla_run() {
  qvMboxAttr inbox;
  if (qvMbox_rxopen(QVMBOXtoPLA, PLA_INBOX_DEPTH, &inbox) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_rxopen(QVMBOXtoPLA, QVMSG_MAX_COUNT_MD, &rxq) == 0");
    return -1;
  }
  pla_initialize();
  uint8_t buf[QVMSG_MAX];
  for (;;) {
    fd_set readable;
    // select overwrites the set, so it is filled again on each pass, also after an error.
    FD_ZERO(&readable);
    FD_SET(inbox.mqd, &readable);
    if (select(inbox.mqd + 1, &readable, nullptr, nullptr, nullptr) <= 0 || !FD_ISSET(inbox.mqd, &readable)) {
      continue;
    }
    int len = snqvMbox_receive(buf, sizeof buf, &inbox);
    if (len < TLV_HDR_LEN) {
      QV_DMSG(16, "%s: short message of %d bytes dropped\n", "pla_run", len);
      continue;
    }
    plt_process_qvmsg(buf, len, sizeof buf, pla_table_of(buf[3]));
  }
}
