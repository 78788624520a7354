// Messages as the router hands them to a handler (end marker removed), the
// send function that records what the store sends, and the in-memory
// documents of a store under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvMailboxes.h"
#include "qvTlv.h"

namespace csitest {

struct Element {
  uint8_t type;
  std::vector<uint8_t> value;
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A record {key, u32 little-endian length, value}.
std::vector<uint8_t> Record(uint8_t key, const std::vector<uint8_t>& value);
std::vector<uint8_t> Record(uint8_t key, uint32_t claimed, const std::vector<uint8_t>& value);

// A message of the category with the elements, without end marker, in a
// buffer of QVMSG_MAX bytes; the header holds the length.
struct Msg {
  std::vector<uint8_t> buf = std::vector<uint8_t>(QVMSG_MAX, 0);
  int len() const { return sntlv_msg_len(buf.data(), QVMSG_MAX); }
  uint8_t* data() { return buf.data(); }
  // Bytes of the message from its header to its total length.
  std::vector<uint8_t> bytes() const { return std::vector<uint8_t>(buf.begin(), buf.begin() + len()); }
};
Msg Build(int category, const std::vector<Element>& elements);
// The usual command: TLV_CMD, TLV_CMDARG, TLV_SRC, TLV_DST.
Msg Command(int category, const std::string& cmd, const std::vector<uint8_t>& arg, const std::string& src,
            const std::string& dst = QVMBOXtoQVNET);

// Complete messages as the store sends them.
std::vector<uint8_t> Complete(int category, const std::vector<Element>& elements);
// The "CN" the store sends to mbox.
std::vector<uint8_t> Notice(const std::vector<uint8_t>& record, const std::vector<uint8_t>& context,
                            const std::string& mbox);

// What went out: mailbox and bytes, in order.
struct Sent {
  std::string mbox;
  std::vector<uint8_t> bytes;
};
std::vector<Sent>& SentMessages();
int RecordSend(const char* mbox, const uint8_t* msg, int len);

// The value of the first element of the type in a complete message.
std::vector<uint8_t> ElementValue(const std::vector<uint8_t>& msg, uint8_t type);

// Fresh in-memory documents: the configuration's three sections, the
// dynamic state and a manufacturing document with "camerasn"; no
// subscriptions, no save flags, the recording send function.
void FreshStore();

}  // namespace csitest
