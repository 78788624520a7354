/*
 * Builds the daemon's own messages and hands them to ath_io().send_qvnet. The ATsend functions
 * pack their argument bytes and go through sendEvent, which assembles and validates the message
 * before it leaves. ATsendRR_event also keeps g_rr_pending, so that a reset is not requested
 * twice. Separately, ath_save_ws holds one received message until send_ws_ack turns it into an
 * answer with ath_reply_open.
 */
#include "athEvents.h"

#include <cstring>

#include "athIo.h"
#include "athState.h"
#include "qvMsg.h"
#include "qvSecret.h"
#include "qvTLcmds.h"

namespace {

// Only borrows value, which must stay valid until sendEvent returns.
struct Extra {
  uint8_t type;
  const void* value;
  int len;
};

// Header, command, argument, the extra elements, source "/to_ath",
// destination, end marker; dumped, validated and sent to "/to_qvnet".
int sendEvent(const char* code, const void* arg, int arglen, int category, const char* to,
              const Extra* extra = nullptr, int count = 0) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, sizeof buf, category);
  // A result of 0 from sntlv_add_bin stops the chain, so a message that lacks an element is not
  // sent and the caller gets -1.
  bool ok = sntlv_add_bin(buf, sizeof buf, TLV_CMD, 2, code) != 0 &&
            sntlv_add_bin(buf, sizeof buf, TLV_CMDARG, arglen, arg) != 0;
  for (int i = 0; ok && i < count; ++i) {
    ok = sntlv_add_bin(buf, sizeof buf, extra[i].type, extra[i].len, extra[i].value) != 0;
  }
  ok = ok && sntlv_add_bin(buf, sizeof buf, TLV_SRC, 7, QVMBOXtoATH) != 0 &&
       sntlv_add_bin(buf, sizeof buf, TLV_DST, static_cast<int>(std::strlen(to)), to) != 0 &&
       sntlv_add_bin(buf, sizeof buf, TLV_EE, 0, nullptr) != 0;
  if (!ok || !QV_CHECK(0 == tlv_validate(buf))) {
    return -1;
  }
  int len = sntlv_msg_len(buf, sizeof buf);
  if (qvDebugDumpOn(22)) {
    hexprint_masked(s_dmsgstr[22], 0, buf, len);
  }
  return ath_io().send_qvnet(buf, len);
}

// The length excludes the terminator and is capped at 255.
Extra textElem(uint8_t type, const char* text) {
  return Extra{type, text, static_cast<int>(strnlen(text, 255))};
}

uint8_t s_wsMsg[QVMSG_MAX];
int s_wsLen = 0;

}  // namespace

const char* wa_event_name(int code) {
  static const char* const kNames[] = {"WA_UNUSED",       "WA_RC_ASSOC",  "WA_RC_DISASSOC",  "WA_NET_ASSOC",
                                       "WA_NET_DISASSOC", "WA_APP_ASSOC", "WA_APP_DISASSOC", "WA_END"};
  // The check relies on WA_END being the index of the last name, so the enum and this array must
  // change together.
  return code >= 0 && code <= WA_END ? kNames[code] : "WA_UNKNOWN";
}

// Key, then length with the low byte first, then the value: key 2 and length 300 give 02 2C 01 00
// 00. out needs room for 5 + len bytes.
int csi_struct_pack(uint8_t* out, int key, int len, const void* value) {
  out[0] = static_cast<uint8_t>(key);
  uint32_t n = static_cast<uint32_t>(len);
  out[1] = static_cast<uint8_t>(n);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n >> 16);
  out[4] = static_cast<uint8_t>(n >> 24);
  if (len > 0) {
    std::memcpy(out + 5, value, static_cast<size_t>(len));
  }
  return 5 + len;
}

int ATsendWW_event() {
  ATH_LOG(ATH_GEN, 31, "%-11s:WW Atheros chip reset Event\n", QVMBOXtoQVNET);
  return sendEvent("WW", nullptr, 0, CAT_WIFI_CMD, QVMBOXtoQVNET);
}

// The address goes out high byte first, after the up byte: 0x01020304 becomes 1, 2, 3, 4.
int ATsendIP_event(int up, uint32_t address) {
  uint8_t arg[5] = {static_cast<uint8_t>(up), static_cast<uint8_t>(address >> 24),
                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address)};
  Extra ssid = textElem(TLV_RCSSID, g_sta_cur_ssid);
  return sendEvent("IP", arg, 5, CAT_WIFI_CMD, QVMBOXtoQVNET, &ssid, 1);
}

int ATsendWA_event(int code, const char* name) {
  const char* gen = "";
  size_t nameLen = strnlen(name, 255);
  if (code == WA_RC_ASSOC) {
    // The generation is told from the name's length alone and appears only in the log.
    gen = nameLen == 22 ? "RC2.0" : "RC1.0";
  }
  ATH_LOG(ATH_GEN, 31, "%-11s:WA /nw/ Send %s Event for <%s> %s sta count=(%d)\n", QVMBOXtoQVNET,
          wa_event_name(code), qvLogEscape(name, nameLen).c_str(), gen, g_ap_sta_count);
  uint8_t arg[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(g_ap_sta_count)};
  Extra elem = textElem(TLV_RCSSID, name);
  return sendEvent("WA", arg, 2, CAT_WIFI_CMD, QVMBOXtoQVNET, &elem, 1);
}

int ATsendWA_sta_event(int code) {
  return ATsendWA_event(code, g_sta_net.ssid);
}

// The first call sets the flag; later ones return -1 until it is cleared, as ATsetWR does.
int ATsendRR_event() {
  if (g_rr_pending != 0) {
    ATH_LOG(ATH_ERR, 15, "qvAth: RR already pending\n");
    return -1;
  }
  ATH_LOG(ATH_GEN, 15, "%-11s:RR Wifi Reset Request\n", QVMBOXtoWIF);
  int rc = sendEvent("RR", nullptr, 0, CAT_RTOS_CMD, QVMBOXtoWIF);
  g_rr_pending = 1;
  return rc;
}

int ATsendHW_event() {
  ATH_LOG(ATH_GEN, 31, "%-11s:HW Hello Wifi\n", QVMBOXtoWIF);
  return sendEvent("HW", nullptr, 0, CAT_RTOS_CMD, QVMBOXtoWIF);
}

int ATsendCI_event(int key, int len, const void* value) {
  // A longer value is refused, not cut. 1453 bytes plus the 5 header bytes fill arg exactly.
  if (len < 0 || len > 1453) {
    return -1;
  }
  uint8_t arg[5 + 1453];
  int n = csi_struct_pack(arg, key, len, value);
  return sendEvent("CI", arg, n, CAT_WIFI_CMD, QVMBOXtoQVNET);
}

int ATsendPC_event(const char* ssid, const char* bssid) {
  uint8_t one = 1;
  Extra extra[] = {textElem(TLV_RCSSID, ssid),
                   Extra{TLV_RC_MAC, bssid, static_cast<int>(strnlen(bssid, 17))}};
  return sendEvent("PC", &one, 1, CAT_WIFI_CMD, QVMBOXtoQVNET, extra, 2);
}

// There is one slot: a newer message replaces the saved one, while a bad length leaves it in
// place.
void ath_save_ws(const uint8_t* msg, int len) {
  if (len <= 0 || len > QVMSG_MAX) {
    return;
  }
  std::memcpy(s_wsMsg, msg, static_cast<size_t>(len));
  s_wsLen = len;
}

void send_ws_ack() {
  if (s_wsLen == 0) {
    return;
  }
  // Cleared before the answer is built, so a saved message is answered at most once, even when
  // building fails.
  s_wsLen = 0;
  // The saved copy has no end marker: the answer form of the dispatcher.
  const int len = ath_reply_open(s_wsMsg, QVMSG_MAX);
  if (len > 0) {
    ath_io().send_qvnet(s_wsMsg, len);
  }
}

// Rewrites msg in place and returns the answer's length, or -1 after logging which condition
// failed. unread affects only the debug dump, where it selects the other mask.
int ath_reply_open(uint8_t* msg, int capacity, bool unread) {
  const int total = qvmsg_reply_open(msg, capacity);
  switch (total) {
    case QVMSG_REPLY_NO_SRC:
      qvAssertLog(__FILE__, __func__, __LINE__, "src != nullptr");
      return -1;
    case QVMSG_REPLY_NO_DST:
      qvAssertLog(__FILE__, __func__, __LINE__, "dst != nullptr");
      return -1;
    case QVMSG_REPLY_NO_ROOM:
      QV_DMSG(15, "answer does not fit, dropped\n");
      return -1;
    case QVMSG_REPLY_INVALID:
      qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(msg)");
      return -1;
    default:
      break;
  }
  if (qvDebugDumpOn(22)) {
    hexprint_masked_by(s_dmsgstr[22], 0, msg, total, unread ? tlv_mask_unread : tlv_mask_passphrases);
  }
  return total;
}
