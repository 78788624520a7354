#include "camRelay.h"

#include <cstring>

#include "netIo.h"
#include "netStatus.h"
#include "qvLog.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "yysyWait.h"

namespace {

constexpr uint32_t kTopic = 0x1000;
constexpr int kNameMax = 256;

// Remote-API request: {0, group, action, u16 big-endian payload length}, payload.
constexpr int kRequestHeader = 5;
// Remote-API answer: {ack, 3 bytes, error, u16 big-endian payload length}, payload.
constexpr int kAnswerHeader = 7;
// Byte of the status blob that holds the access point state.
constexpr int kBlobApState = 332;

// Characters of hex text a trace keeps.
constexpr int kTraceShort = 49;
constexpr int kTraceLong = 1499;

constexpr uint8_t kGroupSetup = 7;
constexpr uint8_t kActionAllSettings = 30;
constexpr uint8_t kGroupSystem = 8;
constexpr uint8_t kActionPowerOff = 2;
constexpr uint8_t kActionStatus = 11;

// Refusal of a request the relay cannot pass on.
constexpr uint8_t kRefused = 1;

// What requests and answers carry, in the order the handlers require them.
enum { kArg, kSrc, kRsp, kSlots };
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
    {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
    {TLV_RSPARG, 0, TLV_VALUE_MAX, "tlvrsp != NULL"},
};
// An answer that is only traced: its data first.
enum { kAnsRsp, kAnsSrc, kAnsSlots };
constexpr qvTlvPolicy kAnswerPolicy[kAnsSlots] = {kPolicy[kRsp], kPolicy[kSrc]};

uint8_t g_source = 0;
char g_trace[QVMSG_MAX] = "";
int g_traceLen = 0;

struct ApiHeader {
  uint8_t zero;
  uint8_t group;
  uint8_t action;
  int declared;  // payload length the header gives
  int held;      // payload bytes the argument holds, at most `declared`
};

// Reads a remote-API header from an argument of argLen bytes. The bytes the
// argument lacks read as 0; false when it is too short for a whole header.
bool readHeader(const uint8_t* arg, int argLen, ApiHeader* h) {
  uint8_t b[kRequestHeader] = {};
  for (int i = 0; i < kRequestHeader && i < argLen; ++i) {
    b[i] = arg[i];
  }
  h->zero = b[0];
  h->group = b[1];
  h->action = b[2];
  h->declared = (b[3] << 8) | b[4];
  int room = argLen > kRequestHeader ? argLen - kRequestHeader : 0;
  h->held = h->declared < room ? h->declared : room;
  return argLen >= kRequestHeader;
}

bool is(const ApiHeader& h, uint8_t group, uint8_t action) {
  return h.group == group && h.action == action;
}

// The two polls of the control daemon come every few seconds: never traced.
bool isPoll(const ApiHeader& h) {
  return is(h, kGroupSetup, kActionAllSettings) || is(h, kGroupSystem, kActionStatus);
}

bool putTrace(char c, int maxChars) {
  if (g_traceLen >= maxChars) {
    return false;
  }
  g_trace[g_traceLen++] = c;
  return true;
}

// Lower-case hex of n bytes, cut to maxChars characters; with `groups` a
// blank opens every group of eight bytes.
void trace(const uint8_t* p, int n, int maxChars, bool groups) {
  static const char kDigits[] = "0123456789abcdef";
  g_traceLen = 0;
  for (int i = 0; i < n; ++i) {
    if (groups && i % 8 == 0 && !putTrace(' ', maxChars)) {
      break;
    }
    if (!putTrace(kDigits[p[i] >> 4], maxChars) || !putTrace(kDigits[p[i] & 0x0f], maxChars)) {
      break;
    }
  }
  g_trace[g_traceLen] = '\0';
}

// The source mailbox: whole for "%-11s", without its "/to" for "/fr%-8s".
struct Source {
  char name[kNameMax];
  const char* peer() const { return std::strlen(name) > 3 ? name + 3 : name; }
};

void readSource(const uint8_t* msg, Source* s) {
  net_elem_text(msg, TLV_SRC, s->name, sizeof s->name);
}

// Room for one element of `valueLen` bytes and the end marker the router
// appends behind it.
bool fits(const uint8_t* msg, int cap, int valueLen) {
  int len = sntlv_msg_len(msg, cap);
  return len >= TLV_HDR_LEN && len + TLV_ELEM_HDR + valueLen + TLV_ELEM_HDR <= cap;
}

// Answers the requester at once. A request too long to take the status
// byte still gets its answer, without the byte, rather than none at all.
int answer(uint8_t* msg, int cap, uint8_t status) {
  if (!fits(msg, cap, 1)) {
    return MSG_RESPOND;
  }
  return sntlv_add_dat(msg, cap, TLV_RSPARG, 1, status);
}

// The relay stamps the source itself: one that came with the request is
// taken out, so the camera reads exactly one.
void dropGivenSource(uint8_t* msg, int cap) {
  while (tlv_find(msg, TLV_ANALYTICS_SOURCE) != nullptr) {
    if (sntlv_remove(msg, cap, TLV_ANALYTICS_SOURCE) == 0) {
      return;
    }
  }
}

bool isBluetoothSource(uint8_t source) {
  return source == 10 || source == 12 || source == 13;
}

void notePowerOff(const Source& src) {
  if (isBluetoothSource(g_source)) {
    QV_DMSG_TAG_T(32, kTopic, src.name, "YY(BLE) requests poweroff :PW%%00.\n");
    set_suspend_requester(SUSPEND_BY_BLE);
  } else {
    QV_DMSG_TAG_T(32, kTopic, src.name, "YY(APP) requests poweroff :PW%%00.\n");
    set_suspend_requester(SUSPEND_BY_APP);
  }
  set_status(STS_ACTIVITY);
}

// The access point state lives in the network manager, not in the camera:
// it replaces the camera's byte when the answer holds a whole blob up to it.
void patchStatus(uint8_t* rsp, int rspLen) {
  constexpr int kAt = kAnswerHeader + kBlobApState;
  if (rspLen <= kAt) {
    return;
  }
  int declared = (rsp[5] << 8) | rsp[6];
  if (declared <= kBlobApState) {
    QV_DMSG(16, "status blob of %d bytes holds no access point state: left as it is\n", declared);
    return;
  }
  rsp[kAt] = if_status(STS_AP_STATE_ON) ? 1 : 0;
}

int relayAnswer(const char* code, const uint8_t* msg) {
  const qvTlvRead in(msg, kAnswerPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kAnsRsp) | sntlv_row(kAnsSrc))) {
    return MSG_DROP;
  }
  trace(in[kAnsRsp].value, in[kAnsRsp].len, kTraceLong, true);
  if (qvDebugOnTopic(36, kTopic)) {
    Source src;
    readSource(msg, &src);
    qvDebugPrint("/fr%-8s:%s(response)%s\n", src.peer(), code, g_trace);
  }
  return MSG_FORWARD;
}

}  // namespace

int CAfwdYY(uint8_t* msg, int, int cap, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  Source src;
  readSource(msg, &src);
  // Read before the message changes below.
  const uint8_t* arg = in[kArg].value;
  const int argLen = in[kArg].len;
  // A request shorter than its header goes on as it is: the camera answers
  // it; the bytes it lacks read as 0 here.
  ApiHeader h;
  readHeader(arg, argLen, &h);
  if (!isPoll(h)) {
    trace(arg + kRequestHeader, h.held, kTraceShort, false);
    if (qvDebugOnTopic(36, kTopic)) {
      qvDebugPrint("/fr%-8s:YY CMD %d,%d,%d[%d] %s\n", src.peer(), h.zero, h.group, h.action, h.declared,
                   g_trace);
    }
  }
  if (if_status(STS_SUSPEND_REQUESTED)) {
    QV_DMSG_TAG_T(32, kTopic, src.peer(), "YY NAK %d, %d, %d instead of forwarding.\n", h.zero, h.group,
                  h.action);
    yysy_command_passes();
    return answer(msg, cap, QVN_NACK_OFF);
  }
  dropGivenSource(msg, cap);
  if (!fits(msg, cap, 1)) {
    QV_DMSG(16, "%s: YY of %d bytes leaves no room for the analytics source: refused\n", src.name,
            sntlv_msg_len(msg, cap));
    return answer(msg, cap, kRefused);
  }
  if (is(h, kGroupSystem, kActionPowerOff)) {
    notePowerOff(src);
  }
  sntlv_add_dat(msg, cap, TLV_ANALYTICS_SOURCE, 1, g_source);
  yysy_command_passes();
  return MSG_FORWARD;
}

int CAfwdSY(uint8_t* msg, int, int cap, int) {
  if (!SNTLV_REQUIRE(qvTlvRead(msg, kPolicy).slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  yysy_command_passes();
  if (if_status(STS_SUSPEND_REQUESTED)) {
    Source src;
    readSource(msg, &src);
    QV_DMSG_TAG_T(32, kTopic, src.name, "sy NAK instead of forwarding.\n");
    return answer(msg, cap, QVN_NACK_OFF);
  }
  return MSG_FORWARD;
}

int CArspYY(uint8_t* msg, int, int, int) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kRsp))) {
    return MSG_DROP;
  }
  ApiHeader h;
  bool whole = readHeader(in[kArg].value, in[kArg].len, &h);
  // The answer is patched in place.
  uint8_t* rsp = sntlv_slot_in(msg, in[kRsp]);
  const int rspLen = in[kRsp].len;
  if (whole && is(h, kGroupSystem, kActionStatus)) {
    patchStatus(rsp, rspLen);
    return MSG_FORWARD;
  }
  if (whole && is(h, kGroupSetup, kActionAllSettings)) {
    return MSG_FORWARD;
  }
  trace(rsp, rspLen, kTraceShort, false);
  if (qvDebugOnTopic(36, kTopic)) {
    Source src;
    readSource(msg, &src);
    qvDebugPrint("/fr%-8s:YY RSP %d,%d,%d[%d] %s\n", src.peer(), h.zero, h.group, h.action, rspLen, g_trace);
  }
  return MSG_FORWARD;
}

int CArspSY(uint8_t* msg, int, int, int) {
  return relayAnswer("sy", msg);
}

int CArspSE(uint8_t* msg, int, int, int) {
  return relayAnswer("se", msg);
}

void cam_set_analytics_source(uint8_t source) {
  g_source = source;
}

uint8_t cam_analytics_source() {
  return g_source;
}

const char* cam_trace_text() {
  return g_trace;
}

int cam_trace_len() {
  return g_traceLen;
}
