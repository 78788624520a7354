/*
 * Joins 20-byte packets into messages under three policies: collect and parse once at the end,
 * parse packet by packet, or refuse what does not fit in one packet. A start packet resets the
 * builder through the virtual reset(), which also clears the derived class's fields, and sets the
 * expected length. The two fragmented builders use an idle flag to tell a new message from a
 * running one, and a start packet in mid-message begins afresh. The parse stream points at
 * borrowed bytes, so what parse() keeps must be taken out during the call.
 */
#include "messageBuilders.h"

#include <algorithm>
#include <cstring>

#include "qvLog.h"

namespace {
// A received packet as 20 bytes; bytes the record did not carry read as 0.
std::array<uint8_t, kBlePacketSize> copyPacket(const uint8_t* packet, int length) {
  std::array<uint8_t, kBlePacketSize> copy{};
  // A null packet or a length of zero or less gives 20 zero bytes, and bytes beyond 20 are cut
  // off.
  if (packet && length > 0)
    std::memcpy(copy.data(), packet, size_t(std::min(length, kBlePacketSize)));
  return copy;
}
}  // namespace

void FragmentedMessageBuilder::reset(int length) {
  m_expected_length = length;
  m_bytes_received = 0;
  m_parse_stream.reset();
  m_first_header_length = 0;
  m_packets.clear();
}

int FragmentedMessageBuilder::begin(const BlePacketHeader& header) {
  int payload = kBlePacketSize - int(header.headerLength);
  // The reset comes first because it sets the first header length back to 0; the real value is
  // stored after it.
  reset(int(header.length));
  m_fragmented = int(header.length) > payload;
  // A message that fits in this packet leaves the idle flag as it was; addPacket() sets it once
  // the message is joined.
  if (m_fragmented)
    m_idle = false;
  m_first_header_length = int(header.headerLength);
  QV_KLOG(UTIL_LOG_DEBUG, "Got a first packet, fragmented:%d length:%d", m_fragmented, m_expected_length);
  return payload;
}

int FragmentedMessageBuilder::addPacket(const uint8_t* packet, int packetLength,
                                        const BlePacketHeader& header, uint8_t* buffer, int bufferSize) {
  int payload = kBlePacketSize - int(header.headerLength);
  if (m_idle) {
    if (!header.start) {
      QV_KLOG(UTIL_LOG_ERROR, "Got a subsequent packet for non fragmented message! Will ignore");
      return kBleBuildError;
    }
    begin(header);
  } else if (header.start) {
    QV_KLOG(
        UTIL_LOG_ERROR,
        "Got start packet when expecting subsequent packet, dropping previous data and restarting message "
        "with this packet");
    begin(header);
  }

  // The check precedes the push, so 70 packets are accepted and the 71st ends the message with an
  // error.
  if (m_packets.size() >= size_t(kBleMaxPacketsPerMessage)) {
    m_idle = true;
    QV_KLOG(UTIL_LOG_ERROR, "Packet count limit (%d) reached for a single message", kBleMaxPacketsPerMessage);
    return kBleBuildError;
  }
  m_packets.push_back(copyPacket(packet, packetLength));
  // Counts the room after the header, not packetLength. With a 2-byte first header and a 50-byte
  // message, the sums are 18, 37 and 56, so the third packet completes it.
  m_bytes_received += payload;
  if (m_bytes_received < m_expected_length)
    return kBleBuildMore;

  // Set before the buffer check, so that a failure also leaves the builder waiting for a start
  // packet.
  m_idle = true;
  if (!buffer || bufferSize < m_expected_length) {
    QV_KLOG(UTIL_LOG_ERROR, "Temp buffer:%d used is too small to handle message of length:%d", bufferSize,
            m_expected_length);
    return kBleBuildError;
  }
  int joined = 0;
  for (size_t i = 0; i < m_packets.size() && joined < m_expected_length; ++i) {
    // Packets after the first have one header byte. The 50-byte example copies 18, 19 and then 13
    // bytes, the last chunk being cut to the expected length.
    int skip = i == 0 ? m_first_header_length : 1;
    int chunk = std::min(kBlePacketSize - skip, m_expected_length - joined);
    std::memcpy(buffer + joined, m_packets[i].data() + skip, size_t(chunk));
    joined += chunk;
  }
  m_packets.clear();
  m_first_header_length = 1;
  m_parse_stream.attach(buffer, uint16_t(m_expected_length));
  return parse() == 0 ? kBleBuildComplete : kBleBuildError;
}

void FragmentedMessageBuilderSimple::reset(int length) {
  m_expected_length = length;
  m_bytes_consumed = 0;
  m_parse_stream.reset();
}

int FragmentedMessageBuilderSimple::addPacket(const uint8_t* packet, int packetLength,
                                              const BlePacketHeader& header) {
  int payload = kBlePacketSize - int(header.headerLength);
  bool restart = header.start;
  if (m_idle && !header.start) {
    QV_KLOG(UTIL_LOG_ERROR, "Got a subsequent packet for non fragmented message! Will ignore");
    return kBleBuildError;
  }
  if (!m_idle && header.start)
    QV_KLOG(
        UTIL_LOG_ERROR,
        "Got start packet when expecting subsequent packet, dropping previous data and restarting message "
        "with this packet");
  if (restart) {
    reset(int(header.length));
    m_fragmented = int(header.length) > payload;
    if (m_fragmented)
      m_idle = false;
    QV_KLOG(UTIL_LOG_DEBUG, "Got a first packet, fragmented:%d length:%d", m_fragmented, m_expected_length);
  }
  std::array<uint8_t, kBlePacketSize> copy = copyPacket(packet, packetLength);
  // The last packet is cut to what is outstanding: for 30 bytes and a 2-byte first header, the
  // chunks are 18 and then 12.
  int chunk = std::max(0, std::min(m_expected_length - m_bytes_consumed, payload));
  m_parse_stream.attach(copy.data() + header.headerLength, uint16_t(chunk));
  if (parse() == 1) {
    m_idle = true;
    return kBleBuildError;
  }
  // Progress is the length the stream reports after parse(), so it must be read before the stream
  // is detached below.
  m_bytes_consumed += m_parse_stream.getLength();
  QV_KLOG(UTIL_LOG_DEBUG, "After Processing, %d bytes were consumed for a total of %d",
          m_parse_stream.getLength(), m_bytes_consumed);
  // The stream points into this call's copy of the packet.
  m_parse_stream.attach(nullptr, 0);
  // A message that fits in one packet ends here even if parse() left some of it unread.
  if (m_bytes_consumed < m_expected_length && m_fragmented)
    return kBleBuildMore;
  m_idle = true;
  return kBleBuildComplete;
}

void NonFragmentedMessageBuilder::reset(int length) {
  m_expected_length = length;
  m_bytes_consumed = 0;
  m_parse_stream.reset();
}

int NonFragmentedMessageBuilder::addPacket(const uint8_t* packet, int packetLength,
                                           const BlePacketHeader& header) {
  if (!header.start)
    return kBleBuildError;
  reset(int(header.length));
  m_too_long = false;
  // With a 2-byte header the limit is 18 bytes. The flag lets the caller tell this error from a
  // failed parse.
  if (int(header.length) > kBlePacketSize - int(header.headerLength)) {
    m_too_long = true;
    return kBleBuildError;
  }
  std::array<uint8_t, kBlePacketSize> copy = copyPacket(packet, packetLength);
  m_parse_stream.attach(copy.data() + header.headerLength, uint16_t(header.length));
  int rc = parse();
  m_bytes_consumed += m_parse_stream.getLength();
  m_parse_stream.attach(nullptr, 0);
  if (rc == 1)
    return kBleBuildError;
  // Accepted by parse() is not enough: the stream must also account for the whole declared length.
  return m_bytes_consumed >= m_expected_length ? kBleBuildComplete : kBleBuildError;
}
