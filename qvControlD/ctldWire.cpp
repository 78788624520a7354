/*
 * Writes replies and events as tagged messages and reads the parts of incoming ones: command
 * arguments, the sender's mailbox name and CSI notices. Both outgoing kinds pass through
 * serializeResult and differ in their message category. The text readers stop at a NUL or at the
 * end of the data, whichever comes first, and give an empty text or false for input they cannot
 * use.
 */
#include "ctldWire.h"

#include <cstring>

#include "qvTLcmds.h"

namespace {

constexpr size_t kMailboxNameMax = 255;

// A reply and a push have one form: the result, the payload when there is
// one, the end marker.
int serializeResult(Msg& message, int result, const uint8_t* payload, size_t length, uint8_t* out,
                    size_t capacity, const std::string& why = std::string()) {
  // Tested before the length is narrowed to 16 bits for the element below.
  if (out == nullptr || length > static_cast<size_t>(CTLD_PAYLOAD_MAX)) {
    return -1;
  }
  uint8_t code[4];
  MemStream codeStream(code, sizeof code);
  codeStream << result;
  message.addElement(TLV_RSP, sizeof code, code);
  // An empty payload adds no element at all, so a receiver must not expect one of length zero.
  if (payload != nullptr && length > 0) {
    message.addElement(TLV_RSPARG, static_cast<unsigned short>(length), payload);
  }
  if (!why.empty()) {
    message.addElement(TLV_ERRTEXT, static_cast<unsigned short>(why.size()),
                       reinterpret_cast<const unsigned char*>(why.data()));
  }
  // Goes in last, after the optional elements, because it marks the end of the message.
  message.addElement(TLV_EE, 0, nullptr);
  // Limited before the cast: a capacity of 65536 would otherwise become 0.
  const unsigned short room = static_cast<unsigned short>(capacity > QVMSG_MAX ? QVMSG_MAX : capacity);
  MemStream stream(out, room);
  stream << message;
  // After -1 the buffer may hold part of a message and must not be sent.
  return stream.good() ? stream.getLength() : -1;
}

}  // namespace

ResponseMsg::ResponseMsg() : Msg(CAT_QVCTRL_RSP) {}
ResponseMsg::~ResponseMsg() = default;

EventMsg::EventMsg() : Msg(CAT_QVCTRL_EVENT_CMD) {}
EventMsg::~EventMsg() = default;

int ctld_serialize_response(int result, const uint8_t* payload, size_t length, uint8_t* out, size_t capacity,
                            const std::string& why) {
  ResponseMsg message;
  return serializeResult(message, result, payload, length, out, capacity, why);
}

// An event carries result 0. The text "{}" travels as 3 bytes, while an empty text sends no
// payload element.
int ctld_serialize_event(const std::string& json, uint8_t* out, size_t capacity) {
  EventMsg message;
  // The text travels with its NUL, which the length counts.
  const size_t length = json.empty() ? 0 : json.size() + 1;
  return serializeResult(message, 0, reinterpret_cast<const uint8_t*>(json.c_str()), length, out, capacity);
}

std::string CommandArg::textAt(size_t offset, size_t room) const {
  if (!present || data == nullptr || offset >= length) {
    return std::string();
  }
  // The offset is known to be below the length here, so the subtraction cannot wrap.
  const size_t available = length - offset < room ? length - offset : room;
  const char* text = reinterpret_cast<const char*>(data + offset);
  return std::string(text, strnlen(text, available));
}

// Does no check of its own: the caller must know that data is set and that offset + 4 lies within
// length, as wifi_read_ssid_config does. The value is taken in host order from any alignment.
uint32_t CommandArg::u32At(size_t offset) const {
  uint32_t value = 0;
  std::memcpy(&value, data + offset, sizeof value);
  return value;
}

std::string ctld_request_source(const Msg& request) {
  const MsgElement* src = request.findElement(TLV_SRC);
  if (src == nullptr || src->getData() == nullptr || src->getDataLength() == 0) {
    return std::string();
  }
  const char* text = reinterpret_cast<const char*>(src->getData());
  // The name may come with or without its NUL; the element's length bounds it either way.
  std::string name(text, strnlen(text, src->getDataLength()));
  // Accepts one leading slash with at least one character after it and no other slash, the
  // portable form of a message queue name. "/" and "/a/b" give an empty text, which callers must
  // treat as no source.
  if (name.size() < 2 || name.size() > kMailboxNameMax || name[0] != '/' ||
      name.find('/', 1) != std::string::npos) {
    return std::string();
  }
  return name;
}

bool ctld_parse_csi_notice(const uint8_t* arg, size_t length, CsiNotice* out) {
  constexpr size_t kHeader = 5;
  if (arg == nullptr || out == nullptr || length < kHeader) {
    return false;
  }
  out->key = arg[0];
  // The length is little-endian. Each byte is widened to unsigned first, since shifting a byte of
  // 128 or more by 24 as an int would overflow.
  const uint32_t declared = static_cast<uint32_t>(arg[1]) | (static_cast<uint32_t>(arg[2]) << 8) |
                            (static_cast<uint32_t>(arg[3]) << 16) | (static_cast<uint32_t>(arg[4]) << 24);
  const size_t present = length - kHeader;
  // The declared length is not relied on beyond the data: 100 declared in a notice of 25 bytes
  // reads at most 20. A declared 0 gives an empty text and still succeeds.
  const size_t room = declared < present ? declared : present;
  const char* text = reinterpret_cast<const char*>(arg + kHeader);
  out->text.assign(text, strnlen(text, room));
  return true;
}
