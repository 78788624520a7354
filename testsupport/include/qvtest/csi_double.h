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
// Makes every csi_set of the key return code and change nothing (0 clears it).
void FailSet(uint32_t key, int code);
// The stored bytes of a key, empty when it has none.
std::string Get(uint32_t key);

}  // namespace csidouble
