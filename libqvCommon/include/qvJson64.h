// 64-bit integers in JSON. cJSON keeps numbers in a double, exact only up to
// 2^53; these read a value from a number or from a numeric text, and make a
// number item whose printed digits are the exact 64-bit value.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

// The item's value: a string is read with strtoull in `base` (0: prefix
// decides) and must be wholly numeric; a number parsed by json_parse_exact
// is read from its own decimal digits; any other number must be integral
// and below 2^53 in magnitude (a double of 2^53 or more may be a rounded
// value). False (out untouched) for anything else, including null and a
// value out of the type's range.
bool json_item_u64(const cJSON* item, int base, uint64_t* out);
bool json_item_i64(const cJSON* item, int base, int64_t* out);
// A number item printed as the exact decimal digits ("%llu" / "%lld").
cJSON* json_create_u64(uint64_t value);
cJSON* json_create_i64(int64_t value);

// cJSON's parse of the first `length` bytes of `text` (text after the first
// value is ignored, as cJSON_Parse does), where every number written as a
// plain integer of 2^53 or more in magnitude also keeps its digits, so the
// readers above take its exact value. The tree is an ordinary cJSON tree
// otherwise (numbers keep their double); the caller frees it with
// cJSON_Delete. Null for text cJSON refuses, or when memory runs out.
cJSON* json_parse_exact(const char* text, size_t length);
