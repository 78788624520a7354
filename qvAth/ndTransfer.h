// The saved-network document from the network manager: "nd" chunks (the
// form of ndChunk.h), sent when the Wi-Fi manager starts.
//
// The chunks are joined in a buffer of the announced total; the last one
// hands the document to save_list_load. A total of 0 means the network
// manager holds no document: the import file is read, a new IV drawn and
// the list stored at once. Every chunk is answered with TLV_RSPARG u8 0,
// or 1 when it is refused: no memory, a total above ND_TEXT_MAX, a chunk
// without a transfer under way, a chunk whose length disagrees with its
// element or that runs past the total, or a last chunk that leaves the
// document short. A refused chunk ends the transfer; the list stays as it
// was. Main thread only.
#pragma once

#include <cstdint>

// Largest document: 50 networks of a few hundred bytes each.
constexpr uint32_t ND_TEXT_MAX = 64 * 1024;

// The "nd" handler: (message without end marker, its length, capacity,
// row); returns the bytes appended to the reply, or -1 (dropped).
int ATsetND(uint8_t* msg, int len, int cap, int row);

// True while a transfer waits for further chunks; nd_transfer_reset
// forgets it.
bool nd_transfer_open();
void nd_transfer_reset();
