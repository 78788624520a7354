/*
 * Carries out the requests by which a connected device registers metadata streams and writes
 * samples to them. parse checks the length of one request and copies its fields into the message
 * object; execute then applies them to the BleMetadataRegistration, which holds the streams, their
 * buffers and the 4CC table between requests. The order is fixed: a 4CC needs a registered device
 * and a write needs a registered 4CC, each checked when the request is executed. When execute
 * returns a failure, it leaves out unwritten for buildErrorResponse.
 */
#include "bleMetadataMessage.h"

#include <cstring>

#include "bleMessageEnv.h"
#include "qvLog.h"
#include "qvmfWriter.h"

namespace {
constexpr int kRegisterDevice = 2;
constexpr int kRegister4cc = 3;
constexpr int kWriteSamples = 1;
// These lengths count the whole request, command byte included: 19 is command, stream count and 17
// name bytes; 11 is command, four 4CC bytes and six single-byte fields; 37 is command, 4CC id and
// 35 sample bytes.
constexpr uint16_t kRegisterDeviceMax = 19;
constexpr uint16_t kRegisterDeviceMin = 5;
constexpr uint16_t kRegister4ccLength = 11;
constexpr uint16_t kWriteSamplesMax = 37;
}  // namespace

BleMetadataRegistration::~BleMetadataRegistration() {
  removeStreams();
}

uint8_t* BleMetadataRegistration::allocMetadataStreamBuffer(int index) {
  if (index < 0 || index >= kBleMetadataMaxStreams)
    return nullptr;
  // Replacing a buffer frees the earlier one, so no stream may still be open on this index.
  m_buffers[size_t(index)].reset(new uint8_t[kBleMetadataStreamBuffer]());
  return m_buffers[size_t(index)].get();
}

MetadataStream* BleMetadataRegistration::stream(int index) const {
  return index >= 0 && index < kBleMetadataMaxStreams ? m_streams[size_t(index)] : nullptr;
}

void BleMetadataRegistration::resetAllMetadataStreams() {
  for (int i = 0; i < m_stream_count && i < kBleMetadataMaxStreams; ++i) {
    QV_KLOG(UTIL_LOG_DEBUG, "ResetAllMetadataStreams");
    if (m_streams[size_t(i)])
      metadataStreamReset(m_streams[size_t(i)]);
  }
}

void BleMetadataRegistration::removeStreams() {
  if (m_stream_count)
    QV_KLOG(UTIL_LOG_DEBUG, "Disconnect so remove %d streams", int(m_stream_count));
  // All slots are walked, whatever the stream count, and each stream is closed before its buffer
  // is freed, since it works in that memory. Handles are nulled, so a second call, such as the
  // destructor's after a disconnect, finds nothing to close.
  for (int i = 0; i < kBleMetadataMaxStreams; ++i) {
    MetadataStream*& s = m_streams[size_t(i)];
    if (s && !metadataStreamClose(s))
      QV_KLOG(UTIL_LOG_ERROR, "Error RemoveStreams");
    s = nullptr;
    m_buffers[size_t(i)].reset();
  }
}

int BleMetadataMessage::parse() {
  const uint16_t length = m_parse_stream.getRemaining();
  if (length < 1)
    return 1;
  m_command_id = m_parse_stream.readU8();
  switch (m_command_id) {
    case kRegisterDevice: {
      if (length > kRegisterDeviceMax) {
        QV_KLOG(UTIL_LOG_ERROR, "Register name is max 1 packet");
        return 1;
      }
      if (length < kRegisterDeviceMin) {
        QV_KLOG(UTIL_LOG_ERROR, "Name too short");
        return 1;
      }
      m_stream_count = m_parse_stream.readU8();
      char name[20] = {};
      // At most 17 bytes go into the 20 zeroed ones, so name stays null-terminated without a
      // terminator from the peer.
      m_parse_stream.readArray(name, uint16_t(length - 2));
      QV_KLOG(UTIL_LOG_DEBUG, "tbytes = %d name = %s\n", int(length), qvLogEscape(name).c_str());
      m_device_name = name;
      QV_KLOG(UTIL_LOG_DEBUG, "string device name = %s\n", qvLogEscape(m_device_name).c_str());
      break;
    }
    case kRegister4cc: {
      if (length != kRegister4ccLength) {
        QV_KLOG(UTIL_LOG_ERROR, "Register 4CC parser error");
        return 1;
      }
      m_parse_stream.readArray(m_fourcc.fourcc, 4);
      // Six single bytes in this order, each widened to 32 bits. After the command and the 4CC,
      // the bytes 2, 0, 'f', 4, 3, 1 give id 2, stream 0, type 'f', structure size 4, sample count
      // 3 and flags 1.
      uint32_t* fields[] = {&m_fourcc.id,          &m_fourcc.streamIndex,
                            &m_fourcc.type,        &m_fourcc.structureSize,
                            &m_fourcc.sampleCount, &m_fourcc.flags};
      for (uint32_t* f : fields)
        *f = m_parse_stream.readU8();
      QV_KLOG(UTIL_LOG_DEBUG, "4CC=%s ID=%d strm=%d tp=%d sz=%d ct=%d fg=%d",
              qvLogEscape(m_fourcc.fourcc, sizeof m_fourcc.fourcc).c_str(), int(m_fourcc.id),
              int(m_fourcc.streamIndex), int(m_fourcc.type), int(m_fourcc.structureSize),
              int(m_fourcc.sampleCount), int(m_fourcc.flags));
      break;
    }
    case kWriteSamples: {
      if (length > kWriteSamplesMax) {
        QV_KLOG(UTIL_LOG_ERROR, "Max size of metadata exceeded");
        return 1;
      }
      if (length < 2)
        return 1;
      m_sample_id = m_parse_stream.readU8();
      QV_KLOG(UTIL_LOG_DEBUG, "4CC ID: %d\n", int(m_sample_id));
      // Clears what a longer earlier write left, as executeWrite logs the first six bytes whatever
      // the length.
      std::memset(m_samples, 0, sizeof m_samples);
      m_sample_length = uint8_t(length - 2);
      m_parse_stream.readArray(m_samples, m_sample_length);
      break;
    }
    default:
      // An unknown command is not a parse error; execute refuses it with kMetaUnknownCommand.
      break;
  }
  return m_parse_stream.good() ? 0 : 1;
}

void BleMetadataMessage::reset(int length) {
  m_command_id = 0;
  m_parameters.clear();
  FragmentedMessageBuilder::reset(length);
}

int BleMetadataMessage::executeRegisterDevice(BleMetadataRegistration& r, uint8_t deviceId) {
  // Also keeps allocMetadataStreamBuffer below from freeing a buffer that an open stream still
  // uses.
  if (r.m_stream_count != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "This device already registered %d streams", int(r.m_stream_count));
    return kMetaAlreadyRegistered;
  }
  if (m_stream_count == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Need at least one stream");
    return kMetaNoStreams;
  }
  if (m_stream_count > kBleMetadataMaxStreams) {
    QV_KLOG(UTIL_LOG_ERROR, "Too many streams");
    return kMetaBadStream;
  }
  r.m_stream_count = m_stream_count;
  r.setDeviceName(m_device_name);
  QV_KLOG(UTIL_LOG_DEBUG, "Metadata Register no. streams = %d", int(m_stream_count));
  // All streams of a device are opened under one id and name; device 3 gets 1024 + 3 = 1027.
  const int32_t id = kBleMetadataDeviceIdBase + deviceId;
  for (int i = 0; i < m_stream_count; ++i) {
    uint8_t* buffer = r.allocMetadataStreamBuffer(i);
    MetadataStream* s = metadataStreamOpen(id, r.deviceName().c_str(), buffer, kBleMetadataStreamBuffer);
    QV_KLOG(UTIL_LOG_DEBUG, "STREAM OPEN deviceId=%d len=%d name=%s bufferHdl=%d bufferSize=%d", int(id),
            int(r.deviceName().size()), qvLogEscape(r.deviceName()).c_str(), i,
            int(kBleMetadataStreamBuffer));
    if (!s) {
      QV_KLOG(UTIL_LOG_ERROR, "Error Openening metadata stream");
      // Only the failed slot's buffer goes; streams opened earlier in the loop keep theirs until
      // removeStreams closes them.
      r.m_buffers[size_t(i)].reset();
      return kMetaOpenFailed;
    }
    r.m_streams[size_t(i)] = s;
  }
  QV_KLOG(UTIL_LOG_DEBUG, "MetadataStreamOpen %s\n", qvLogEscape(r.deviceName()).c_str());
  return kMetaOk;
}

int BleMetadataMessage::executeRegister4cc(BleMetadataRegistration& r) {
  // Before a device is registered the count is 0, so every index is refused here.
  if (m_fourcc.streamIndex >= r.m_stream_count) {
    QV_KLOG(UTIL_LOG_ERROR, "Register 4CC failed, greater than no of streams for device");
    return kMeta4ccStreamIndex;
  }
  if (m_fourcc.id >= uint32_t(kBleMetadata4ccCount)) {
    // The record has ten entries; an id outside them is a malformed request.
    QV_KLOG(UTIL_LOG_ERROR, "Register 4CC failed, id %d out of range", int(m_fourcc.id));
    return -3;
  }
  if (m_fourcc.type == 0) {
    // Type 0 marks nested items; raw samples under it would make the
    // payload unreadable.
    QV_KLOG(UTIL_LOG_ERROR, "Register 4CC failed, nested type refused");
    return -3;
  }
  BleMetadata4cc& entry = r.m_fourccs[m_fourcc.id];
  // A non-zero structure size marks the entry as taken, and a taken entry is refused, not
  // replaced.
  if (entry.structureSize != 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Register 4CC failed, this 4CC already present");
    return kMeta4ccInUse;
  }
  entry = m_fourcc;
  QV_KLOG(UTIL_LOG_DEBUG, "Register 4CC DeviceID: %d", int(entry.id));
  QV_KLOG(UTIL_LOG_DEBUG, "Index=%d", int(entry.streamIndex));
  QV_KLOG(UTIL_LOG_DEBUG, "4CC=<%s>", qvLogEscape(entry.fourcc, sizeof entry.fourcc).c_str());
  return kMetaOk;
}

int BleMetadataMessage::executeWrite(BleMetadataRegistration& r) {
  if (m_sample_id >= kBleMetadata4ccCount || r.m_fourccs[m_sample_id].structureSize == 0) {
    QV_KLOG(UTIL_LOG_ERROR, "Error - Metadata 4CC lookup");
    return kMeta4ccUnknown;
  }
  const BleMetadata4cc& entry = r.m_fourccs[m_sample_id];
  if (entry.streamIndex >= r.m_stream_count) {
    QV_KLOG(UTIL_LOG_ERROR, "stream handle invalid\n");
    return kMetaBadStream;
  }
  // The index can be below the count and still have no handle, after a failed open or after
  // removeStreams.
  MetadataStream* s = r.stream(int(entry.streamIndex));
  if (!s) {
    QV_KLOG(UTIL_LOG_ERROR, "Error - Metadata stream write");
    return kMetaNoHandle;
  }
  // Both factors came from single bytes, so the product is at most 255 * 255 = 65025 and cannot
  // overflow. With structure size 4 and sample count 3 a write needs 12 sample bytes, a request of
  // 14; extra bytes are ignored.
  if (entry.structureSize * entry.sampleCount > m_sample_length) {
    // Only received bytes are stored: a short write is refused whole.
    QV_KLOG(UTIL_LOG_ERROR, "Metadata write holds %d bytes, 4CC %d needs %d", int(m_sample_length),
            int(m_sample_id), int(entry.structureSize * entry.sampleCount));
    return -3;
  }
  // The phone's type and sample bytes, each as the one escape shows a
  // character.
  const auto ch = [](uint8_t c) { return qvLogEscape(reinterpret_cast<const char*>(&c), 1); };
  QV_KLOG(UTIL_LOG_DEBUG, "Metadata  hdl=%d tp=%s sz=%d ct=%d, d= %s:%s:%s:%s:%s:%s", int(entry.streamIndex),
          ch(uint8_t(entry.type)).c_str(), int(entry.structureSize), int(entry.sampleCount),
          ch(m_samples[0]).c_str(), ch(m_samples[1]).c_str(), ch(m_samples[2]).c_str(),
          ch(m_samples[3]).c_str(), ch(m_samples[4]).c_str(), ch(m_samples[5]).c_str());
  metadataStreamStore(s, entry.fourcc, char(entry.type), uint8_t(entry.structureSize), 0.0f,
                      entry.sampleCount, m_samples, entry.flags & 0xFFu);
  return kMetaOk;
}

int BleMetadataMessage::execute(BleMetadataRegistration& registration, uint8_t deviceId, uint8_t* out,
                                uint16_t& length) {
  int result;
  switch (m_command_id) {
    case kRegisterDevice:
      result = executeRegisterDevice(registration, deviceId);
      break;
    case kRegister4cc:
      result = executeRegister4cc(registration);
      break;
    case kWriteSamples:
      result = executeWrite(registration);
      if (result == kMetaOk) {
        length = 0;
        return result;
      }
      break;
    default:
      QV_KLOG(UTIL_LOG_ERROR, "Unrecognized/unhandled metadata cmd from ble. command_id:%d", m_command_id);
      result = kMetaUnknownCommand;
      break;
  }
  // length still holds the capacity here, which buildErrorResponse expects on entry.
  if (result != kMetaOk)
    return result;
  // The command has already taken effect; with too little room only the answer is dropped.
  if (length < 2) {
    length = 0;
    return result;
  }
  out[0] = uint8_t(m_command_id);
  out[1] = 0;
  length = 2;
  return result;
}

// A second device registration gives {2, 3}; a 4CC id out of range gives {3, 2}, because
// toBleResultCode turns -3 into 2.
void BleMetadataMessage::buildErrorResponse(int result, uint8_t* out, uint16_t& length) const {
  if (length < 2) {
    length = 0;
    return;
  }
  out[0] = uint8_t(m_command_id);
  out[1] = uint8_t(toBleResultCode(result));
  length = 2;
}

void BleMetadataMessage::dump() const {
  QV_KLOG(UTIL_LOG_TRACE, "command_id: %d", m_command_id);
  QV_KLOG(UTIL_LOG_TRACE, "param count:%d", int(m_parameters.size()));
  for (const FlexValue& p : m_parameters)
    p.dump();
}
