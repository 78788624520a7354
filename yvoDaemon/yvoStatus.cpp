/*
 * Reads and writes the supervisor's status keys, mostly as 4-byte little-endian numbers, and turns
 * a failed access into a log line, a state record and, for most keys, an error code. The typed
 * getters and setters share two helpers; the event, error-copy and sticky-error writers access
 * their keys themselves. What links them is the last state record: a caller reports an error
 * first, may copy it, and sets the event after that, because setting the event can carry the
 * record on into the sticky error.
 */
#include "yvoStatus.h"

#include <cstring>

#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "yvoLog.h"

namespace YVO {

namespace {

constexpr uint8_t kRecordSub = 3;
// The record's `cat` byte of errors 0 to 22 (unused numbers carry 2, as all
// numbers above 22 do).
constexpr uint8_t kErrorCat[23] = {1, 4, 4, 4, 2, 4, 2, 4, 2, 3, 3, 3, 2, 3, 2, 2, 2, 2, 4, 3, 2, 3, 3};
constexpr uint32_t kErrorCsi = 5;

}  // namespace

// Bytes past the fourth are ignored and length 0 gives 0. For example {0x01, 0x02} with length 2
// gives 0x0201, or 513.
uint32_t csiNumber(const uint8_t* value, uint32_t length) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && i < 4; ++i) {
    n |= static_cast<uint32_t>(value[i]) << (8 * i);
  }
  return n;
}

// The state is read through the pointer at the moment of the call, so a caller that reports before
// changing state records the state in which the error arose.
void Status::reportStateError(uint32_t error) {
  const uint8_t cat = error < sizeof kErrorCat ? kErrorCat[error] : 2;
  XEVStateErrorNotifier notifier;
  notifier.Notify(CSI_XEV_YVO_STAER, kRecordSub, static_cast<uint8_t>(*state_), cat,
                  static_cast<uint8_t>(error));
}

void Status::reportCode(uint16_t code) {
  ReportXevError(kYvoErrorCategory, code);
}

void Status::analytics(uint8_t id, int count, uint8_t b1, uint8_t b2, uint8_t b3) {
  analytics_.SendEvent(id, b1, b2, b3, count);
}

void Status::analyticsSeconds(uint32_t seconds) {
  uint8_t bytes[4];
  qv_store_le32(bytes, seconds);
  // Backwards from the second byte: high byte, then low byte.
  const uint8_t low16[2] = {bytes[0], bytes[1]};
  analytics_.SendEventBytes('u', low16, 2);
}

// A length of 0 or above 4 counts as a failure even when the read itself returned 0, since such a
// value is no number that fits `buf`.
int Status::getNumber(uint32_t key, const char* op, const char* keyName, uint16_t code, uint32_t* value) {
  uint8_t buf[4] = {0, 0, 0, 0};
  uint32_t length = 0;
  const int rc = CsiGetLocked(key, sizeof buf, &length, buf);
  if (rc != 0 || length == 0 || length > 4) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to get %s CSI value ret=%d, length=%d.\n", op, keyName, rc,
              static_cast<int>(length));
    // Code 0 means that no code is reported; the feature flag is read that way and leaves just the
    // log line and the state record.
    if (code != 0) {
      reportCode(code);
    }
    reportStateError(kErrorCsi);
    *value = 0;
    return 1;
  }
  *value = csiNumber(buf, length);
  return 0;
}

int Status::setNumber(uint32_t key, const char* op, const char* keyName, uint16_t code, uint32_t value) {
  uint8_t buf[4];
  qv_store_le32(buf, value);
  if (CsiSetLocked(key, buf, 4) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set %s to %d\n", op, keyName, static_cast<int>(value));
    reportCode(code);
    reportStateError(kErrorCsi);
    return 1;
  }
  return 0;
}

int Status::getTriggerType(uint32_t* value) {
  return getNumber(CSI_WMS_TRIGGER_TYPE, "getTriggerType", "CSI_WMS_TRIGGER_TYPE", 22, value);
}

int Status::getNraOwner(uint32_t* value) {
  return getNumber(CSI_STA_NETWORK_OWNER_ENUM, "getNraOwner", "CSI_STA_NETWORK_OWNER_ENUM", 23, value);
}

int Status::getNraState(uint32_t* value) {
  return getNumber(CSI_STA_NETWORK_OWNER_STATE, "getNraState", "CSI_STA_NETWORK_OWNER_STATE", 24, value);
}

int Status::getSDCardState(uint32_t* value) {
  return getNumber(CSI_SD_CARD_STATE, "getSDCardState", "CSI_SD_CARD_STATE", 25, value);
}

int Status::getXEVFeatureEnable(bool* enabled) {
  uint32_t value = 0;
  const int rc =
      getNumber(CSI_XEV_FEATURE_ENABLE, "getXEVFeatureEnable", "CSI_XEV_FEATURE_ENABLE", 0, &value);
  *enabled = value != 0;
  return rc;
}

int Status::setWMSState(uint32_t value) {
  return setNumber(CSI_WMS_STATE, "setWMSState", "CSI_WMS_STATE", 26, value);
}

int Status::setWMSRequest(uint32_t value) {
  return setNumber(CSI_WMS_REQUEST, "setWMSRequest", "CSI_WMS_REQUEST", 27, value);
}

int Status::setAccessMode(uint32_t value) {
  return setNumber(CSI_ACCESS_MODE, "setAccessMode", "CSI_ACCESS_MODE", 13, value);
}

// The length is not checked: `record` starts as zeros, so a shorter value is copied with zero
// bytes behind it. After a failed read key 100 keeps what it held.
int Status::copyError(uint32_t key) {
  uint8_t record[4] = {0, 0, 0, 0};
  uint32_t length = 0;
  if (CsiGetLocked(key, sizeof record, &length, record) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to get CSI (%d)\n", "copyError", static_cast<int>(key));
    reportStateError(kErrorCsi);
    return 1;
  }
  if (CsiSetLocked(CSI_YVO_ERROR, record, 4) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set CSI_YVO_ERROR\n", "copyError");
    reportStateError(kErrorCsi);
    return 1;
  }
  return 0;
}

int Status::setYVOEvent(uint32_t value) {
  int failed = 0;
  uint8_t buf[4];
  qv_store_le32(buf, value);
  if (CsiSetLocked(CSI_YVO_EVENT, buf, 4) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set CSI_YVO_EVENT to %d\n", "setYVOEvent",
              static_cast<int>(value));
    reportStateError(kErrorCsi);
    failed = 1;
  }
  if (value == 0) {
    const uint8_t zero[4] = {0, 0, 0, 0};
    if (CsiSetLocked(CSI_YVO_ERROR, zero, 4) != 0) {
      YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set CSI_YVO_ERROR to 0\n", "setYVOEvent");
      reportStateError(kErrorCsi);
      failed = 1;
    }
  }
  // The flag is set even when the copy fails, so a later event of the same evaluation cannot
  // replace the first error: with event 2 followed by 8, the record of 2 stays.
  if (!stickyRecorded_ && value > 1) {
    if (setStickyError(value) != 0) {
      failed = 1;
    }
    stickyRecorded_ = true;
  }
  return failed;
}

int Status::setStickyError(uint32_t value) {
  // Event 8 takes the error copy, which the caller must have filled by then; other events take the
  // state record in key 98.
  const uint32_t from = value == 8 ? CSI_YVO_ERROR : CSI_XEV_YVO_STAER;
  uint8_t record[4] = {0, 0, 0, 0};
  uint32_t length = 0;
  if (CsiGetLocked(from, sizeof record, &length, record) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to get CSI (%d)\n", "setStickyError", static_cast<int>(from));
    reportStateError(kErrorCsi);
    return 1;
  }
  const uint32_t sticky = csiNumber(record, 4);
  YVO_INFO("   [INFO]: [YVO]: %s: Sticky Error set to (0x%x)\n", "setStickyError", sticky);
  if (CsiSetLocked(CSI_XEV_STICKY_ERR, record, 4) != 0) {
    YVO_ERROR("  [ERROR]: [YVO]: %s: Failed to set CSI_XEV_STICKY_ERR to %d\n", "setStickyError",
              static_cast<int>(sticky));
    reportStateError(kErrorCsi);
    return 1;
  }
  return 0;
}

}  // namespace YVO
