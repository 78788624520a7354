// The small files camsim keeps across a stop and a start (the settings, the
// media's upload states), each read and written whole: a kill while one is
// written leaves the old file or the new one, never a part of either.
#pragma once

#include <cstddef>
#include <string>

namespace camsim {

// The whole of the file at `path` in *out; false with the reason in *why
// when it cannot be opened or read, or holds more than `max` bytes.
bool readWholeFile(const std::string& path, size_t max, std::string* out, std::string* why);

// `bytes` written to path + ".new", which then takes the file's place;
// false with the reason in *why, the ".new" file removed.
bool replaceFile(const std::string& path, const std::string& bytes, std::string* why);

}  // namespace camsim
