// The header at the front of every 20-byte BLE packet of the control
// protocol, and the rule that cuts an outgoing message into packets.
//
//   byte 0 bit 7 = 1   continuation; bits 3-0 a counter (bits 4-0 accepted)
//   bits 6-5 = 00      short:    length in bits 4-0, 1 header byte
//   bits 6-5 = 01      extended: length bits 12-8 in bits 4-0, byte 1 bits 7-0
//   byte 0 = 0x40      long:     bytes 1-2 the length, big-endian (written only)
//
// The length counts message bytes only, never header bytes.
#pragma once

#include <cstdint>
#include <functional>

#include "memoryStream.h"

constexpr int kBlePacketSize = 20;
constexpr int kBleContinuationPayload = kBlePacketSize - 1;

struct BlePacketHeader {
  bool start = false;
  uint32_t length = 0;
  uint32_t headerLength = 1;
  uint8_t counter = 0;

  // The state a reader starts from: a continuation of length 0.
  BlePacketHeader() = default;
  // First-packet header for a message of `length` bytes; the form follows
  // the length (short below 20, extended to 8188, long above).
  explicit BlePacketHeader(int length);
  static BlePacketHeader continuation(uint8_t counter);
};

// Writes 1 to 3 bytes; an unknown header length logs and writes nothing.
MemoryStream& operator<<(MemoryStream& s, const BlePacketHeader& h);
// Reads a header; an unsupported length form leaves a start header of
// length 0 after an error line.
MemoryStream& operator>>(MemoryStream& s, BlePacketHeader& h);

// Packets an outgoing message of n bytes needs (n > 0).
int blePacketCount(int n);

// Calls emit once per packet: packet 0 with `first` (its header form) and
// 20 - header bytes, then continuation packets of 19 bytes whose counter runs
// (k - 1) mod 16; the last packet is not padded. Stops early and answers
// false when emit does.
using BlePacketSink = std::function<bool(const uint8_t* packet, int length)>;
bool bleSplitMessage(const uint8_t* message, int n, const BlePacketHeader& first, const BlePacketSink& emit);
// The header form of a response: short below 20 bytes, extended otherwise.
BlePacketHeader bleResponseHeader(int n);
