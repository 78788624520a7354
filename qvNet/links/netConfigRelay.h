// The saved-network list and the camera's network-configuration requests on
// their way to the Wi-Fi manager.
//
// The Wi-Fi manager keeps the saved networks but stores them here: after
// every change it sends the list (its own JSON text, passphrases enciphered)
// as "ND" chunks, which become the item "Network" at the top of the
// configuration; after every "MD" reply the list goes back as "nd" chunks.
// Both directions use the 9-byte TLV_CMDARG
//   u8 flags (1 first chunk, 4 last chunk), u32 total, u32 chunk length
// (little-endian) and carry the chunk in a TLV_APSSID element, at most
// NDCHUNK_MAX bytes a chunk.
//
// An "ND" chunk is stored only when it fits what the transfer announced:
// its length agrees with its element, at most NDCHUNK_MAX bytes, the total
// at most NDTEXT_MAX and the same in every chunk, and the chunks fill the
// text in order up to exactly the total. A chunk that does not is answered
// {1} and ends the transfer; the stored list stays as it was. A text that is
// not JSON is answered {0} and not stored. Main thread only.
#pragma once

#include <cstdint>

constexpr int NDCHUNK_MAX = 1400;
// Largest saved-network text: the Wi-Fi manager keeps at most 50 networks,
// a few hundred bytes each.
constexpr uint32_t NDTEXT_MAX = 64 * 1024;

// Handlers of the router (netRouter.h).
int ATsetND(uint8_t* msg, int len, int cap, int row);      // "ND" chunk
int ATrspMD(uint8_t* msg, int len, int cap, int row);      // "MD" reply: send the list
int KQfwdCQ(uint8_t* msg, int len, int cap, int row);      // camera: quick add
int ATrspCLCTCD(uint8_t* msg, int len, int cap, int row);  // replies to CL, CT, CQ, CD

// Sends one "nd" chunk from the front of `remaining` bytes at `text` of a
// list of `total` bytes; returns the chunk's length (0 for the empty list).
int ATsendND(const char* text, int remaining, int total);

// True while a transfer waits for its further chunks.
bool nd_transfer_open();
// Forgets an open transfer (start of a test).
void nd_transfer_reset();
