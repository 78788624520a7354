/*
 * Turns a command and its elements into one TLV message on the stack, checks it and puts it into
 * the receiver's mailbox. The elements are added in wire order and the first that does not fit
 * stops the rest, so a cut message is not sent. The helpers beside it fetch mailbox names from
 * received messages for the log lines and pass on the trace condition.
 */
#include "wifiMsg.h"

#include <cstring>

#include "csiRedact.h"
#include "netIo.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

namespace {

constexpr uint32_t kTopic = 0x1000;
// Direction tag of what goes to the Wi-Fi manager.
constexpr int kTagToWifi = 21;

bool add(uint8_t* buf, int type, int len, const void* value) {
  return sntlv_add_bin(buf, QVMSG_MAX, type, len, value) == TLV_ELEM_HDR + len;
}

}  // namespace

const char* MboxName::peer() const {
  // Skips three characters: "/to_ath" gives "_ath", which "/fr%-8s" prints as "/fr_ath". A text of
  // three characters or fewer comes back whole, so the pointer stays inside it.
  return std::strlen(text) > 3 ? text + 3 : text;
}

MboxName mbox_name(const uint8_t* msg, int type) {
  MboxName n;
  net_elem_text(msg, type, n.text, sizeof n.text);
  return n;
}

bool wifi_trace(uint32_t level) {
  return qvDebugOnTopic(level, kTopic);
}

// Keeps the pointer, not a copy: the text must live until at_send has run. Null gives length 0.
AtElem at_text(uint8_t type, const char* text) {
  return {type, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0};
}

int at_send(const char* code, const void* arg, int arglen, int category, const char* to, const AtElem* extra,
            int extra_count) {
  uint8_t obuf[QVMSG_MAX];
  sntlv_msg_init(obuf, sizeof obuf, category);
  bool whole = add(obuf, TLV_CMD, 2, code) && add(obuf, TLV_CMDARG, arglen, arg);
  for (int i = 0; whole && i < extra_count; ++i) {
    whole = add(obuf, extra[i].type, extra[i].len, extra[i].value);
  }
  whole = whole && add(obuf, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoQVNET)), QVMBOXtoQVNET) &&
          add(obuf, TLV_DST, static_cast<int>(std::strlen(to)), to) && add(obuf, TLV_EE, 0, nullptr);
  // The texts come from the configuration, which other programs fill: a
  // command they make too long is lost, never the daemon.
  if (!whole || tlv_validate(obuf) != 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(obuf)");
    return -1;
  }
  int len = sntlv_msg_len(obuf, sizeof obuf);
  if (qvDebugDumpOn(kTagToWifi)) {
    csi_hexprint(s_dmsgstr[kTagToWifi], 0, obuf, len);
  }
  int rc = net_send(to, obuf, len);
  // Only a missing "/to_ath" earns the ASSERT line here; other failures get a log line at level
  // 16.
  if (rc == NET_NO_MAILBOX && std::strcmp(to, QVMBOXtoATH) == 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "qvMbox_txopen(\"/to_ath\", &txqTo) == 0");
  } else if (rc != NET_SENT) {
    QV_DMSG(16, "%s to %s not sent (%d)\n", code, to, rc);
  }
  return rc == NET_SENT ? 0 : -1;
}
