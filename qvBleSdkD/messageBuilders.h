// Joining received BLE packets into messages. A message class derives from
// one of these builders and supplies parse() (0 valid, 1 not) and reset(),
// which clears its own fields and then calls the builder's reset.
//
// addPacket results: 0 a message is complete and parse() accepted it, 1 an
// error (the caller answers with the message type's error response), 2 more
// packets are needed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "blePacketHeader.h"
#include "memoryStream.h"

constexpr int kBleMaxPacketsPerMessage = 70;

enum BleBuildResult : int { kBleBuildComplete = 0, kBleBuildError = 1, kBleBuildMore = 2 };

// Collects the packets of a message as 20-byte copies and joins them once,
// into the caller's work buffer, when the last one arrives.
class FragmentedMessageBuilder {
 public:
  FragmentedMessageBuilder() = default;
  virtual ~FragmentedMessageBuilder() = default;
  virtual int parse() = 0;
  // Pure, with the builder's own part (expected length, counters, packet
  // list) for derived classes to call.
  virtual void reset(int length) = 0;

  // packet: the received bytes, header included (at most 20 are used);
  // header: its decoded header.
  int addPacket(const uint8_t* packet, int packetLength, const BlePacketHeader& header, uint8_t* buffer,
                int bufferSize);
  bool isIdle() const { return m_idle; }
  // Drops a message in progress and waits for a first packet.
  void restart() {
    reset(0);
    m_idle = true;
    m_fragmented = false;
  }
  int expectedLength() const { return m_expected_length; }
  size_t packetCount() const { return m_packets.size(); }

 protected:
  MemoryStream m_parse_stream;

 private:
  int begin(const BlePacketHeader& header);

  int m_expected_length = 0;
  int m_bytes_received = 0;
  std::vector<std::array<uint8_t, kBlePacketSize>> m_packets;
  bool m_fragmented = false;
  int m_first_header_length = 0;
  bool m_idle = true;
};

// Parses each packet's payload as it arrives.
class FragmentedMessageBuilderSimple {
 public:
  virtual ~FragmentedMessageBuilderSimple() = default;
  virtual int parse() = 0;
  virtual void reset(int length);
  int addPacket(const uint8_t* packet, int packetLength, const BlePacketHeader& header);

 protected:
  MemoryStream m_parse_stream;
  int m_expected_length = 0;
  int m_bytes_consumed = 0;

 private:
  bool m_fragmented = false;
  bool m_idle = true;
};

// Accepts only messages that fit in one packet.
class NonFragmentedMessageBuilder {
 public:
  virtual ~NonFragmentedMessageBuilder() = default;
  virtual int parse() = 0;
  virtual void reset(int length);
  int addPacket(const uint8_t* packet, int packetLength, const BlePacketHeader& header);
  bool tooLong() const { return m_too_long; }

 protected:
  MemoryStream m_parse_stream;
  int m_expected_length = 0;
  int m_bytes_consumed = 0;

 private:
  bool m_too_long = false;
};
