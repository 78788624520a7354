// Mailbox messages of the HTTP server's sandbox tests read element by
// element, and answered as the camera and the network manager answer them.
// Messages are built, sent and served with qvtest's bytes and mailboxes.
#pragma once

#include <cstdint>
#include <vector>

#include "qvtest/bytes.h"
#include "qvtest/mailbox.h"

namespace mqpeer {

using qvtest::Bytes;

// The elements of a valid message without its end marker; false for bytes
// that are not a valid message.
bool Elements(const Bytes& message, std::vector<qvtest::Elem>* elements);
// The value of the first element of the type; false when there is none.
bool Find(const Bytes& message, uint8_t type, Bytes* value);
// A request answered as the camera and the network manager answer:
// category + 1, TLV_SRC and TLV_DST re-typed into each other, every other
// element kept, TLV_RSPARG (when `rsp` is given) before the end marker.
Bytes Answer(const Bytes& request, const Bytes* rsp);

}  // namespace mqpeer
