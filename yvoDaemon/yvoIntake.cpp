/*
 * Translates between mailbox messages and the supervisor's events. Incoming bytes are checked and
 * split into elements, then the category and the two-letter command decide which event, grant or
 * reply mailbox the Intake carries. Where a fault is recorded the event stays kYvoEvent_NOP.
 * Outgoing messages all pass through build and finish, so they share one element order. Nothing is
 * kept between calls.
 */
#include "yvoIntake.h"

#include <cstring>

#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvTLcmds.h"
#include "qvTlv.h"
#include "yvoEvents.h"

namespace YVO {

namespace {

// Used both in the allocation request and in the owner notice, so that the supervisor recognises
// its own ownership; the two uses must agree.
constexpr uint8_t kOwnerOffloadToCloud = 2;
constexpr size_t kReplyBoxMax = 32;

// Slots of the elements a message of the supervisor may carry.
enum Slot { kCmd, kArg, kRsp, kSrc, kSlots };
// The rows must stand in the order of Slot, because parseMessage picks the parsed elements by
// those indexes.
constexpr qvTlvPolicy kPolicy[kSlots] = {
    {TLV_CMD, 0, QVMSG_MAX},
    {TLV_CMDARG, 0, QVMSG_MAX},
    {TLV_RSPARG, 0, QVMSG_MAX},
    {TLV_SRC, 1, kReplyBoxMax},
};

// Only two characters take part, and parseMessage stores no more, so a longer command that begins
// with "CN" also matches "CN".
bool commandIs(const Intake& in, const char* two) {
  return std::strncmp(in.command, two, 2) == 0 && in.command[1] != '\0';
}

// Keys and values without a meaning here become kYvoEvent_NOP. For the card state, 0 and 1 give no
// event and 2 or more gives kYvoEvent_SDNotOk.
uint32_t csiEvent(uint8_t key, uint32_t value) {
  switch (key) {
    case CSI_SD_CARD_STATE:
      return value > 1 ? kYvoEvent_SDNotOk : kYvoEvent_NOP;
    case CSI_WMS_REQUEST:
      switch (value) {
        case 1:
          return kYvoEvent_WMSRequestTrigger;
        case 2:
          return kYvoEvent_WMSRequestUXCancel;
        case 3:
          return kYvoEvent_WMSRequestPOff;
        case 4:
          return kYvoEvent_WMSRequestExit;
        default:
          return kYvoEvent_NOP;
      }
    case CSI_STA_NETWORK_OWNER_ENUM:
      return value != kOwnerOffloadToCloud ? kYvoEvent_NetworkOwnerNotMe : kYvoEvent_NOP;
    case CSI_STA_NETWORK_OWNER_STATE:
      switch (value) {
        case 1:
          return kYvoEvent_NetworkSearchingProvisioning;
        case 2:
          return kYvoEvent_NetworkConnected;
        case 3:
          return kYvoEvent_NetworkTimeout;
        default:
          return kYvoEvent_NOP;
      }
    default:
      return kYvoEvent_NOP;
  }
}

// A "CN" argument {u8 key; u32 length little-endian; value}. The keys the
// supervisor subscribes hold numbers of one or four bytes; any other length
// changes nothing.
void parseNotice(const qvTlvSlot& arg, Intake* in) {
  if (arg.value == nullptr) {
    in->fault = kCnNoArgument;
    return;
  }
  // Five bytes are the key and the length field. Checking them first also keeps arg.len - 5 from
  // going negative and turning into a huge unsigned bound below.
  if (arg.len < 5) {
    in->fault = kCnBadValue;
    return;
  }
  const uint32_t length = qv_load_le32(arg.value + 1);
  // Bytes after the value are tolerated. A CSI_WMS_REQUEST key followed by 1 0 0 0 2 has length 1
  // with one byte left, so the value is 2 and the event kYvoEvent_WMSRequestUXCancel.
  if (length > static_cast<uint32_t>(arg.len - 5) || (length != 1 && length != 4)) {
    in->fault = kCnBadValue;
    return;
  }
  const uint32_t value = length == 1 ? arg.value[5] : qv_load_le32(arg.value + 5);
  in->event = csiEvent(arg.value[0], value);
}

// The end element goes in last, before the length is measured. The result is a copy, since buf
// lives on the stack of build; mailbox names are written without their NUL.
Bytes finish(uint8_t* buf, const char* to) {
  sntlv_add_bin(buf, QVMSG_MAX, TLV_SRC, static_cast<int>(std::strlen(QVMBOXtoYVO)), QVMBOXtoYVO);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_DST, static_cast<int>(std::strlen(to)), to);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_EE, 0, nullptr);
  const int len = sntlv_msg_len(buf, QVMSG_MAX);
  return Bytes(buf, buf + len);
}

Bytes build(int category, const char* command, const uint8_t* arg, int arglen, const char* to) {
  uint8_t buf[QVMSG_MAX];
  sntlv_msg_init(buf, QVMSG_MAX, category);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMD, 2, command);
  sntlv_add_bin(buf, QVMSG_MAX, TLV_CMDARG, arglen, arg);
  return finish(buf, to);
}

}  // namespace

Intake parseMessage(const uint8_t* message, int length) {
  Intake in;
  in.event = kYvoEvent_NOP;
  qvTlvSlot slots[kSlots];
  if (message == nullptr || length < TLV_HDR_LEN || length > QVMSG_MAX ||
      sntlv_parse(message, length, kPolicy, kSlots, slots) != 0) {
    in.fault = kMalformed;
    return in;
  }
  in.category = message[3];
  if (slots[kCmd].value != nullptr) {
    // A command shorter than two bytes is kept as it is and then matches none of the commands
    // below.
    const int n = slots[kCmd].len < 2 ? slots[kCmd].len : 2;
    std::memcpy(in.command, slots[kCmd].value, static_cast<size_t>(n));
    in.command[n] = '\0';
  }
  switch (in.category) {
    case CAT_QVNET_CMD:
      if (!commandIs(in, "CN")) {
        in.fault = kCnBadCommand;
      } else {
        parseNotice(slots[kArg], &in);
      }
      break;
    case CAT_PLT_RSP:
      if (!commandIs(in, "CR")) {
        in.fault = kCrBadCommand;
      } else if (slots[kRsp].value == nullptr || slots[kRsp].len < 1) {
        in.fault = kCrNoStatus;
      } else {
        in.event = slots[kRsp].value[0] == 0 ? kYvoEvent_CSIRegisterAck : kYvoEvent_CSIRegisterNack;
      }
      break;
    case CAT_YVO_CMD:
      if (!commandIs(in, "EV")) {
        in.fault = kEvBadCommand;
      } else if (slots[kArg].value == nullptr || slots[kArg].len < 4) {
        in.fault = kEvNoArgument;
      } else {
        // The number is passed on as it came, low byte first: 21 0 0 0 is kYvoEvent_Tick. Further
        // argument bytes are ignored.
        in.event = qv_load_le32(slots[kArg].value);
        // The suspend is acknowledged to whatever mailbox its sender names:
        // the text up to its end or its first NUL (the send never waits).
        if (slots[kSrc].value != nullptr) {
          // The element need not end in a NUL, so strnlen is bounded by its length. Without a
          // source element replyBox stays empty.
          const char* src = reinterpret_cast<const char*>(slots[kSrc].value);
          in.replyBox.assign(src, strnlen(src, static_cast<size_t>(slots[kSrc].len)));
        }
      }
      break;
    case CAT_QVNET_RSP:
      if (slots[kCmd].value == nullptr) {
        in.fault = kNraNoCommand;
      } else if (commandIs(in, "NA")) {
        if (slots[kRsp].value == nullptr || slots[kRsp].len < 1) {
          in.fault = kNaNoStatus;
        } else if (slots[kRsp].value[0] == 0 && slots[kRsp].len >= 2) {
          // Status and handle are the first two bytes: 0 7 is a grant with handle 7, while 1 7 or
          // a lone 0 ends as kYvoEvent_NraNack.
          in.granted = true;
          in.handle = slots[kRsp].value[1];
          in.event = kYvoEvent_NraAck;
        } else {
          // A grant without its handle cannot be given back: refused.
          in.event = kYvoEvent_NraNack;
        }
      } else if (commandIs(in, "NR")) {
        // The answer to a release yields no event; it is only marked, whatever status it carries.
        in.fault = kNrReply;
      } else {
        in.fault = kNraBadCommand;
      }
      break;
    default:
      in.fault = kUnhandledCategory;
      break;
  }
  return in;
}

// The answer is read back as an ack or nack event that names neither key nor op, so a caller with
// several requests open cannot tell from the event which one was answered.
Bytes csiRegisterMessage(uint8_t op, uint8_t key) {
  const uint8_t arg[2] = {op, key};
  return build(CAT_PLT_CMD, "CR", arg, 2, QVMBOXtoQVNET);
}

Bytes nraAllocateMessage() {
  // sizeof counts the closing zero, so all nine bytes are sent.
  const uint8_t arg[9] = {kOwnerOffloadToCloud, 0, 0, 120, 0, 'Y', 'V', 'O', 0};
  return build(CAT_QVNET_CMD, "NA", arg, sizeof arg, QVMBOXtoQVNET);
}

// The handle must be the one parseMessage took from the grant. Pointing at the parameter is enough
// because build copies it before returning.
Bytes nraDeallocateMessage(uint8_t handle) {
  return build(CAT_QVNET_CMD, "NR", &handle, 1, QVMBOXtoQVNET);
}

// Addressed to the supervisor's own mailbox, so the event returns through parseMessage; the byte
// order here must match its little-endian read.
Bytes eventMessage(uint32_t event) {
  const uint8_t arg[4] = {static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8),
                          static_cast<uint8_t>(event >> 16), static_cast<uint8_t>(event >> 24)};
  return build(CAT_YVO_CMD, "EV", arg, 4, QVMBOXtoYVO);
}

// The zero byte travels as TLV_CMDARG, where build puts each argument, although the category is a
// response.
Bytes suspendAckMessage(const std::string& box) {
  const uint8_t zero = 0;
  return build(CAT_YVO_RSP, "EV", &zero, 1, box.c_str());
}

}  // namespace YVO
