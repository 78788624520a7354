/*
 * Encodes and decodes the packet headers and cuts an outgoing message into packets. A sender picks
 * the header of the first packet, with the length-based constructor or bleResponseHeader, and
 * passes it to bleSplitMessage, which writes it through operator<< and makes the continuation
 * headers itself. Reading goes through operator>>, one header at a time.
 */
#include "blePacketHeader.h"

#include <algorithm>
#include <cstring>

#include "qvLog.h"

namespace {
constexpr uint32_t kExtendedMax = 8188;
constexpr uint32_t kShortMax = 19;
}  // namespace

BlePacketHeader::BlePacketHeader(int len) : start(true), length(uint32_t(len)) {
  headerLength = length > kExtendedMax ? 3 : length > kShortMax ? 2 : 1;
}

BlePacketHeader BlePacketHeader::continuation(uint8_t counter) {
  BlePacketHeader h;
  h.counter = counter;
  return h;
}

MemoryStream& operator<<(MemoryStream& s, const BlePacketHeader& h) {
  if (!h.start) {
    s << uint8_t(0x80 | (h.counter & 0x0F));
    return s;
  }
  switch (h.headerLength) {
    case 1:
      s << uint8_t(h.length);
      break;
    case 2:
      s << uint8_t(((h.length >> 8) & 0x1F) | 0x20) << uint8_t(h.length & 0xFF);
      break;
    case 3:
      s << uint8_t(0x40) << uint8_t((h.length >> 8) & 0xFF) << uint8_t(h.length & 0xFF);
      break;
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unhandled header length");
      break;
  }
  return s;
}

MemoryStream& operator>>(MemoryStream& s, BlePacketHeader& h) {
  uint8_t b0 = s.readU8();
  // A continuation leaves h as it was, its counter not stored, so the caller has to pass a freshly
  // constructed header.
  if (b0 & 0x80)
    return s;
  h.start = true;
  switch ((b0 >> 5) & 0x03) {
    case 0:
      QV_KLOG(UTIL_LOG_DEBUG, "Header has simple length");
      h.length = b0 & 0x1F;
      break;
    case 1: {
      QV_KLOG(UTIL_LOG_DEBUG, "Header has extendel length");
      uint8_t b1 = s.readU8();
      h.headerLength = 2;
      h.length = (uint32_t(b0 & 0x1F) << 8) | b1;
      break;
    }
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Error in format of SDK message, unsupported RLE type. FirstByte is:0x%02x",
              b0);
      break;
  }
  return s;
}

int blePacketCount(int n) {
  if (n < kBlePacketSize)
    return 1;
  // Assumes a first packet with two header bytes and 18 message bytes, the rest rounded up to
  // packets of 19: n = 38 leaves 20 and gives 3 packets.
  return 1 + (n - 18 + kBleContinuationPayload - 1) / kBleContinuationPayload;
}

BlePacketHeader bleResponseHeader(int n) {
  BlePacketHeader h(n);
  h.headerLength = n < kBlePacketSize ? 1 : 2;
  return h;
}

bool bleSplitMessage(const uint8_t* message, int n, const BlePacketHeader& first, const BlePacketSink& emit) {
  uint8_t packet[kBlePacketSize];
  MemoryStream out(packet, sizeof packet);
  out << first;
  if (!out.good() || out.getLength() == 0)
    return false;
  int sent = std::min(n, kBlePacketSize - int(out.getLength()));
  out.writeArray(message, uint16_t(sent));
  if (!emit(packet, out.getLength()))
    return false;
  // Each packet is built in the same buffer, so emit must be done with the bytes when it returns.
  // With a two-byte header n = 50 goes out as 18, 19 and 13 bytes; the counter is 0 at k = 1 and
  // again at k = 17.
  for (int k = 1; sent < n; ++k) {
    out.attach(packet, sizeof packet);
    out << BlePacketHeader::continuation(uint8_t((k - 1) % 16));
    int chunk = std::min(n - sent, kBleContinuationPayload);
    out.writeArray(message + sent, uint16_t(chunk));
    sent += chunk;
    if (!emit(packet, out.getLength()))
      return false;
  }
  return true;
}
