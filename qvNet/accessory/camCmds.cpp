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

// Byte i of an element's value, 0 where the value is shorter.
uint8_t byteAt(const uint8_t* elem, int i) {
  return i < tlv_elem_len(elem) ? tlv_elem_value(elem)[i] : 0;
}

bool request(const uint8_t* msg, AccSource* src, const uint8_t** arg) {
  const uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  if (!QV_CHECK(tlvsrc != NULL)) {
    return false;
  }
  const uint8_t* tlvarg = tlv_find(msg, TLV_CMDARG);
  if (!QV_CHECK(tlvarg != NULL)) {
    return false;
  }
  acc_source(msg, src);
  *arg = tlvarg;
  return true;
}

bool answer(uint8_t* msg, AccSource* src, uint8_t** rsp) {
  const uint8_t* tlvsrc = tlv_find(msg, TLV_SRC);
  if (!QV_CHECK(tlvsrc != NULL)) {
    return false;
  }
  uint8_t* tlvrar = tlv_find(msg, TLV_RSPARG);
  if (!QV_CHECK(tlvrar != NULL)) {
    return false;
  }
  acc_source(msg, src);
  *rsp = tlvrar;
  return true;
}

}  // namespace

int CAfwdSH(uint8_t* msg, int, int, int) {
  AccSource src;
  const uint8_t* arg = nullptr;
  if (!request(msg, &src, &arg)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:SH%%%02x /camera\n", src.peer(), byteAt(arg, 0));
  }
  return MSG_FORWARD;
}

int CAfwdCM(uint8_t* msg, int, int, int) {
  AccSource src;
  const uint8_t* arg = nullptr;
  if (!request(msg, &src, &arg)) {
    return MSG_DROP;
  }
  const uint8_t mode = byteAt(arg, 0);
  if (mode < sizeof kModeNames / sizeof kModeNames[0] && qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:CM %s\n", src.peer(), kModeNames[mode]);
  }
  return MSG_FORWARD;
}

int CAfwdCF(uint8_t* msg, int, int, int) {
  AccSource src;
  const uint8_t* arg = nullptr;
  if (!request(msg, &src, &arg)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    const uint8_t flags = byteAt(arg, 7);
    qvDebugPrint("/fr%-8s:cf RC2.0 detected: %d.%d.%d bitmap=0x%x batt=%d %s %s\n", src.peer(),
                 byteAt(arg, 1), byteAt(arg, 2), byteAt(arg, 3), byteAt(arg, 5), byteAt(arg, 6),
                 (flags & 1) ? "Charger" : "", (flags & 2) ? "1:1" : "1:many");
  }
  return MSG_FORWARD;
}

int CAfwdCMD(uint8_t* msg, int, int, int) {
  const uint8_t* tlvcmd = tlv_find(msg, TLV_CMD);
  if (!QV_CHECK(tlvcmd != NULL)) {
    return MSG_DROP;
  }
  AccSource src;
  const uint8_t* arg = nullptr;
  if (!request(msg, &src, &arg)) {
    return MSG_DROP;
  }
  if (qvDebugOnTopic(36, ACC_TOPIC)) {
    static const char kDigits[] = "0123456789abcdef";
    char* text = reinterpret_cast<char*>(reply_buf);
    int n = 0;
    const uint8_t* v = tlv_elem_value(arg);
    for (int i = 0; i < tlv_elem_len(arg) && n + 1 < kArgTextField; ++i) {
      text[n++] = kDigits[v[i] >> 4];
      if (n + 1 < kArgTextField) {
        text[n++] = kDigits[v[i] & 0x0f];
      }
    }
    text[n] = '\0';
    reply_len = n;
    char cmd[32];
    net_elem_text(msg, TLV_CMD, cmd, sizeof cmd);
    qvDebugPrint("/fr%-8s:%s CMD %s\n", src.name, cmd, text);
  }
  return MSG_FORWARD;
}

int CArspCF(uint8_t* msg, int, int, int) {
  AccSource src;
  uint8_t* rsp = nullptr;
  if (!answer(msg, &src, &rsp)) {
    return MSG_DROP;
  }
  // The remote control never gets a hold or update instruction.
  if (tlv_elem_len(rsp) > 9) {
    tlv_elem_value(rsp)[9] = 0;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    const uint8_t action = byteAt(rsp, 9);
    const char* name = (action & 1) ? "HOLD" : (action & 2) ? "PERFORM_UPDATE" : "";
    qvDebugPrint("/fr%-8s:cf (response) %s updatebits=0x%02x\n", src.peer(), name, byteAt(rsp, 10));
  }
  return MSG_FORWARD;
}

int CAfwdSTr(uint8_t* msg, int, int, int) {
  AccSource src;
  uint8_t* rsp = nullptr;
  if (!answer(msg, &src, &rsp)) {
    return MSG_DROP;
  }
  const int n = tlv_elem_len(rsp);
  uint8_t* b = tlv_elem_value(rsp);
  if (n > 5) {
    b[5] = 0;
  }
  const char* label = "1:many  ";
  if (byteAt(rsp, 3) == 1) {
    label = "1:1     ";
  } else if (oo_spoof_count() > 0) {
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
  AccSource src;
  uint8_t* rsp = nullptr;
  if (!answer(msg, &src, &rsp)) {
    return MSG_DROP;
  }
  const uint8_t generation = get_rcversion();
  if (generation == 1 && tlv_elem_len(rsp) > 2 && tlv_elem_value(rsp)[2] > 1) {
    tlv_elem_value(rsp)[2] = 1;
  }
  if (qvDebugOnTopic(32, ACC_TOPIC)) {
    qvDebugPrint("/fr%-8s:cv Camera Capabilities for RC%s. ID=%02x\n", src.peer(),
                 generation == 2 ? "2.0" : "1.0", byteAt(rsp, 2));
  }
  return MSG_FORWARD;
}
