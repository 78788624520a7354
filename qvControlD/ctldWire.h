// The control daemon's messages: its reply to a command (ResponseMsg,
// category 21), its mailbox push (EventMsg, category 22), the command
// argument as the dispatcher sees it, the CSI notice it receives from the
// network manager and the subscription request it sends there.
//
// Reply and push on the wire:
//   header   u16 big-endian total length, 0, category
//   TLV_RSP  4 bytes: the result, 32-bit signed, host order
//   TLV_RSPARG the payload (only when there is one)
//   TLV_EE
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Msg.h"
#include "qvCsiKeys.h"
#include "qvMailboxes.h"

// A reply or push leaves room for this much payload in one message.
constexpr int CTLD_PAYLOAD_MAX = QVMSG_MAX - TLV_HDR_LEN - (TLV_ELEM_HDR + 4) - TLV_ELEM_HDR - TLV_ELEM_HDR;

class ResponseMsg : public Msg {
 public:
  ResponseMsg();
  ~ResponseMsg() override;
};

class EventMsg : public Msg {
 public:
  EventMsg();
  ~EventMsg() override;
};

// Writes a reply into out: TLV_RSP with the result, TLV_RSPARG when payload
// is given with a non-zero length, TLV_ERRTEXT when `why` is a text (what did
// not answer a failed command), TLV_EE. Returns the message length, or -1
// (nothing usable in out) when it does not fit in capacity.
int ctld_serialize_response(int result, const uint8_t* payload, size_t length, uint8_t* out, size_t capacity,
                            const std::string& why = std::string());
// A mailbox push: TLV_RSP 0, TLV_RSPARG the JSON text with its NUL when the
// text is not empty, TLV_EE. -1 when it does not fit.
int ctld_serialize_event(const std::string& json, uint8_t* out, size_t capacity);

// The command argument of a request: absent, or `length` bytes (possibly 0)
// that belong to the received message.
struct CommandArg {
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool present = false;

  // The text at `offset` up to its NUL, read within `room` bytes and within
  // the argument; empty when the offset lies outside.
  std::string textAt(size_t offset, size_t room) const;
  // Host-order numbers at an offset; the caller has checked the length.
  uint32_t u32At(size_t offset) const;
  uint8_t u8At(size_t offset) const { return data[offset]; }
};

// The source mailbox of a request (TLV_SRC, up to its NUL), or empty when the
// element is missing, empty, or not a mailbox name ("/" and at most 255
// characters).
std::string ctld_request_source(const Msg& request);

// A "CN" notice of the network manager: {u8 key, u32 little-endian length,
// value}. The value is taken up to its NUL within both the declared length
// and the bytes present. False for an argument shorter than 5 bytes.
struct CsiNotice {
  uint8_t key = 0;
  std::string text;
};
bool ctld_parse_csi_notice(const uint8_t* arg, size_t length, CsiNotice* out);

// Mailboxes and keys of the daemon.
