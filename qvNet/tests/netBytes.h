// Message bytes of the daemon's tests, built by hand: the common test
// helpers, and a request and its reply by the router's rules.
#pragma once

#include <cstdint>
#include <string>

#include "qvtest/bytes.h"

namespace nettest {

using qvtest::Bytes;
using qvtest::Elem;
using qvtest::Hex;
using qvtest::Message;
using qvtest::Text;

// A request as the request helpers build it: CMD, CMDARG, SRC, DST, end.
Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst);
// The reply the router builds for that request: category + 1, addresses
// re-typed in place, TLV_RSPARG before the end marker.
Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes& rsp);
// A notification of the Wi-Fi manager for the phone: "PN" from the Wi-Fi
// manager to the Bluetooth manager, its status as the argument, TLV_CONTEXT
// {2, command} and the packed notification as the answer.
Bytes notification(uint8_t command, const Bytes& status, const Bytes& packed);
// Bytes from two hex digits each, as a peer's output gives them.
Bytes fromHex(const std::string& hex);
// The value of the first element of `type` in a message given as hex, or
// empty.
Bytes elementOf(const std::string& hex, int type);

}  // namespace nettest
