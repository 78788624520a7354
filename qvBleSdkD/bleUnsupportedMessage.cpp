/*
 * Keeps the first byte of a joined message and refuses the request with -3, leaving the error
 * response to buildErrorResponse().
 */
#include "bleUnsupportedMessage.h"

#include "bleMessageEnv.h"
#include "qvLog.h"

int BleUnsupportedMessage::parse() {
  if (m_parse_stream.getRemaining() < 1)
    return 1;
  m_first_byte = m_parse_stream.readU8();
  return 0;
}

void BleUnsupportedMessage::reset(int length) {
  m_first_byte = 0;
  FragmentedMessageBuilder::reset(length);
}

int BleUnsupportedMessage::execute(uint8_t*, uint16_t& length) {
  QV_KLOG(UTIL_LOG_WARN, "%s message 0x%02x is not supported", m_kind, m_first_byte);
  // With length now 0, the caller must put the size of out back before buildErrorResponse(), which
  // otherwise writes nothing.
  length = 0;
  return -3;
}

void BleUnsupportedMessage::buildErrorResponse(int result, uint8_t* out, uint16_t& length) const {
  if (length < 2) {
    length = 0;
    return;
  }
  out[0] = m_first_byte;
  out[1] = uint8_t(toBleResultCode(result));
  length = 2;
}
