/*
 * Cuts one length-prefixed message into packets and joins such packets back into a message. For
 * sending, init_CMSFragmentStruct checks the message header once, then repeated calls of
 * CMSFragmentStruct_GetNextFragment produce the packets until one returns null. For receiving,
 * cms_assembler_join is fed packet by packet and keeps its progress in the assembler, where a
 * negative remaining means idle. Source, output and join buffers belong to the caller and must
 * outlive the calls that use them.
 */
#include "cmFrag.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t HDR_CONT = 0x80;
constexpr uint8_t HDR_KIND_MASK = 0x60;
constexpr uint8_t HDR_KIND_5BIT = 0x00;
constexpr uint8_t HDR_KIND_13BIT = 0x20;

// Needs two readable bytes. 0x21 0x04 gives 1 * 256 + 4 = 260, and the largest value is 8191.
int length13(const uint8_t* p) {
  return ((p[0] & 0x1f) << 8) | p[1];
}

}  // namespace

// The struct is written only after every check has passed, so a refused message leaves it
// unchanged. The message is referenced, not copied.
int init_CMSFragmentStruct(CMSFragmentStruct* frag, const uint8_t* message, int msg_len, uint8_t* output,
                           int packet_size) {
  if (frag == nullptr)
    return CMS_ERR_NO_STRUCT;
  if (message == nullptr || msg_len < 1)
    return CMS_ERR_NO_MESSAGE;
  if (output == nullptr)
    return CMS_ERR_NO_OUTPUT;
  uint8_t h = message[0];
  if (h & HDR_CONT)
    return CMS_ERR_CONTINUATION;
  int hdr;
  int len;
  if ((h & HDR_KIND_MASK) == HDR_KIND_5BIT) {
    hdr = 1;
    len = h & 0x1f;
  } else if ((h & HDR_KIND_MASK) == HDR_KIND_13BIT) {
    hdr = 2;
    if (msg_len < 2)
      return CMS_ERR_SHORT_MESSAGE;
    len = length13(message);
  } else {
    return CMS_ERR_LENGTH_FORM;
  }
  if (packet_size < hdr)
    return CMS_ERR_PACKET_SIZE;
  // The short form may not be split: with 20-byte packets it carries at most 19 payload bytes.
  if (hdr == 1 && len + 1 > packet_size)
    return CMS_ERR_NOT_ONE_PACKET;
  if (hdr + len > msg_len)
    return CMS_ERR_SHORT_MESSAGE;
  frag->source = message;
  frag->output = output;
  frag->cursor = message;
  frag->remaining = len;
  frag->counter = -1;
  frag->packet_size = packet_size;
  frag->header_len = hdr;
  return 0;
}

// Each call overwrites the output buffer, so a packet must be sent or copied before the next call.
// With 20-byte packets, a 50-byte payload behind a 2-byte header leaves as 20, 20 and 14 bytes,
// carrying 18, 19 and 13 of payload.
uint8_t* CMSFragmentStruct_GetNextFragment(CMSFragmentStruct* frag, int* length) {
  if (frag == nullptr) {
    if (length != nullptr)
      *length = -1;
    return nullptr;
  }
  int n;
  if (frag->counter < 0) {
    // The start packet always leaves, even for a message without payload.
    int whole = frag->header_len + frag->remaining;
    n = std::min(whole, frag->packet_size);
    std::memcpy(frag->output, frag->cursor, static_cast<size_t>(n));
    frag->remaining -= n - frag->header_len;
  } else if (frag->remaining > 0) {
    int body = std::min(frag->packet_size - 1, frag->remaining);
    // The first continuation has counter 0, and the 33rd wraps to 0 again.
    frag->output[0] = static_cast<uint8_t>(HDR_CONT | (frag->counter & 0x1f));
    std::memcpy(frag->output + 1, frag->cursor, static_cast<size_t>(body));
    frag->remaining -= body;
    n = body + 1;
  } else {
    *length = 0;
    return nullptr;
  }
  // A continuation's header byte does not come from the source, hence n - 1. This must precede the
  // increment, because the counter's sign tells the start packet apart.
  frag->cursor += frag->counter < 0 ? n : n - 1;
  frag->counter++;
  *length = n;
  return frag->output;
}

int cms_assembler_init(CMSAssembler* as, uint8_t* buffer, int capacity) {
  if (as == nullptr || buffer == nullptr || capacity <= 4)
    return -1;
  as->buffer = buffer;
  as->capacity = capacity;
  cms_assembler_reset(as);
  return 0;
}

// Leaves the buffer's bytes alone, which lets cms_assembler_join reset first and still return a
// finished message.
void cms_assembler_reset(CMSAssembler* as) {
  as->cursor = as->buffer;
  as->remaining = -1;
  as->expected = -1;
}

uint8_t* cms_assembler_join(CMSAssembler* as, const uint8_t* packet, int length, int* result) {
  if (as == nullptr || as->buffer == nullptr || packet == nullptr || length < 1) {
    *result = -1;
    if (as != nullptr && as->buffer != nullptr)
      cms_assembler_reset(as);
    return nullptr;
  }
  uint8_t h = packet[0];
  if (as->remaining >= 0 && !(h & HDR_CONT))
    cms_assembler_reset(as);  // a new message drops the partial one

  if (as->remaining < 0) {
    if (h & HDR_CONT) {
      *result = -2;
      return nullptr;
    }
    if ((h & HDR_KIND_MASK) == HDR_KIND_5BIT) {
      if (length > as->capacity) {
        *result = -3;
        return nullptr;
      }
      std::memcpy(as->buffer, packet, static_cast<size_t>(length));
      *result = length;
      cms_assembler_reset(as);
      return as->buffer;
    }
    if ((h & HDR_KIND_MASK) != HDR_KIND_13BIT)
      return nullptr;
    if (length < 2) {
      *result = -1;
      return nullptr;
    }
    int total = length13(packet) + 2;
    // Checking the whole announced size here protects the later continuation copies too, since
    // they are limited by remaining.
    if (total > as->capacity) {
      *result = -3;
      return nullptr;
    }
    int n = std::min(total, length);
    std::memcpy(as->buffer, packet, static_cast<size_t>(n));
    if (n == total) {
      // Bytes a start packet carries behind its announced length do not
      // belong to the message.
      *result = total;
      cms_assembler_reset(as);
      return as->buffer;
    }
    // For a length of 260 the total is 262, so a 20-byte start packet leaves 242 bytes to come.
    as->cursor = as->buffer + n;
    as->remaining = total - n;
    as->expected = 0;
    *result = 0;
    return nullptr;
  }

  int n = length - 1;
  if (n == 0 || n > as->remaining) {
    *result = -5;
    cms_assembler_reset(as);
    return nullptr;
  }
  std::memcpy(as->cursor, packet + 1, static_cast<size_t>(n));
  as->cursor += n;
  as->remaining -= n;
  as->expected = ((h & 0x1f) + 1) % 32;
  if (as->remaining > 0) {
    *result = 0;
    return nullptr;
  }
  *result = length13(as->buffer) + 2;
  cms_assembler_reset(as);
  return as->buffer;
}
