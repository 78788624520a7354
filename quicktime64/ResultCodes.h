// Bases of the library's result codes: a failure reported by the movie model
// or by the file writer comes back with its layer's base added.
#pragma once

#include <cstdint>

constexpr uint32_t kModel = 0x10000;
constexpr uint32_t kWriter = 0x20000;
