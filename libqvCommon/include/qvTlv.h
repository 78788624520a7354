// TLV messages: the wire format of every mailbox message.
//
//   header   u16 big-endian total length (header included), u8 0, u8 category
//   element  u8 0, u16 big-endian value length, u8 type, value bytes
//
// A complete message ends with the element TLV_EE (length 0) and is at most
// QVMSG_MAX bytes. The functions work in place on a caller's buffer and never
// allocate. Names (TLV_CMD, TLV_SRC, TLV_DST) are appended without a NUL: the
// reserved 0 that opens the next element terminates them.
//
// Outside bytes: check a received message with sntlv_validate(buf, received)
// before any other call. The other readers never look past the total length
// of the header (itself capped at QVMSG_MAX), and buf must hold that many
// bytes: receive into buffers of QVMSG_MAX bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Largest message, and message size of every TLV mailbox.
constexpr int QVMSG_MAX = 1500;
constexpr int TLV_HDR_LEN = 4;   // message header
constexpr int TLV_ELEM_HDR = 4;  // element header
// Longest value of one element: a message of QVMSG_MAX bytes that holds only
// that element and the end marker. Policy rows of variable values use it.
constexpr int TLV_VALUE_MAX = QVMSG_MAX - TLV_HDR_LEN - 2 * TLV_ELEM_HDR;
// Longest mailbox name in TLV_SRC or TLV_DST: NAME_MAX characters and the
// closing NUL that some senders include.
constexpr int TLV_NAME_MAX = 256;

enum qvTlvType : uint8_t {
  TLV_CMD = 0x41,      // 'A' two-letter command; a 4-byte command id in category 20
  TLV_CMDARG = 0x42,   // 'B' command argument, may be empty
  TLV_DST = 0x43,      // 'C' destination mailbox name
  TLV_SRC = 0x44,      // 'D' source mailbox name, the address of the reply
  TLV_RSPARG = 0x45,   // 'E' status byte (0 ack, 1 refused) or reply data
  TLV_CONTEXT = 0x46,  // 'F' {feature id, action id} or a subscription's key list
  // 'G'..'W' belong to particular links.
  TLV_MODES = 0x47,              // 'G' interface modes
  TLV_RCSSID = 0x48,             // 'H' remote control's / network's SSID
  TLV_RC_MAC = 0x49,             // 'I' remote control's MAC text
  TLV_APSSID = 0x4A,             // 'J' access point's SSID, or a chunk of data
  TLV_APPASS = 0x4B,             // 'K' access point's passphrase
  TLV_CHANNEL = 0x4C,            // 'L' forced access-point channel
  TLV_ERRTEXT = 0x4E,            // 'N' error text of a reply
  TLV_CFG_ALLOWED = 0x4F,        // 'O' configuration allowed; a reply mailbox in "PD"
  TLV_MDNS_SERIAL = 0x51,        // 'Q'
  TLV_MDNS_NAME = 0x52,          // 'R'
  TLV_MDNS_FIRMWARE = 0x53,      // 'S'
  TLV_MDNS_MODEL = 0x54,         // 'T'
  TLV_MDNS_MODEL_NUMBER = 0x55,  // 'U'
  TLV_APRSSI = 0x56,             // 'V' four signed bytes
  TLV_ANALYTICS_SOURCE = 0x57,   // 'W' one byte
  TLV_VOID = 0x58,               // 'X' voided in place, value zeroed
  TLV_RSP = 0xEC,                // result code of the control daemon's replies
  TLV_EE = 0xEE,                 // end marker
};

// Writes the header {4, 0, category}; returns 4.
int sntlv_msg_init(uint8_t* buf, int capacity, int category);
// Total length from the header, as a signed 16-bit number.
int sntlv_msg_len(const uint8_t* buf, int capacity);
// Appends one element; returns length + 4, or 0 (nothing written) when it
// does not fit in capacity or the message header is broken. An empty
// TLV_SRC or TLV_DST is a programming error and ends the process.
int sntlv_add_bin(uint8_t* buf, int capacity, int type, int length, const void* value);
// As sntlv_add_bin with the first `length` (0 to 4) bytes of value, least
// significant first.
int sntlv_add_dat(uint8_t* buf, int capacity, int type, int length, uint32_t value);

// First element of the type (pointer to its reserved byte) whose bytes lie
// wholly inside the total length, or null.
uint8_t* tlv_find(uint8_t* buf, int type);
const uint8_t* tlv_find(const uint8_t* buf, int type);
// Value length and value of an element that tlv_find returned.
inline int tlv_elem_len(const uint8_t* elem) {
  return (elem[1] << 8) | elem[2];
}
inline const uint8_t* tlv_elem_value(const uint8_t* elem) {
  return elem + TLV_ELEM_HDR;
}
inline uint8_t* tlv_elem_value(uint8_t* elem) {
  return elem + TLV_ELEM_HDR;
}

// Copies the first element's value into dst when it is shorter than dstsize;
// returns its length, 0 when missing or too long. No NUL is written.
int sntlv_find(void* dst, int dstsize, int type, const uint8_t* buf);
// As sntlv_find, NUL-terminated; returns the length or -1 (dst is then "").
int sntlv_find_str(char* dst, int dstsize, int type, const uint8_t* buf);

// 0 for a well-formed message; -1 bad total or end marker; -2/-3 lengths
// that do not add up.
int tlv_validate(const uint8_t* buf);
// tlv_validate for `len` received bytes: also -1 when the header claims more
// bytes than were received.
int sntlv_validate(const uint8_t* buf, int len);

// Re-types the first element of the type to TLV_VOID and zeroes its value.
// Returns 0, or -1 (ASSERT line, message unchanged) when there is none.
int sntlv_void(uint8_t* buf, int type);
// Removes the first element of the type and returns minus its size; 0 (ASSERT
// line, message unchanged) when there is none. Elements behind it move up.
int sntlv_remove(uint8_t* buf, int capacity, int type);

// Copies length bytes when they fit in dstsize; returns length, else 0.
int snLoclbin(void* dst, int dstsize, int length, const void* src);
// Writes the low `length` (1 to 4) bytes of value as characters, most
// significant first, as many as fit in dstsize; returns the count. No NUL.
int snLoclItoI(void* dst, int dstsize, int length, uint32_t value);

// Table-driven reading of a received message: one policy row per element of
// interest; the parse fills one slot per row from the first element of that
// type. A slot stays empty (value null) when the element is absent or its
// length is outside [min, max]. `check` is the condition the ASSERT line of
// SNTLV_REQUIRE shows when the row is required and its element is missing
// (for example "tlvsrc != NULL"); null shows "policy row N present".
struct qvTlvPolicy {
  uint8_t type;
  uint16_t min;
  uint16_t max;
  const char* check = nullptr;
};
enum qvTlvSlotState : uint8_t { TLV_SLOT_MISSING = 0, TLV_SLOT_OK = 1, TLV_SLOT_BADLEN = 2 };
struct qvTlvSlot {
  const uint8_t* value;
  int len;
  qvTlvSlotState state;
  const char* check = nullptr;  // the policy row's check
};
// Returns sntlv_validate's result; slots are filled only for a valid message.
int sntlv_parse(const uint8_t* buf, int len, const qvTlvPolicy* policy, int count, qvTlvSlot* slots);
// The slots of a message that was already checked, as a handler behind a
// validating dispatcher sees it (its end marker may have been removed): as
// sntlv_parse without the validation, bounded by the header's total length.
void sntlv_fill(const uint8_t* buf, const qvTlvPolicy* policy, int count, qvTlvSlot* slots);

// Bit of policy row i in the `required` mask of sntlv_require_at.
constexpr uint32_t sntlv_row(int i) {
  return 1u << i;
}
// True when every row in `required` found its element (of any length).
// Otherwise writes the ASSERT line of QV_CHECK at file/func/line with the
// first missing row's check, and returns false: the handler drops the
// message.
bool sntlv_require_at(const qvTlvSlot* slots, int count, uint32_t required, const char* file,
                      const char* func, int line);
#define SNTLV_REQUIRE(slots, required)                                                                  \
  sntlv_require_at((slots), static_cast<int>(sizeof(slots) / sizeof((slots)[0])), (required), __FILE__, \
                   __func__, __LINE__)

// As sntlv_find_str for a slot: copies its value NUL-terminated when it is
// shorter than dstsize and returns its length; -1 (dst is then "") when the
// slot is empty or the value too long.
int sntlv_slot_str(const qvTlvSlot& slot, char* dst, int dstsize);
// A slot's value as a name for logs and look-ups: cut at its first NUL and
// to dstsize - 1 characters, always NUL-terminated; "" for an empty slot.
// Returns the characters copied.
int sntlv_slot_text(const qvTlvSlot& slot, char* dst, int dstsize);

// The slots of one message read through a fixed policy table (sntlv_fill):
//   qvTlvRead in(msg, kPolicy);
//   if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg))) return -1;
template <int N>
struct qvTlvRead {
  qvTlvSlot slot[N];
  qvTlvRead(const uint8_t* buf, const qvTlvPolicy (&policy)[N]) { sntlv_fill(buf, policy, N, slot); }
  const qvTlvSlot& operator[](int i) const { return slot[i]; }
};

// A slot's value inside the caller's writable copy of the message, for a
// handler that answers in place.
inline uint8_t* sntlv_slot_in(uint8_t* buf, const qvTlvSlot& slot) {
  return slot.value == nullptr ? nullptr : buf + (slot.value - buf);
}
