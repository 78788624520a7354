/*
 * Parses mailbox messages into typed elements and builds the answers to requests. Elements does
 * the walking and checking; Find and Answer both work on the list it fills, Find by scanning for a
 * type, Answer by re-typing and extending the list.
 */
#include "mq_peer.h"

namespace mqpeer {

namespace {

constexpr uint8_t kSrc = 'D';
constexpr uint8_t kDst = 'C';
constexpr uint8_t kRspArg = 'E';
constexpr uint8_t kEnd = 0xEE;

}  // namespace

bool Elements(const Bytes& message, std::vector<qvtest::Elem>* elements) {
  elements->clear();
  if (message.size() < 8 || ((message[0] << 8) | message[1]) != static_cast<int>(message.size())) {
    return false;
  }
  size_t at = 4;
  // Each element has four bytes of head, its length in the middle two, then the value. A 13-byte
  // message with one 1-byte value steps from 4 to 9, where the end marker must fill exactly the
  // last four bytes.
  while (at + 4 <= message.size()) {
    const size_t length = static_cast<size_t>(message[at + 1] << 8 | message[at + 2]);
    const uint8_t type = message[at + 3];
    if (at + 4 + length > message.size()) {
      return false;
    }
    if (type == kEnd) {
      return length == 0 && at + 4 == message.size();
    }
    elements->push_back({type, Bytes(message.begin() + static_cast<long>(at) + 4,
                                     message.begin() + static_cast<long>(at + 4 + length))});
    at += 4 + length;
  }
  return false;
}

bool Find(const Bytes& message, uint8_t type, Bytes* value) {
  std::vector<qvtest::Elem> elements;
  if (!Elements(message, &elements)) {
    return false;
  }
  for (const qvtest::Elem& e : elements) {
    if (e.type == type) {
      *value = e.value;
      return true;
    }
  }
  return false;
}

Bytes Answer(const Bytes& request, const Bytes* rsp) {
  std::vector<qvtest::Elem> elements;
  Elements(request, &elements);
  for (qvtest::Elem& e : elements) {
    if (e.type == kSrc) {
      e.type = kDst;
    } else if (e.type == kDst) {
      e.type = kSrc;
    }
  }
  if (rsp != nullptr) {
    elements.push_back({kRspArg, *rsp});
  }
  return qvtest::Message(request.size() > 3 ? request[3] + 1 : 1, elements);
}

}  // namespace mqpeer
