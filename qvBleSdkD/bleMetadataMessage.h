// Messages of the sensor metadata stream, by which an external BLE device
// registers itself with up to three metadata streams, registers 4CC keys
// (sample type and layout) for those streams and writes timed samples:
//   2 register device  {2, stream count, name (3 to 17 bytes)}
//   3 register 4CC     {3, 4CC[4], id, stream index, type, structure size,
//                       sample count, store flags}
//   1 write samples    {1, 4CC id, up to 35 sample bytes}
// The answer is {command id, result}; a successful write is not answered.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FlexValue.h"
#include "messageBuilders.h"

struct MetadataStream;

constexpr int kBleMetadataMaxStreams = 3;
constexpr int kBleMetadata4ccCount = 10;
constexpr uint32_t kBleMetadataStreamBuffer = 3000;
constexpr int kBleMetadataDeviceIdBase = 1024;

enum BleMetadataResult : int {
  kMetaOk = 0,
  kMetaAlreadyRegistered = 3,
  kMetaNoStreams = 4,
  kMetaBadStream = 5,
  kMetaOpenFailed = 6,
  kMeta4ccStreamIndex = 7,
  kMeta4ccInUse = 8,
  kMetaNoHandle = 9,
  kMeta4ccUnknown = 10,
  kMetaUnknownCommand = 11,
};

struct BleMetadata4cc {
  char fourcc[4] = {'N', 'N', 'N', 'N'};
  uint32_t id = 0;
  uint32_t streamIndex = 0;
  uint32_t type = 0;
  uint32_t structureSize = 0;  // 0: entry free
  uint32_t sampleCount = 0;
  uint32_t flags = 0;
};

// The metadata registration of one connection. Copies of a client record
// share it; removeStreams closes the streams, and the last owner closes any
// stream still open so the registry never points into a freed buffer.
class BleMetadataRegistration {
 public:
  BleMetadataRegistration() = default;
  BleMetadataRegistration(const BleMetadataRegistration&) = delete;
  BleMetadataRegistration& operator=(const BleMetadataRegistration&) = delete;
  ~BleMetadataRegistration();

  void setDeviceName(const std::string& name) { m_device_name = name; }
  const std::string& deviceName() const { return m_device_name; }
  uint8_t streamCount() const { return m_stream_count; }
  // A zero-filled buffer of kBleMetadataStreamBuffer bytes as handle index.
  uint8_t* allocMetadataStreamBuffer(int index);
  MetadataStream* stream(int index) const;
  void resetAllMetadataStreams();
  void removeStreams();

 private:
  friend class BleMetadataMessage;
  std::string m_device_name;
  uint8_t m_stream_count = 0;
  std::array<MetadataStream*, kBleMetadataMaxStreams> m_streams{};
  std::array<std::unique_ptr<uint8_t[]>, kBleMetadataMaxStreams> m_buffers;
  std::array<BleMetadata4cc, kBleMetadata4ccCount> m_fourccs{};
};

class BleMetadataMessage : public FragmentedMessageBuilder {
 public:
  int parse() override;
  void reset(int length) override;
  // Carries out the message for the connection of `deviceId`. `length` is
  // the capacity of out on entry and the answer's length on return. 0 or a
  // BleMetadataResult (-3 for a write whose registered samples the message
  // does not hold).
  int execute(BleMetadataRegistration& registration, uint8_t deviceId, uint8_t* out, uint16_t& length);
  // {commandId, toBleResultCode(result)}.
  void buildErrorResponse(int result, uint8_t* out, uint16_t& length) const;
  void dump() const;

  int commandId() const { return m_command_id; }

 private:
  int executeRegisterDevice(BleMetadataRegistration& r, uint8_t deviceId);
  int executeRegister4cc(BleMetadataRegistration& r);
  int executeWrite(BleMetadataRegistration& r);

  int m_command_id = 0;
  std::vector<FlexValue> m_parameters;
  std::string m_device_name;
  uint8_t m_stream_count = 0;
  BleMetadata4cc m_fourcc;
  uint8_t m_samples[40] = {};
  uint8_t m_sample_length = 0;
  uint8_t m_sample_id = 0;
};
