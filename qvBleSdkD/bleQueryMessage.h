// Query messages of the query stream: a query byte (bits 3-0 category,
// 2 settings or 3 status; bits 7-4 type) and one-byte ids; 0xF5 starts a
// protobuf query. The response is {query byte, result, entries by id}.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "FlexValue.h"
#include "bleMessageEnv.h"
#include "messageBuilders.h"
#include "settingsStatusMapping.h"

class BleNotificationClient;

struct BleQueryResponse {
  int category = 0;
  int type = 0;
  int result = 0;  // already a result byte
};
struct BleQueryCurrentValueResponse : BleQueryResponse {
  std::map<int, FlexValue> values;
};
struct BleQueryCurrentCapabilitiesResponse : BleQueryResponse {
  std::map<int, SettingsStatusMapping::SettingValues> capabilities;
};
// Capabilities with the name of each allowed value from `names`.
struct BleQueryCurrentCapabilitiesAndNamesResponse : BleQueryResponse {
  std::map<int, SettingsStatusMapping::SettingValues> capabilities;
  const SettingsStatusMapping* names = nullptr;
};

// Each writes the header and entries; the stream fails when it has no room.
MemoryStream& operator<<(MemoryStream& s, const BleQueryResponse& r);
MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentValueResponse& r);
MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentCapabilitiesResponse& r);
MemoryStream& operator<<(MemoryStream& s, const BleQueryCurrentCapabilitiesAndNamesResponse& r);

class BleQueryMessage : public FragmentedMessageBuilder {
 public:
  static constexpr int kProtobufCategory = 0xF5;

  int parse() override;
  void reset(int length) override;
  // 0 with a response in out; -3 unsupported category, type or protobuf
  // query; -1 a response that does not fit out.
  int execute(BleMessageEnv& env, SettingsStatusMapping& mapping, BleNotificationClient& client, uint8_t* out,
              uint16_t& length);
  void buildErrorResponse(int code, uint8_t* out, uint16_t& length) const;
  void dump() const;

  int category() const { return m_category; }
  int type() const { return m_type; }
  const std::vector<int>& ids() const { return m_ids; }

 private:
  int m_category = 0;
  int m_type = 0;
  std::vector<int> m_ids;
  uint8_t m_protobuf_id = 0;
  uint8_t m_protobuf_length = 0;
  uint8_t m_protobuf_payload[256] = {};
};
