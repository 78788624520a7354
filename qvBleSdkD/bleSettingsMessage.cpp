/*
 * Turns a joined settings message into one set command for the control daemon. parse() splits it
 * into an id and a value, or a protobuf id and payload, and execute() acts on what parse() stored,
 * so parse() must have succeeded first. buildErrorResponse() writes the two-byte answer for
 * success as well as for failure.
 */
#include "bleSettingsMessage.h"

#include <cstring>

#include "FlexValue.h"
#include "blePbCommands.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvcontrol_if.h"
#include "settingsStatusMapping.h"

namespace {}

// Clearing the fields here keeps a message that fails to parse from being answered with the id of
// the one before.
void BleSettingsMessage::reset(int length) {
  m_setting_id = 0;
  m_value = 0;
  m_protobuf_feature = 0;
  m_protobuf_id = 0;
  m_protobuf_length = 0;
  FragmentedMessageBuilder::reset(length);
}

int BleSettingsMessage::parse() {
  if (m_parse_stream.getRemaining() < 1)
    return 1;
  uint8_t b = m_parse_stream.readU8();
  if (b != kProtobufFeature) {
    // Stored before the value is read, so that a refusal can still name the setting.
    m_setting_id = b;
    m_protobuf_feature = 0;
    FlexValue v;
    m_parse_stream >> v;
    if (!m_parse_stream.good()) {
      // No length byte, or a length past the message: refused, {id, 2}.
      QV_KLOG(UTIL_LOG_ERROR, "Value of setting %d runs past the message", m_setting_id);
      return 1;
    }
    m_value = int(v.getInt());
    return 0;
  }
  m_protobuf_feature = kProtobufFeature;
  QV_KLOG(UTIL_LOG_DEBUG, "Query Feature ID=%d", m_protobuf_feature);
  m_protobuf_id = m_parse_stream.getRemaining() ? m_parse_stream.readU8() : 0;
  // One byte holds the count, so the copy is at most 255 bytes and fits the 256-byte payload.
  m_protobuf_length = uint8_t(m_parse_stream.getRemaining() & 0xFF);
  m_parse_stream.readArray(m_protobuf_payload, m_protobuf_length);
  QV_KLOG(UTIL_LOG_DEBUG, "Query Protobuf ID=%d size=%d", m_protobuf_id, m_protobuf_length);
  const std::array<uint8_t, 5> pb =
      pbLogHead(m_protobuf_feature, m_protobuf_id, m_protobuf_payload, m_protobuf_length);
  QV_KLOG(UTIL_LOG_DEBUG, "pb={%02x %02x %02x %02x %02x}", pb[0], pb[1], pb[2], pb[3], pb[4]);
  return 0;
}

void BleSettingsMessage::buildErrorResponse(int code, uint8_t* out, uint16_t& length) const {
  // On entry length is the room in out, on return the bytes written; 0 means the answer did not
  // fit.
  if (length < 2) {
    length = 0;
    return;
  }
  out[0] = uint8_t(m_setting_id);
  out[1] = uint8_t(toBleResultCode(code));
  length = 2;
}

void BleSettingsMessage::dump() const {
  QV_KLOG(UTIL_LOG_TRACE, "id:%d value:%d", m_setting_id, m_value);
}

int BleSettingsMessage::execute(BleMessageEnv& env, uint8_t callerKind, uint8_t* out, uint16_t& length) {
  QV_KLOG(UTIL_LOG_DEBUG, "Executing Setting: id:%d value:%d", m_setting_id, m_value);
  // A failure here is only logged; the setting is still carried out.
  int status = env.csiSet(CSI_ANALYTICS_SOURCE, &callerKind, 1);
  if (status != 0)
    QV_KLOG(UTIL_LOG_ERROR, "csi_set CSI_ANALYTICS_SOURCE failed - status %d", status);
  if (m_protobuf_feature == kProtobufFeature) {
    const std::array<uint8_t, 5> pb =
        pbLogHead(m_protobuf_feature, m_protobuf_id, m_protobuf_payload, m_protobuf_length);
    QV_KLOG(UTIL_LOG_DEBUG, "execute pb={%02x %02x %02x %02x %02x}", pb[0], pb[1], pb[2], pb[3], pb[4]);
    return executePbSetting(env, m_protobuf_id, m_protobuf_payload, m_protobuf_length, out, length);
  }
  // Stays -3 for an invalid id, which therefore never reaches the control daemon.
  int code = -3;
  if (SettingsStatusMapping::isValidSettingId(uint32_t(m_setting_id))) {
    uint32_t param[2] = {uint32_t(m_setting_id), uint32_t(m_value)};
    code = env.controlCommand(QVCONTROL_SET_SETTING_ID, param, sizeof param, nullptr, 0);
  }
  buildErrorResponse(code, out, length);
  return code;
}
