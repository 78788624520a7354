// A device address as the daemon's log lines show it: six bytes, most
// significant first, "%02X" joined by colons ("AA:BB:CC:DD:EE:FF").
#pragma once

#include <cstdint>
#include <cstdio>

struct AddrText {
  char s[18];
};

inline AddrText addr_text(const uint8_t* a) {
  AddrText t;
  std::snprintf(t.s, sizeof t.s, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
  return t;
}
