/*
 * Sends four-byte records through csi and sets up the process logger from a selection stored
 * there. The csi calls go through CsiGetLocked and CsiSetLocked, which share one lock. Senders
 * that write twice hold it around both writes and take it again inside, so the mutex has to be
 * recursive. ActivateLog::Update may install a callback that passes log lines on in pieces.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "XevRecords.h"
#include "csi.h"
#include "qvCsiKeys.h"
#include "qvLog.h"
#include "qvLogSinks.h"
#include "zcore/Logger.h"
#include "zcore/Mutex.h"

namespace {

// The blank and the record go out under one hold of the lock (the caller
// holds it), so another thread's record never lands between them.
int writeRecord(const uint8_t record[4]) {
  const uint8_t blank[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The result of this write is dropped; callers learn only how the record itself fared.
  CsiSetLocked(CSI_WIRELESS_ANALYTICS_EVENT, blank, 4);
  return CsiSetLocked(CSI_WIRELESS_ANALYTICS_EVENT, record, 4);
}

constexpr size_t kChunk = 250;

}  // namespace

zcore::Mutex& CsiLock() {
  // Built on first use, so it is ready even for a caller that runs during static initialization.
  static zcore::Mutex lock;
  return lock;
}

int CsiGetLocked(uint32_t key, uint32_t capacity, uint32_t* length, void* buffer) {
  zcore::AutoLock hold(&CsiLock());
  return csi_get(key, capacity, length, buffer);
}

int CsiSetLocked(uint32_t key, const void* data, uint32_t length) {
  zcore::AutoLock hold(&CsiLock());
  return csi_set(key, data, length);
}

// The lock is taken before record_ is filled, since threads may share the object. Unused bytes
// stay 0xFF: count 2 with 1 and 2 sends {id, 1, 2, 0xFF}. A count above 3 acts as 3.
int XEVAnalytics::SendEvent(uint8_t id, uint8_t b1, uint8_t b2, uint8_t b3, int count) {
  zcore::AutoLock hold(&CsiLock());
  std::memset(record_, 0xFF, sizeof record_);
  record_[0] = id;
  const uint8_t data[3] = {b1, b2, b3};
  for (int i = 0; i < count && i < 3; ++i) {
    record_[1 + i] = data[i];
  }
  return writeRecord(record_);
}

// Sends up to three bytes from the end backwards: {0x12, 0x34} with n = 2 goes out as {id, 0x34,
// 0x12, 0xFF}. Null bytes send the id alone.
int XEVAnalytics::SendEventBytes(uint8_t id, const uint8_t* bytes, int n) {
  zcore::AutoLock hold(&CsiLock());
  std::memset(record_, 0xFF, sizeof record_);
  record_[0] = id;
  for (int i = 0; i < 3 && i < n && bytes != nullptr; ++i) {
    record_[1 + i] = bytes[n - 1 - i];
  }
  return writeRecord(record_);
}

int XEVStateErrorNotifier::Notify(uint32_t key, uint8_t sub, uint8_t state, uint8_t cat, uint8_t err) {
  // The order in the record differs from that of the parameters.
  const uint8_t record[4] = {state, cat, sub, err};
  return CsiSetLocked(key, record, 4);
}

int ReportXevError(uint8_t category, uint16_t code) {
  // The code goes high byte first: 0x1234 is sent as 0x12, 0x34.
  const uint8_t record[4] = {'w', category, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  zcore::AutoLock hold(&CsiLock());
  return writeRecord(record);
}

// Returns 1 on success and 0 on failure, the reverse of the csi result, and leaves selection alone
// on failure. The lowest byte comes first: {5, 0, 0, 0} reads as 5.
int ActivateLog::GetSelection(uint32_t* selection) {
  uint8_t value[4] = {0, 0, 0, 0};
  uint32_t length = 0;
  if (CsiGetLocked(CSI_XEV_ACTIVATE_LOG, 4, &length, value) != 0) {
    std::printf("[XEVC]::%s() Failed to get CSI_XEV_ACTIVATE_LOG.\n", "GetSelection");
    return 0;
  }
  *selection = static_cast<uint32_t>(value[0]) | static_cast<uint32_t>(value[1]) << 8 |
               static_cast<uint32_t>(value[2]) << 16 | static_cast<uint32_t>(value[3]) << 24;
  return 1;
}

// Bit 0 switches the log on and bit 2 adds the callback, which counts only with bit 0: 5 gives
// both, 4 neither. If the selection cannot be read, logging stays as it is.
void ActivateLog::Update() {
  uint32_t selection = 0;
  if (GetSelection(&selection) == 0) {
    return;
  }
  if ((selection & 0x01) == 0) {
    zcore::Logger::init(maxLevel_, 0, 255, ZCORE_LOG_STDOUT, "");
    callbackInstalled_ = false;
    return;
  }
  zcore::Logger::init(maxLevel_, 111, 255, ZCORE_LOG_STDOUT, "");
  zcore::Logger* log = zcore::Logger::getDebugLog();
  if ((selection & 0x04) != 0) {
    zcore::Logger::init(maxLevel_, 111, 255, ZCORE_LOG_STDOUT | ZCORE_LOG_CALLBACKS, "");
    zcore_log_add_callback(log->getHandle(), &ActivateLog::Callback);
    callbackInstalled_ = true;
  } else if (callbackInstalled_) {
    zcore_log_remove_callback(log->getHandle(), &ActivateLog::Callback);
    callbackInstalled_ = false;
  }
}

// Cuts a line into pieces of at most 250 characters, so 600 characters go out as 250, 250 and 100.
int ActivateLog::Callback(const char* line) {
  if (line == nullptr || *line == '\0') {
    return 0;
  }
  const size_t total = std::strlen(line);
  for (size_t at = 0; at < total; at += kChunk) {
    if (!qvDebugOn(QV_DBG_ERROR)) {
      continue;
    }
    const size_t n = total - at < kChunk ? total - at : kChunk;
    // Each piece is copied because it needs its own terminator, which the constant line cannot
    // take.
    char chunk[kChunk + 1];
    std::memcpy(chunk, line + at, n);
    chunk[n] = '\0';
    qvLogWrite(chunk, false);
  }
  return 0;
}
