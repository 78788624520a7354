// Command messages of the command stream: a command id and FlexValue
// parameters (ids 1-239), or a protobuf id and payload (ids 240, 241).
// The response is {command id, result byte, parameters as length + bytes}.
#pragma once

#include <cstdint>
#include <vector>

#include "FlexValue.h"
#include "bleMessageEnv.h"
#include "messageBuilders.h"

struct BleCommandResponse {
  int commandId = 0;
  int result = 0;  // already a result byte
  std::vector<FlexValue> parameters;
};
// Writes the normal response form; the stream fails when it has no room.
MemoryStream& operator<<(MemoryStream& s, const BleCommandResponse& r);

class BleCommandMessage : public FragmentedMessageBuilder {
 public:
  int parse() override;
  void reset(int length) override;
  // Runs the parsed command with the connection's caller kind; `length` is
  // the capacity of out on entry and the response length on return (0:
  // nothing to send). 0 on success, else the result for the error response.
  int execute(BleMessageEnv& env, BleNotificationClient& client, uint8_t callerKind, uint8_t* out,
              uint16_t& length);
  // {commandId, toBleResultCode(result)}.
  void buildErrorResponse(int result, uint8_t* out, uint16_t& length) const;
  void dump() const;

  int commandId() const { return m_command_id; }
  const std::vector<FlexValue>& parameters() const { return m_parameters; }
  uint8_t protobufId() const { return m_protobuf_id; }
  uint8_t protobufSize() const { return m_protobuf_size; }

 private:
  int m_command_id = 0;
  std::vector<FlexValue> m_parameters;
  uint8_t m_protobuf_id = 0;
  uint8_t m_protobuf_size = 0;
  uint8_t m_protobuf_payload[256] = {};
};
