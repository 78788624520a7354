/*
 * Handlers for camera commands and answers that pass through the daemon: each reads the message
 * through one policy table, drops it when a required element is missing, logs it when its debug
 * topic is on, and returns MSG_FORWARD. Three of the answer handlers also change bytes of the
 * reply inside the message, so the receiver gets the edited value. Those edits do not depend on
 * logging being enabled.
 */
#include "camCmds.h"

#include "accessoryMsg.h"
#include "legacyCmds.h"
#include "netIo.h"
#include "netNotices.h"
#include "netReply.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

// Characters of hex text (and its terminator) a command's argument is
// logged with.
constexpr int kArgTextField = 50;

const char* const kModeNames[] = {"Video", "Photo", "Burst",    "Lapse", "10sec",
                                  "Play",  "Multi", "Settings", "Dual"};

// The elements the handlers read: a forwarded command needs its source and
// argument, a forwarded answer its source and reply.
enum Row { kCmd, kSrc, kArg, kRsp, kRows };
// Rows stand in the order of Row, because the handlers pick a slot by its Row value.
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_CMD, 0, TLV_VALUE_MAX, "tlvcmd != NULL"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                        {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
                                        {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrar != NULL"}};
using Read = qvTlvRead<kRows>;

// Byte i of an element's value, 0 where the value is shorter.
uint8_t byteAt(const qvTlvSlot& elem, int i) {
  // Lets the log lines name fixed positions whatever the length: byte 7 of a four-byte argument
  // reads as 0.
  return i < elem.len ? elem.value[i] : 0;
}

// Fills src only when it returns true; on false the caller must drop the message.
bool request(const Read& in, AccSource* src) {
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kArg))) {
    return false;
  }
  acc_source(in[kSrc], src);
  return true;
}

bool answer(const Read& in, AccSource* src) {
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc) | sntlv_row(kRsp))) {
    return false;
  }
  acc_source(in[kSrc], src);
  return true;
}

}  // namespace

int CAfwdSH(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!request(in, &src)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:SH%%%02x /camera\n", src.peer(), byteAt(in[kArg], 0));
  }
  return MSG_FORWARD;
}

int CAfwdCM(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!request(in, &src)) {
    return MSG_DROP;
  }
  const uint8_t mode = byteAt(in[kArg], 0);
  // The bound protects the name table: mode 3 logs "Lapse", while 9 and above are forwarded
  // without a log line.
  if (mode < sizeof kModeNames / sizeof kModeNames[0] && qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:CM %s\n", src.peer(), kModeNames[mode]);
  }
  return MSG_FORWARD;
}

int CAfwdCF(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!request(in, &src)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    // Two independent bits: 3 logs "Charger" and "1:1", 0 logs neither charger nor "1:1" but
    // "1:many".
    const uint8_t flags = byteAt(in[kArg], 7);
    qvDebugPrint("/fr%-8s:cf RC2.0 detected: %d.%d.%d bitmap=0x%x batt=%d %s %s\n", src.peer(),
                 byteAt(in[kArg], 1), byteAt(in[kArg], 2), byteAt(in[kArg], 3), byteAt(in[kArg], 5),
                 byteAt(in[kArg], 6), (flags & 1) ? "Charger" : "", (flags & 2) ? "1:1" : "1:many");
  }
  return MSG_FORWARD;
}

int CAfwdCMD(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  // The command name is required even with logging off, although only the log line uses it.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kCmd)) || !request(in, &src)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(36, ACC_TOPIC)) {
    static const char kDigits[] = "0123456789abcdef";
    // Borrows the shared reply buffer for the text, so earlier contents of reply_buf and reply_len
    // are lost when this topic is on.
    char* text = reinterpret_cast<char*>(reply_buf);
    int n = 0;
    const uint8_t* v = in[kArg].value;
    // One place stays free for the terminator, which leaves 49 digits: 24 whole bytes and the high
    // digit of the 25th.
    for (int i = 0; i < in[kArg].len && n + 1 < kArgTextField; ++i) {
      text[n++] = kDigits[v[i] >> 4];
      if (n + 1 < kArgTextField) {
        text[n++] = kDigits[v[i] & 0x0f];
      }
    }
    text[n] = '\0';
    reply_len = n;
    char cmd[32];
    sntlv_slot_text(in[kCmd], cmd, sizeof cmd);
    qvDebugPrint("/fr%-8s:%s CMD %s\n", src.name, qvLogEscape(cmd).c_str(), text);
  }
  return MSG_FORWARD;
}

int CArspCF(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!answer(in, &src)) {
    return MSG_DROP;
  }
  const qvTlvSlot& rsp = in[kRsp];
  // The remote control never gets a hold or update instruction.
  if (rsp.len > 9) {
    // Index 9 exists only from a length of 10; a shorter reply is forwarded unchanged.
    sntlv_slot_in(msg, rsp)[9] = 0;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    const uint8_t action = byteAt(rsp, 9);
    const char* name = (action & 1) ? "HOLD" : (action & 2) ? "PERFORM_UPDATE" : "";
    qvDebugPrint("/fr%-8s:cf (response) %s updatebits=0x%02x\n", src.peer(), name, byteAt(rsp, 10));
  }
  return MSG_FORWARD;
}

// Clears byte 5 of the status and, while the spoof count runs out, may report byte 3 as 1. Both
// writes are guarded by the reply's length.
int CAfwdSTr(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!answer(in, &src)) {
    return MSG_DROP;
  }
  const qvTlvSlot& rsp = in[kRsp];
  const int n = rsp.len;
  uint8_t* b = sntlv_slot_in(msg, rsp);
  if (n > 5) {
    b[5] = 0;
  }
  const char* label = "1:many  ";
  if (byteAt(rsp, 3) == 1) {
    label = "1:1     ";
  } else if (oo_spoof_count() > 0) {
    // Each answer whose byte 3 is not 1 uses up one count, but only counts 4 to 1 change the byte.
    // From a count of 6, two such answers pass as they are, the next four are set to 1, and later
    // ones pass again. A reply too short to have byte 3 still uses a count.
    const int before = oo_spoof_count();
    set_oo_spoof_count(before - 1);
    if (before <= 4 && n > 3) {
      b[3] = 1;
      label = "spoof1:1";
    }
  }
  if (qvDebugOnTopic(36, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:st Camera Status %02x%02x%02x%02x%02x%02x%02x cm=%d %s %s\n", src.peer(),
                 byteAt(rsp, 0), byteAt(rsp, 1), byteAt(rsp, 2), byteAt(rsp, 3), byteAt(rsp, 4),
                 byteAt(rsp, 5), byteAt(rsp, 6), byteAt(rsp, 1), "cf=0       ", label);
  }
  return MSG_FORWARD;
}

int CAfwdCV(uint8_t* msg, int, int, int) {
  const Read in(msg, kPolicy);
  AccSource src;
  if (!answer(in, &src)) {
    return MSG_DROP;
  }
  const qvTlvSlot& rsp = in[kRsp];
  const uint8_t generation = get_rcversion();
  // For generation 1 a value above 1 in byte 2 is lowered to 1, so 5 becomes 1 while 0 and 1 stay;
  // other generations get the byte as it came.
  if (generation == 1 && rsp.len > 2 && rsp.value[2] > 1) {
    sntlv_slot_in(msg, rsp)[2] = 1;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:cv Camera Capabilities for RC%s. ID=%02x\n", src.peer(),
                 generation == 2 ? "2.0" : "1.0", byteAt(rsp, 2));
  }
  return MSG_FORWARD;
}
