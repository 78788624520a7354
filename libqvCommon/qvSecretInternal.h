// What the unit tests of the secret masks reach beside their public API.
#pragma once

#include <cstddef>
#include <string>

// A parameter's name (len bytes) with its percent-encodings decoded until
// none is left ("%2577" gives "w"); a '%' that starts no escape stays.
std::string qvNameDecoded(const char* name, size_t len);
