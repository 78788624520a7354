// The supervisor's status keys: its state record (98), last event (96),
// error copy (100), sticky error (122), offload state (74), request (73),
// access mode (103) and its analytics and error records (87). Every access
// goes through CsiGetLocked and CsiSetLocked.
#pragma once

#include <cstdint>

#include "XevRecords.h"
#include "qvCsiKeys.h"
#include "yvoEvents.h"

namespace YVO {

// Analytics error codes of the supervisor (category 2).
constexpr uint8_t kYvoErrorCategory = 2;

class Status {
 public:
  // `state` is the supervisor's current state, read for every record.
  explicit Status(const YvoState* state) : state_(state) {}

  // State record [state, cat, 3, error] in key 98.
  void reportStateError(uint32_t error);
  // Error record ['w', 2, code] in key 87.
  void reportCode(uint16_t code);
  // Analytics record [id, data...] in key 87.
  void analytics(uint8_t id, int count, uint8_t b1 = 0xFF, uint8_t b2 = 0xFF, uint8_t b3 = 0xFF);
  // [117, high, low] of the low 16 bits of `seconds`.
  void analyticsSeconds(uint32_t seconds);

  // Each 0, or 1 after logging, reporting and recording error 5; a failed
  // read leaves *value 0.
  int getTriggerType(uint32_t* value);
  int getNraOwner(uint32_t* value);
  int getNraState(uint32_t* value);
  int getSDCardState(uint32_t* value);
  int getXEVFeatureEnable(bool* enabled);
  int setWMSState(uint32_t value);
  int setWMSRequest(uint32_t value);
  int setAccessMode(uint32_t value);

  // Copies the record of key 98 or 99 into key 100.
  int copyError(uint32_t key);
  // Key 96; 0 also clears key 100; the first value above 1 of an
  // evaluation sets the sticky error.
  int setYVOEvent(uint32_t value);
  int setStickyError(uint32_t value);
  // Starts an evaluation: the next event above 1 sets the sticky error.
  void clearStickyRecorded() { stickyRecorded_ = false; }

 private:
  int getNumber(uint32_t key, const char* op, const char* keyName, uint16_t code, uint32_t* value);
  int setNumber(uint32_t key, const char* op, const char* keyName, uint16_t code, uint32_t value);

  const YvoState* state_;
  bool stickyRecorded_ = false;
  XEVAnalytics analytics_;
};

// The 4-byte little-endian number of a key's value of 1 to 4 bytes.
uint32_t csiNumber(const uint8_t* value, uint32_t length);

}  // namespace YVO
