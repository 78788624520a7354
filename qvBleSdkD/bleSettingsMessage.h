// Settings messages of the settings stream: {setting id, FlexValue value}
// sets one camera setting through the control daemon; 0xF3 starts a
// protobuf settings request. The answer is {setting id, result byte}.
#pragma once

#include <cstdint>

#include "bleMessageEnv.h"
#include "messageBuilders.h"

class BleSettingsMessage : public FragmentedMessageBuilder {
 public:
  static constexpr uint8_t kProtobufFeature = 0xF3;

  int parse() override;
  void reset(int length) override;
  // The set-setting result (0, -3 for an id above 99, the control daemon's
  // code); -1 for a protobuf request this daemon does not carry.
  int execute(BleMessageEnv& env, uint8_t callerKind, uint8_t* out, uint16_t& length);
  void buildErrorResponse(int code, uint8_t* out, uint16_t& length) const;
  void dump() const;

  int settingId() const { return m_setting_id; }
  int value() const { return m_value; }

 private:
  int m_setting_id = 0;
  int m_value = 0;
  uint8_t m_protobuf_feature = 0;
  uint8_t m_protobuf_id = 0;
  uint8_t m_protobuf_length = 0;
  uint8_t m_protobuf_payload[256] = {};
};
