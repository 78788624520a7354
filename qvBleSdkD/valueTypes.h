// Per-model value-type codes of setting ids 0-99 and status ids 0-74:
// 0 no value, 1 one byte, 2 32-bit, 3 64-bit, 4 text (FlexValue::Type).
#pragma once

#include <cstdint>

constexpr int kSettingIdCount = 100;
constexpr int kStatusIdCount = 75;

// The code of an id for a camera model; 0 for an id outside the table.
int settingValueType(uint8_t model, int id);
int statusValueType(uint8_t model, int id);
