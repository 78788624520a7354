#include "legacyCmds.h"

#include <strings.h>

#include <cstring>

#include "accessoryMsg.h"
#include "analytics.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netIo.h"
#include "netNotices.h"
#include "netReply.h"
#include "netRouter.h"
#include "netStatus.h"
#include "pairing.h"
#include "powerSuspend.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "yysyWait.h"

namespace {

constexpr uint8_t kAck = 0;
constexpr uint8_t kNak = 1;

// Longest text of a user item that "ev" answers: its length goes in one byte.
constexpr int kEvTextMax = 255;
// Largest "EV" argument (the table's limit) and its terminator.
constexpr int kEvArgMax = 97;
// Most items the user configuration holds before "EV" adds no new one.
constexpr int kUserItemsMax = 64;

int g_ooSpoofCount = 0;

bool logOn() {
  return qvDebugOnTopic(32, ACC_TOPIC);
}

// The elements the handlers read.
enum Row { kArg, kSrc, kRsp, kRows };
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                        {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"}};

// The command argument, which the router guarantees for every row here;
// false (and the ASSERT line) for a message without one: it is dropped.
bool argOf(const uint8_t* msg, qvTlvSlot* arg = nullptr) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg))) {
    return false;
  }
  if (arg != nullptr) {
    *arg = in[kArg];
  }
  return true;
}

// First argument byte; false when the argument is missing or empty.
bool argByte(const uint8_t* msg, uint8_t* out) {
  qvTlvSlot arg;
  if (!argOf(msg, &arg) || arg.len < 1) {
    return false;
  }
  *out = arg.value[0];
  return true;
}

bool sourceOf(const uint8_t* msg, AccSource* src) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc))) {
    return false;
  }
  acc_source(in[kSrc], src);
  return true;
}

int toCamera(uint8_t* msg, int cap) {
  return acc_send_on(msg, cap, QVMBOXtoCAMERA, "0 == tlv_validate(ibuf)",
                     "qvMbox_txopen(QVMBOXtoCAMERA, &txqToCamera) == 0");
}

// {0, wifi enable, wifi mode, status bits 0-31 most significant first}.
int stateReply(uint8_t* msg, int cap) {
  const uint32_t status = status_low();
  reply_len = 0;
  reply_buf[reply_len++] = kAck;
  reply_buf[reply_len++] = get_wifi_enable();
  reply_buf[reply_len++] = get_wifi_mode();
  reply_len += snLoclItoI(reply_buf + reply_len, static_cast<int>(sizeof reply_buf) - reply_len, 4, status);
  return acc_reply(msg, cap, reply_buf, reply_len);
}

int rangeCheck(uint8_t* msg, int cap, uint8_t highest) {
  uint8_t v = 0;
  if (!argByte(msg, &v)) {
    return MSG_DROP;
  }
  return acc_reply_byte(msg, cap, v > highest ? kNak : kAck);
}

}  // namespace

int oo_spoof_count() {
  return g_ooSpoofCount;
}

void set_oo_spoof_count(int count) {
  g_ooSpoofCount = count;
}

int conf_set_one(const char* section, const char* name) {
  return conf_set(section, name, "1");
}

int conf_set_from_reply_buf(const char* section, const char* name) {
  char text[sizeof reply_buf + 1];
  int n = reply_len >= 0 && reply_len < static_cast<int>(sizeof reply_buf) ? reply_len : 0;
  std::memcpy(text, reply_buf, static_cast<size_t>(n));
  text[n] = '\0';
  return conf_set(section, name, text);
}

int KQgetWT(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:wt\n", src.peer());
  }
  return acc_reply_byte(msg, cap, kAck);
}

int KQgetWP(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  QV_DMSG_TAG_T(32, ACC_TOPIC, src.name, "wp - NAK (not supported)\n");
  return acc_reply_byte(msg, cap, kNak);
}

int KQgetSD(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  QV_DMSG_TAG_T(32, ACC_TOPIC, src.name, "sd - NAK -not supported\n");
  return acc_reply_byte(msg, cap, kNak);
}

int KQgetPF(uint8_t* msg, int, int cap, int) {
  return acc_reply_byte(msg, cap, kNak);
}

int KQsetWP(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  QV_DMSG_TAG_T(32, ACC_TOPIC, src.name, "WP - NAK (not supported)\n");
  return acc_reply_byte(msg, cap, kNak);
}

int KQsetRS(uint8_t* msg, int, int cap, int) {
  return acc_reply_byte(msg, cap, kNak);
}

int KQsetNO(uint8_t* msg, int, int cap, int) {
  return acc_reply_byte(msg, cap, kAck);
}

int KQsetIC(uint8_t* msg, int, int cap, int) {
  return acc_reply_byte(msg, cap, kNak);
}

int KQgetVS(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  QV_DMSG_TAG_T(32, ACC_TOPIC, src.name, "vs\n");
  const uint8_t version[2] = {kAck, 0};
  return acc_reply(msg, cap, version, sizeof version);
}

int KQgetPW(uint8_t* msg, int, int cap, int) {
  const uint8_t power[2] = {kAck, 1};
  return acc_reply(msg, cap, power, sizeof power);
}

int KQgetWE(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:we%02x%02x\n", src.peer(), get_wifi_enable(), get_wifi_mode());
  }
  return stateReply(msg, cap);
}

int KQgetWM(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:wm%02x%02x\n", src.peer(), get_wifi_enable(), get_wifi_mode());
  }
  return stateReply(msg, cap);
}

int KQgetPZ(uint8_t* msg, int, int cap, int) {
  const uint8_t pairing[5] = {kAck, 0, get_wifi_enable(), get_wifi_mode(), pair_type()};
  return acc_reply(msg, cap, pairing, sizeof pairing);
}

int KQsetOF(uint8_t* msg, int, int cap, int) {
  return rangeCheck(msg, cap, 3);
}

int KQsetCP(uint8_t* msg, int, int cap, int) {
  return rangeCheck(msg, cap, 1);
}

int KQgetSH(uint8_t* msg, int, int cap, int) {
  AccSource src;
  if (!sourceOf(msg, &src)) {
    return MSG_DROP;
  }
  QV_DMSG_TAG_T(32, ACC_TOPIC, src.name, "sh\n");
  const uint8_t shutter[2] = {kAck, acc_hex_byte(conf_get(CONF_WIRELESS, "shutter"))};
  return acc_reply(msg, cap, shutter, sizeof shutter);
}

namespace {

// "ev" and "EV" reach every item of the user configuration but the access
// point's passphrase: any local process can write the inbox and the legacy
// HTTP clients need not be on the access point, so reading it would hand the
// secret out in the clear, and writing it would change the access point's
// credentials past the checks that the credential commands make. Item names
// are looked up without regard to case, so no spelling of it is taken.
bool evItemAllowed(const char* name) {
  return strcasecmp(name, "passphrase") != 0;
}

// Whether "EV" of name would add an item to a user configuration that holds
// its most: any local process can send "EV", and a stream of new names would
// otherwise grow the stored file until the next start no longer reads it
// back and the whole configuration is lost. Items already there are still
// changed and deleted.
bool evAddsPastTheBound(const char* name) {
  const cJSON* user = json_section(SEC_USER);
  return user != nullptr && cJSON_GetObjectItem(user, name) == nullptr &&
         cJSON_GetArraySize(user) >= kUserItemsMax;
}

}  // namespace

int KQgetEV(uint8_t* msg, int, int cap, int) {
  qvTlvSlot arg;
  if (!argOf(msg, &arg)) {
    return MSG_DROP;
  }
  char name[kEvArgMax + 1];
  sntlv_slot_text(arg, name, sizeof name);
  if (!evItemAllowed(name)) {
    QV_DMSG(16, "ev of item \"%s\" refused: a secret\n", qvLogEscape(name).c_str());
    return acc_reply_byte(msg, cap, kNak);
  }
  const char* text = conf_get(CONF_USER, name);
  if (text == nullptr) {
    return acc_reply_byte(msg, cap, kNak);
  }
  // The length travels in one byte: a longer text is cut to what it can say.
  int n = static_cast<int>(std::strlen(text));
  if (n > kEvTextMax) {
    n = kEvTextMax;
  }
  reply_len = 0;
  reply_buf[reply_len++] = kAck;
  reply_buf[reply_len++] = static_cast<uint8_t>(n);
  std::memcpy(reply_buf + reply_len, text, static_cast<size_t>(n));
  reply_len += n;
  return acc_reply(msg, cap, reply_buf, reply_len);
}

int KQsetEV(uint8_t* msg, int, int cap, int) {
  qvTlvSlot slot;
  if (!argOf(msg, &slot)) {
    return MSG_DROP;
  }
  char arg[kEvArgMax + 1];
  sntlv_slot_text(slot, arg, sizeof arg);
  // Fields between commas; leading and repeated commas separate nothing.
  const char* fields[2] = {nullptr, nullptr};
  int count = 0;
  char* p = arg;
  while (*p != '\0' && count < 2) {
    while (*p == ',') {
      ++p;
    }
    if (*p == '\0') {
      break;
    }
    fields[count++] = p;
    while (*p != '\0' && *p != ',') {
      ++p;
    }
    if (*p == ',') {
      *p++ = '\0';
    }
  }
  if (fields[0] == nullptr) {
    QV_DMSG(16, "EV without an item name refused\n");
    return acc_reply_byte(msg, cap, kNak);
  }
  if (!evItemAllowed(fields[0])) {
    QV_DMSG(16, "EV of item \"%s\" refused: a secret\n", qvLogEscape(fields[0]).c_str());
    return acc_reply_byte(msg, cap, kNak);
  }
  if (fields[1] != nullptr && evAddsPastTheBound(fields[0])) {
    QV_DMSG(16, "EV of item \"%s\" refused: the user configuration holds %d items\n",
            qvLogEscape(fields[0]).c_str(), kUserItemsMax);
    return acc_reply_byte(msg, cap, kNak);
  }
  // json_set_string compares, replaces or deletes, and marks the
  // configuration for saving only when something changed.
  conf_set(CONF_USER, fields[0], fields[1]);
  return acc_reply_byte(msg, cap, kAck);
}

int KQsetSH1(uint8_t* msg, int, int cap, int) {
  AccSource src;
  uint8_t v = 0;
  if (!sourceOf(msg, &src) || !argByte(msg, &v)) {
    return MSG_DROP;
  }
  if (logOn()) {
    qvDebugPrint("/fr%-8s:SH%%%02x /modlet\n", src.peer(), v);
  }
  return toCamera(msg, cap);
}

int KQsetOO1(uint8_t* msg, int, int cap, int) {
  AccSource src;
  uint8_t v = 0;
  if (!sourceOf(msg, &src) || !argByte(msg, &v)) {
    return MSG_DROP;
  }
  g_ooSpoofCount = v != 0 ? 5 : 0;
  if (logOn()) {
    qvDebugPrint("/fr%-8s:OO RC One-to-%s\n", src.peer(), v != 0 ? "One" : "Many");
  }
  return toCamera(msg, cap);
}

int KQsetPW1(uint8_t* msg, int, int cap, int) {
  AccSource src;
  uint8_t v = 0;
  if (!sourceOf(msg, &src) || !argByte(msg, &v)) {
    return MSG_DROP;
  }
  if (v > 2) {
    return acc_reply_byte(msg, cap, kNak);
  }
  if (v == 0) {
    set_force_rc_disconnect(1);
    set_suspend_requester(SUSPEND_BY_RC);
    set_status(STS_ACTIVITY);
  }
  if (logOn()) {
    qvDebugPrint("%s/fr%-8s:PW%%%02x\n", get_force_rc_disconnect() == 1 ? "\n" : "", src.peer(), v);
  }
  return toCamera(msg, cap);
}

int KQgetLC1(uint8_t* msg, int, int cap, int) {
  if (!argOf(msg)) {
    return MSG_DROP;
  }
  return toCamera(msg, cap);
}

int KQfwdBC(uint8_t* msg, int, int cap, int) {
  if (!argOf(msg)) {
    return MSG_DROP;
  }
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_remove(msg, cap, TLV_DST);
  }
  if (sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoPLA)), QVMBOXtoPLA) == 0) {
    qvAssertLog(__FILE__, __func__, __LINE__, "0 == tlv_validate(ibuf)");
    return MSG_DROP;
  }
  return acc_send_on(msg, cap, QVMBOXtoPLA, "0 == tlv_validate(ibuf)", "qvMbox_txopen(to, &txqTo) == 0");
}

int KQfwdCD(uint8_t* msg, int, int cap, int) {
  anal_set_count(ANL_NET_PAIR_DELETE, 0);
  msg[3] = CAT_WIFI_CMD;
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_void(msg, TLV_DST);
  }
  // Without room for the new destination the forward drops the message.
  sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoATH)), QVMBOXtoATH);
  return MSG_FORWARD;
}

int KQgetET(uint8_t* msg, int, int cap, int) {
  PLsendET();
  return acc_reply_byte(msg, cap, kAck);
}

int KQsetSH2(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kRsp))) {
    return MSG_DROP;
  }
  // The shutter state goes back in the camera's answer.
  uint8_t* rsp = sntlv_slot_in(msg, in[kRsp]);
  const int rspLen = in[kRsp].len;
  if (rspLen < 1 || rsp[0] == kNak) {
    return MSG_FORWARD;
  }
  const uint8_t second = rspLen >= 2 ? rsp[1] : 0;
  const bool start = in[kArg].len >= 1 && in[kArg].value[0] == 1;
  const uint8_t shutter = start && (second == 0 || second == 3) ? 1 : 0;
  conf_set(CONF_WIRELESS, "shutter", shutter ? "1" : "0");
  if (rspLen >= 2) {
    rsp[1] = shutter;
  }
  return MSG_FORWARD;
}
