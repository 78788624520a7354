// The internet check: an HTTP GET of the cloud's hello page; the service is
// reachable when the body is exactly "Success". The result goes to the
// network manager as "ET" (4 reachable, 12 not).
#pragma once

#include <cstdint>

constexpr long PLA_HELLO_CONNECT_TIMEOUT = 8;
constexpr long PLA_HELLO_TIMEOUT = 10;
constexpr uint8_t PLA_ET_ONLINE = 4;
constexpr uint8_t PLA_ET_OFFLINE = 12;

// 1 when the page at url answered "Success" within the time-outs (seconds),
// else 0. A body longer than 31 bytes ends the transfer as an error.
int check_for_internet(const char* url, long connect_timeout, long timeout);

// "et": checks the hello page of the settings (plaCloud.h), sends "ET" with
// the result, then acknowledges with {0}.
int PLsetet(uint8_t* msg, int len, int cap, int row);
