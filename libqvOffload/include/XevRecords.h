// The state, analytics and error records of the upload program, and its log
// activation; the offload supervisor links the same code. csi_get and
// csi_set come from the CSI library, or from a test's in-memory double.
#pragma once

#include <cstdint>

#include "qvCsiKeys.h"
#include "zcore/Mutex.h"

// CSI reads and writes under the process-wide recursive CSI lock. A caller
// that must keep several calls together holds CsiLock() around them.
zcore::Mutex& CsiLock();
int CsiGetLocked(uint32_t key, uint32_t capacity, uint32_t* length, void* buffer);
int CsiSetLocked(uint32_t key, const void* data, uint32_t length);

// Analytics records in key 87: first FF FF FF FF, then [id, data...] with
// the unused data bytes left FF. Both writes happen under one hold of the
// CSI lock, so reports from several threads never interleave and the
// object's one record buffer is filled by one thread at a time.
class XEVAnalytics {
 public:
  virtual ~XEVAnalytics() = default;
  // The first `count` (0 to 3) of b1, b2, b3.
  int SendEvent(uint8_t id, uint8_t b1, uint8_t b2, uint8_t b3, int count);
  // Data bytes from the end of the buffer backwards, at most three.
  int SendEventBytes(uint8_t id, const uint8_t* bytes, int n);

 private:
  uint8_t record_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
};

// A 4-byte state record [state, cat, sub, err], written once to `key`.
class XEVStateErrorNotifier {
 public:
  virtual ~XEVStateErrorNotifier() = default;
  virtual int Notify(uint32_t key, uint8_t sub, uint8_t state, uint8_t cat, uint8_t err);
};

// Error record ['w', category, code high, code low] in key 87, after
// FF FF FF FF; both writes under the CSI lock like any analytics record.
int ReportXevError(uint8_t category, uint16_t code);

// Log selection of key 123 applied to the process logger.
class ActivateLog {
 public:
  virtual ~ActivateLog() = default;
  // 1 with the selection, 0 when key 123 could not be read.
  int GetSelection(uint32_t* selection);
  void Update();
  // Copies one logger line to the console, the shared log file and syslog
  // in chunks of 250 characters, when the debug level asks for it.
  static int Callback(const char* line);

 private:
  uint8_t maxLevel_ = 0;
  bool callbackInstalled_ = false;
};
