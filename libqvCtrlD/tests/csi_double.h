// In-memory CSI store for the tests: csi_get and csi_set over a map, with
// keys that can be made to fail.
#pragma once

#include <cstdint>
#include <string>

namespace csidouble {

// Forgets every key and failure.
void Reset();
// Stores raw bytes (a text without its NUL).
void Set(uint32_t key, const std::string& bytes);
// Makes every csi_get of the key return code (0 clears it).
void Fail(uint32_t key, int code);

}  // namespace csidouble
