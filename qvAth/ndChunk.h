// The saved-network document's way to the network manager: "ND" chunks of
// at most 1400 bytes in category 12, from "/to_ath" to "/to_qvnet", with
// the 9-byte argument {u8 flags (1 first, 4 last), u32 total, u32 chunk
// length; little-endian} and the chunk in a 'J' element. The network
// manager sends the document back the same way as "nd" (ndTransfer.h).
#pragma once

#include <cstdint>

constexpr int ND_CHUNK_MAX = 1400;
constexpr int ND_HEADER_LEN = 9;
constexpr uint8_t ND_FIRST = 0x1;
constexpr uint8_t ND_LAST = 0x4;

struct NdHeader {
  uint8_t flags;
  uint32_t total;
  uint32_t chunk;
};
void nd_header_pack(const NdHeader& h, uint8_t out[ND_HEADER_LEN]);
NdHeader nd_header_unpack(const uint8_t in[ND_HEADER_LEN]);

// Sends one chunk from the front of `remaining` bytes at `text` of a
// document of `total` bytes, after reporting the number of saved networks
// (CSI key 120). Returns the chunk's length.
int ATsendND_chunk(const char* text, int remaining, int total);
// Sends a whole document chunk by chunk (an empty one as nothing).
void nd_send_document(const char* text, int length);
