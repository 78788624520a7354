/*
 * Turns protobuf requests for power sequences into the text form kept in the CSI store and answers
 * in the same message with TLV_RSPARG. The direct setters and the dispatcher PRBsetPB, which takes
 * the command from the context element, meet in setSequence: it converts the request, sends the
 * text to the daemon itself with QVsendCI and appends a generic result. The conversion works in
 * the shared reply_buf, so its text must be used before anything else writes there. The two
 * getters answer with fixed texts and do not read the store.
 */
#include "powerProto.h"

#include <cstdio>
#include <cstring>

#include "configuration.h"
#include "csiKeys.h"
#include "generic/ResponseGeneric.pb-c.h"
#include "netConf.h"
#include "netIo.h"
#include "netNotices.h"
#include "netReply.h"
#include "pairing.h"
#include "pnRelay.h"
#include "powerSeq.h"
#include "qvLog.h"
#include "qvSecret.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "wirelessManagement/EnumWirelessManagementCommand.pb-c.h"
#include "wirelessManagement/RequestSetSuspendSequence.pb-c.h"

namespace {

constexpr int kNameMax = 256;
// Set in the command byte of the context to mark an answer: command 2 is answered as 0x82.
constexpr uint8_t kResponseBit = 0x80;

// The elements the setters and getters read.
enum Row { kArg, kSrc, kCon, kRsp, kRows };
// The rows must keep the order of Row, whose values index the slots and select the required rows
// in sntlv_row.
constexpr qvTlvPolicy kPolicy[kRows] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
                                        {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"},
                                        {TLV_CONTEXT, 0, TLV_VALUE_MAX, "tlvcon != NULL"},
                                        {TLV_RSPARG, 0, TLV_VALUE_MAX}};

enum WmCommand : uint8_t {
  WM_PAIRING_FINISH = 1,
  WM_SET_SUSPEND_SEQUENCE = 2,
  WM_SET_RESUME_SEQUENCE = 3,
  WM_SET_COLDBOOT_SEQUENCE = 4,
};

// One of the three setters: the key it writes and its log name.
struct Sequence {
  int key;
  const char* name;
};
constexpr Sequence kSuspend = {CSI_REMOTE_SUSPEND, "CSI_REMOTE_SUSPEND"};
constexpr Sequence kResume = {CSI_REMOTE_RESUME, "CSI_REMOTE_RESUME"};
constexpr Sequence kColdboot = {CSI_REMOTE_COLDBOOT, "CSI_REMOTE_COLDBOOT"};

const char* peer(const char* mbox) {
  return std::strlen(mbox) > 3 ? mbox + 3 : mbox;
}

// Tells whether a value still fits: its own element header, its bytes and a further header for the
// end marker. A message shorter than its own header is refused however much room there is.
bool fits(const uint8_t* msg, int cap, int valueLen) {
  int used = sntlv_msg_len(msg, cap);
  return used >= TLV_HDR_LEN && valueLen >= 0 && used + TLV_ELEM_HDR + valueLen + TLV_ELEM_HDR <= cap;
}

// Appends the packed generic answer as TLV_RSPARG; false when it does not fit.
bool answerResult(uint8_t* msg, int cap, EnumResultGeneric result) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = result;
  uint8_t packed[16];
  // pack does not know the size of its target, so the size is checked before it writes.
  if (generic__response_generic__get_packed_size(&rsp) > sizeof packed) {
    return false;
  }
  const int n = static_cast<int>(generic__response_generic__pack(&rsp, packed));
  if (!fits(msg, cap, n)) {
    QV_DMSG(16, "generic answer does not fit the message\n");
    return false;
  }
  return sntlv_add_bin(msg, cap, TLV_RSPARG, n, packed) != 0;
}

const char* commandName(uint8_t id) {
  // An ID without an enum entry gives "UNKNOWN_CMD", so the result can go into a log line without
  // a null test.
  const ProtobufCEnumValue* v = protobuf_c_enum_descriptor_get_value(
      &wireless_management__enum_wireless_management_command__descriptor, id);
  return v != nullptr ? v->name : "UNKNOWN_CMD";
}

// An answer carries no password: dumped as it is.
void dump(const char* heading, const uint8_t* data, int len) {
  if (qvDebugOn(32) && data != nullptr && len > 0) {
    hexprint(heading, 0, data, len);
  }
}

// The phone's request as its dump shows it: bytes that are not the
// command's own request (another command's, a feature's that is not this
// one's) may carry a password and are overwritten whole.
void dumpRequest(const char* heading, uint8_t feature, uint8_t command, const uint8_t* data, int len) {
  if (!qvDebugOn(32) || data == nullptr || len <= 0) {
    return;
  }
  uint8_t copy[QVMSG_MAX];
  const int n = len < QVMSG_MAX ? len : QVMSG_MAX;
  std::memcpy(copy, data, static_cast<size_t>(n));
  // The masking works on the copy; the handlers still need the original bytes in the message.
  qvMaskPbRequest(feature, command, copy, n);
  hexprint(heading, 0, copy, n);
}

// Converts, stores and answers; the message gets TLV_RSPARG.
void setSequence(uint8_t* msg, int cap, const Sequence& seq, const char* src, const uint8_t* arg,
                 int argLen) {
  // The conversion's text lives in the shared reply buffer until the "CI"
  // has taken it.
  char* text = reinterpret_cast<char*>(reply_buf);
  // The request is read completely here, before answerResult changes the message that holds it. A
  // negative result means that `text` holds the reason instead of a sequence.
  int n = power_proto_to_text(arg, static_cast<size_t>(argLen), text, sizeof reply_buf);
  EnumResultGeneric result = ENUM_RESULT_GENERIC__RESULT_SUCCESS;
  if (n < 0) {
    if (qvDebugOn(16)) {
      qvDebugPrint("/fr%-8s:PB %s\n", peer(src), text);
    }
    result = ENUM_RESULT_GENERIC__RESULT_ILL_FORMED;
  } else if (QVsendCI(static_cast<uint8_t>(seq.key), static_cast<uint32_t>(n), text) != NET_SENT) {
    // The daemon's own inbox did not take the value: nothing is stored, and
    // the app must not be told otherwise.
    QV_DMSG(16, "/fr%-8s:PB %s not stored\n", peer(src), seq.name);
    result = ENUM_RESULT_GENERIC__RESULT_UNKNOWN;
  } else {
    // Only an accepted suspend sequence sets the mark, and only after the value was sent.
    // load_start_values reads "0x13" as PS_VERSION_REMOTE and leaves the stored sequences alone at
    // the next start.
    if (seq.key == CSI_REMOTE_SUSPEND) {
      conf_set(CONF_USER, "remote_suspend_version2", "0x13");
    }
    if (qvDebugOn(32)) {
      qvDebugPrint("/fr%-8s:PB %s=%s\n", peer(src), seq.name, text);
    }
  }
  // The buffer held working text and no reply; the answer travels in TLV_RSPARG.
  reply_len = 0;
  answerResult(msg, cap, result);
}

int plainSet(uint8_t* msg, int cap, const Sequence& seq) {
  const qvTlvRead in(msg, kPolicy);
  // Without an argument or a source the message is dropped and gets no answer, not even an error
  // result.
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  char src[kNameMax];
  sntlv_slot_text(in[kSrc], src, sizeof src);
  setSequence(msg, cap, seq, src, in[kArg].value, in[kArg].len);
  return MSG_RESPOND;
}

int legacyGet(uint8_t* msg, int cap, const char* fixed) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  char src[kNameMax];
  sntlv_slot_text(in[kSrc], src, sizeof src);
  QV_DMSG_TAG(32, src, "rp\n");
  uint8_t rsp[32];
  // Counts the terminating zero. "fakeResumeSet" has 13 characters, so n is 14 and the answer
  // takes 15 bytes: a leading 0, the text and its terminator. With `rsp` at 32 bytes a fixed text
  // may have at most 30 characters.
  const int n = static_cast<int>(std::strlen(fixed)) + 1;
  rsp[0] = 0;
  std::memcpy(rsp + 1, fixed, static_cast<size_t>(n));
  if (!fits(msg, cap, n + 1)) {
    return MSG_DROP;
  }
  sntlv_add_bin(msg, cap, TLV_RSPARG, n + 1, rsp);
  return MSG_RESPOND;
}

}  // namespace

// Writes the entries one after another as text and returns the length without the terminator. On
// failure it returns -1 and leaves the reason in `out`, cut to `cap` if need be; only a null or
// zero-sized `out` gets no reason.
int power_proto_to_text(const uint8_t* request, size_t len, char* out, size_t cap) {
  auto fail = [&](const char* why) {
    std::snprintf(out, cap, "%s", why);
    return -1;
  };
  if (out == nullptr || cap == 0) {
    return -1;
  }
  WirelessManagement__RequestSetSuspendSequence* req =
      wireless_management__request_set_suspend_sequence__unpack(nullptr, len, request);
  if (req == nullptr) {
    return fail("ERROR-invalid protobuf=power sequence");
  }
  int rc = -1;
  size_t used = 0;
  // One byte stays free for the terminator, and the text may not exceed what a CSI value can hold,
  // even in a larger buffer.
  const size_t limit = cap - 1 < CSI_VALUE_MAX ? cap - 1 : CSI_VALUE_MAX;
  // The empty case must be tested first, because n_entries - 1 would wrap around in the next
  // condition.
  if (req->n_entries == 0) {
    rc = fail("ERROR-empty power sequence");
  } else if (req->entries[req->n_entries - 1]->time_value != 0) {
    rc = fail("SP ERROR-must end with 0");
  } else {
    rc = 0;
    for (size_t i = 0; i < req->n_entries; ++i) {
      const auto* e = req->entries[i];
      char entry[64];
      // The enum fields hold whatever number the phone sent; read them as
      // plain words, since a number outside the enum is no valid enum value.
      uint32_t unit;
      uint32_t state;
      static_assert(sizeof unit == sizeof e->time_unit && sizeof state == sizeof e->power_state, "int enums");
      std::memcpy(&unit, &e->time_unit, sizeof unit);
      std::memcpy(&state, &e->power_state, sizeof state);
      // Each entry is printed into its own small buffer first, so `out` receives whole entries
      // only. A negative result stands for a unit or state that cannot be printed.
      int n = ps_print(entry, sizeof entry, static_cast<int>(i), unit, state, e->time_value);
      if (n < 0) {
        rc = fail("ERROR-unknown time unit or power state");
        break;
      }
      // Tested before the copy: with a limit of 100 and 90 bytes used, an entry of 10 still fits
      // and one of 11 ends the conversion.
      if (used + static_cast<size_t>(n) > limit) {
        rc = fail("ERROR-power sequence too long");
        break;
      }
      std::memcpy(out + used, entry, static_cast<size_t>(n));
      used += static_cast<size_t>(n);
    }
  }
  // The failures after unpacking also come through here, so the request is freed once on every
  // path and the entries are not used afterwards.
  wireless_management__request_set_suspend_sequence__free_unpacked(req, nullptr);
  if (rc < 0) {
    return -1;
  }
  // `used` is at most cap - 1, so the terminator stays inside the buffer.
  out[used] = '\0';
  return static_cast<int>(used);
}

int PRBsetSP(uint8_t* msg, int, int cap, int) {
  return plainSet(msg, cap, kSuspend);
}

int PRBsetRP(uint8_t* msg, int, int cap, int) {
  return plainSet(msg, cap, kResume);
}

int PRBsetOP(uint8_t* msg, int, int cap, int) {
  return plainSet(msg, cap, kColdboot);
}

int PBgetSP(uint8_t* msg, int, int cap, int) {
  return legacyGet(msg, cap, "fakeSuspendSet");
}

int PBgetRP(uint8_t* msg, int, int cap, int) {
  return legacyGet(msg, cap, "fakeResumeSet");
}

// Serves a request whose command stands in the context element: byte 0 is the feature, byte 1 the
// command. It checks both, lets the matching handler append its answer, then marks the context as
// a response. A request dropped by the checks gets no answer.
int PRBsetPB(uint8_t* msg, int len, int cap, int row) {
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc) | sntlv_row(kCon))) {
    return MSG_DROP;
  }
  char src[kNameMax];
  sntlv_slot_text(in[kSrc], src, sizeof src);
  // Both context bytes are read below, so a shorter context has to be dropped first.
  if (in[kCon].len < 2) {
    QV_DMSG(16, "/fr%-8s:PB context of %d bytes dropped\n", peer(src), in[kCon].len);
    return MSG_DROP;
  }
  const uint8_t feature = in[kCon].value[0];
  const uint8_t command = in[kCon].value[1];
  const uint8_t* arg = in[kArg].value;
  const int argLen = in[kArg].len;
  if (qvDebugOn(32)) {
    qvDebugPrint("/fr%-8s:PB featId=0x%02x cmdId=0x%02x len=%d (%s)\n", peer(src), feature, command, argLen,
                 commandName(command));
    char heading[kNameMax + 32];
    std::snprintf(heading, sizeof heading, "/fr%-8s:PB protobuf command=", peer(src));
    dumpRequest(heading, feature, command, arg, argLen);
  }
  if (feature != PB_FEATURE_WIRELESS) {
    return MSG_DROP;
  }
  // An ID such as 0x82 is itself an answer; it is dropped before the switch could treat it as an
  // unsupported request.
  if ((command & kResponseBit) != 0) {
    QV_DMSG(16, "/fr%-8s:PN Unknown BLE RESPONSE CmdID:0x%02x CmdID:0x%02x\n", peer(src), PB_FEATURE_WIRELESS,
            command);
    return MSG_DROP;
  }
  switch (command) {
    case WM_PAIRING_FINISH: {
      int n = PRBsetKX(arg, argLen, reply_buf, sizeof reply_buf);
      // When PRBsetKX fails or its answer does not fit, no TLV_RSPARG is added, but the message
      // still goes back with its context marked.
      if (n >= 0 && fits(msg, cap, n)) {
        sntlv_add_bin(msg, cap, TLV_RSPARG, n, reply_buf);
      }
      break;
    }
    case WM_SET_SUSPEND_SEQUENCE:
      setSequence(msg, cap, kSuspend, src, arg, argLen);
      break;
    case WM_SET_RESUME_SEQUENCE:
      setSequence(msg, cap, kResume, src, arg, argLen);
      break;
    case WM_SET_COLDBOOT_SEQUENCE:
      setSequence(msg, cap, kColdboot, src, arg, argLen);
      break;
    default:
      PRBsetNOTSUPPORTED(msg, len, cap, row, command);
      break;
  }
  // The handlers may have moved the elements: read the context again.
  const qvTlvRead out(msg, kPolicy);
  uint8_t* con = sntlv_slot_in(msg, out[kCon]);
  if (con != nullptr && out[kCon].len >= 2) {
    // Only the command byte changes: a request with command 3 goes back with 0x83 and the same
    // feature byte, which ties the answer to its request.
    con[1] = static_cast<uint8_t>(command | kResponseBit);
  }
  // The response is logged only when a handler has added a TLV_RSPARG; the second read of the
  // message is what makes it visible here.
  if (out[kRsp].value != nullptr && qvDebugOn(32)) {
    qvDebugTag(src, "PB featId=0x%02x cmdId=0x%02x len=%d (%s)\n", feature, command | kResponseBit,
               out[kRsp].len, commandName(static_cast<uint8_t>(command | kResponseBit)));
    char heading[kNameMax + 32];
    std::snprintf(heading, sizeof heading, "%-11s:PB protobuf response=", src);
    dump(heading, out[kRsp].value, out[kRsp].len);
  }
  return MSG_RESPOND;
}
