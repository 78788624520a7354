// 64-bit integers in JSON. cJSON keeps numbers in a double, exact only up to
// 2^53; these read a value from a number or from a numeric text, and make a
// number item whose printed digits are the exact 64-bit value.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

// The item's value: a string is read with strtoull in `base` (0: prefix
// decides) and must be wholly numeric; a number must be integral and in
// range. False (out untouched) for anything else, including null.
bool json_item_u64(const cJSON* item, int base, uint64_t* out);
bool json_item_i64(const cJSON* item, int base, int64_t* out);
// A number item printed as the exact decimal digits ("%llu" / "%lld").
cJSON* json_create_u64(uint64_t value);
cJSON* json_create_i64(int64_t value);
