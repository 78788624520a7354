// Feeds a sequence of BLE packets to the packet reader and the three message
// builders. Input: records of one length byte (taken modulo 21) and that many
// packet bytes.
#include <cstddef>
#include <cstdint>

#include "FlexValue.h"
#include "blePacketHeader.h"
#include "messageBuilders.h"

namespace {
// Parses the joined message as a command id and FlexValue parameters, the
// shape of most messages of the protocol.
class FlexParser : public FragmentedMessageBuilder {
 public:
  int parse() override {
    if (m_parse_stream.getRemaining() < 1)
      return 1;
    m_parse_stream.readU8();
    while (m_parse_stream.getRemaining()) {
      FlexValue v;
      m_parse_stream >> v;
      if (!m_parse_stream.good())
        return 1;
      (void)v.getInt();
    }
    return 0;
  }
  void reset(int length) override { FragmentedMessageBuilder::reset(length); }
};
class SimpleParser : public FragmentedMessageBuilderSimple {
 public:
  int parse() override {
    FlexValue v;
    m_parse_stream >> v;
    return m_parse_stream.good() ? 0 : 1;
  }
};
class SingleParser : public NonFragmentedMessageBuilder {
 public:
  int parse() override {
    m_parse_stream.skip(m_parse_stream.getRemaining());
    return 0;
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t work[1500];
  FlexParser full;
  SimpleParser simple;
  SingleParser single;
  size_t pos = 0;
  while (pos < size) {
    size_t n = data[pos++] % 21;
    if (n > size - pos)
      n = size - pos;
    uint8_t packet[20] = {};
    for (size_t i = 0; i < n; ++i)
      packet[i] = data[pos + i];
    pos += n;
    MemoryStream s(packet, uint16_t(n));
    BlePacketHeader h;
    s >> h;
    full.addPacket(packet, int(n), h, work, sizeof work);
    simple.addPacket(packet, int(n), h);
    single.addPacket(packet, int(n), h);
  }
  return 0;
}
