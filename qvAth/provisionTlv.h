// Network provisioning over TLV (module qvNetwork): scan request, scan-list
// pages, use or add a network, delete saved networks. The requests come
// from the network manager's clients through "/to_qvnet" in category 12;
// refusals of a use or add travel in the result event "CZ", never in the
// answer, whose TLV_RSPARG is always 0.
//
//   "NI" {2 bytes, not read}          -> {0, requested scan identifier}
//   "al" {first, count, u16 BE budget[, want id]}
//        -> {0, visible count, 96, first index or 255, entries[, id]} + entries
//   "CL"/"CT" {u8; 96-byte entry}     -> {0} and 'G', answered at once;
//        then "CZ" now or after the connection attempt
//   "CD"/"WF" {u8 all[; 96-byte entry]} -> {0} and 'G'
//
// Handlers: (message without end marker, its length, capacity, row);
// result the bytes appended to the answer, or -1 when nothing more is to
// be sent (the answer went already, or the request was dropped: a missing
// required element or a requester name over 23 characters). Main thread.
#pragma once

#include <cstdint>

int TLCsetNI(uint8_t* msg, int len, int cap, int row);
int TLCgetAL(uint8_t* msg, int len, int cap, int row);
int TLCsetCL(uint8_t* msg, int len, int cap, int row);
int TLCsetCT(uint8_t* msg, int len, int cap, int row);
int TLCsetCD(uint8_t* msg, int len, int cap, int row);
