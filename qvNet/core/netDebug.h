// The debug-level command "DB", which switches the logging of the whole
// system, and the start-up loading of the debug words.
//
// "DB" argument: u32 big-endian new g_debug_level (bit 30, copying lines
// to standard output, is always cleared), u32 big-endian new g_debug, and
// an optional byte: not 0 stores both words in the user configuration, 0
// erases them there, absent leaves the configuration alone. An argument
// shorter than 8 bytes is refused with TLV_RSPARG 1 and changes nothing.
// Both words are then published in CSI keys 75 and 76 and sent to the
// real-time side; the answer is TLV_RSPARG 0.
#pragma once

#include <cstdint>

int KQsetDB(uint8_t* msg, int len, int cap, int row);
// Reads "g_debug_level" and "g_debug" ("0x%08x") from the user
// configuration when present, then publishes and sends both words.
void load_debug_words();
