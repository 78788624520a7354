// What the ZUMI tests share: the bytes an extractor selects, the bytes the
// independent reference reading selects, and media files edited in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zumitest {

using Bytes = std::vector<uint8_t>;

// The bytes the calculator's extractor for the path's extension selects;
// *result receives its result code.
Bytes Extracted(const std::string& path, uint32_t* result = nullptr);

// The bytes tests/zumi_reference.py selects from the file; empty when the
// script fails.
Bytes Reference(const std::string& path);

// The identifier the calculator gives the file ("" on failure).
std::string Zumi(const std::string& path, uint32_t* result = nullptr);

// The 32-digit text of CityHash128 over the bytes.
std::string HashText(const Bytes& bytes);

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& bytes);

// Appends a "udta" holding a "MUID" atom with `payload` to the movie's moov,
// which must be the last top-level atom; false otherwise.
bool AppendMuid(const std::string& path, const Bytes& payload);

// Big-endian u32 at `at`.
uint32_t Big32(const Bytes& bytes, size_t at);

}  // namespace zumitest
