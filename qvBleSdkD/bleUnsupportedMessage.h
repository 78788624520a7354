// Stand-in message for the interfaces whose messages this daemon does not
// carry yet (settings, query, sensor metadata): every request is joined as
// usual and answered with the two-byte error response {first byte, 2}.
#pragma once

#include <cstdint>

#include "messageBuilders.h"

class BleUnsupportedMessage : public FragmentedMessageBuilder {
 public:
  explicit BleUnsupportedMessage(const char* kind) : m_kind(kind) {}
  int parse() override;
  void reset(int length) override;
  // Always -3 (unsupported request), nothing written.
  int execute(uint8_t* out, uint16_t& length);
  void buildErrorResponse(int result, uint8_t* out, uint16_t& length) const;

 private:
  const char* m_kind;
  uint8_t m_first_byte = 0;
};
