// Field readers over a parsed cJSON object, shared by the settings loader and
// the push handling. Member lookup is cJSON_GetObjectItem's: the first member
// whose name matches without regard to ASCII letter case.
#pragma once

#include <cstdint>

struct cJSON;

// -3 for a missing argument. A missing or null field: -1 when required, else
// 0, out untouched. false/true give 0/1, a number its integer value, a string
// its base-10 value when the whole string is a number; these answer 0. A
// string with anything else, an array or an object: -1.
int jsonGetInt(const cJSON* object, const char* name, int* out, bool required);
// -3 for a missing argument; a missing field: -1 when required, else 0; a
// string: out points into the tree, 0; null: out null, 0; other kinds: -1.
int jsonGetString(const cJSON* object, const char* name, const char** out, bool required);
// The integer value of a JSON number held in a double, saturated to int32.
int jsonNumberToInt(double v);
