/*
 * Builds messages as ordered element lists for Message, so tests can compare whole messages byte
 * for byte; the order of elements therefore counts as much as their content.
 */
#include "netBytes.h"

#include "qvMailboxes.h"
#include "qvTlv.h"

namespace nettest {

Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst) {
  return Message(category,
                 {{TLV_CMD, Text(cmd)}, {TLV_CMDARG, arg}, {TLV_SRC, Text(src)}, {TLV_DST, Text(dst)}});
}

Bytes notification(uint8_t command, const Bytes& status, const Bytes& packed) {
  return Message(12, {{TLV_CMD, Text("PN")},
                      {TLV_CMDARG, status},
                      {TLV_CONTEXT, {2, command}},
                      {TLV_RSPARG, packed},
                      {TLV_SRC, Text(QVMBOXtoATH)},
                      {TLV_DST, Text(QVMBOXtoBLE)}});
}

// Takes the request's own src and dst, not swapped: the requester's address stays third but
// becomes TLV_DST, and a category 2 request gives category 3.
Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes& rsp) {
  return Message(category + 1, {{TLV_CMD, Text(cmd)},
                                {TLV_CMDARG, arg},
                                {TLV_DST, Text(src)},
                                {TLV_SRC, Text(dst)},
                                {TLV_RSPARG, rsp}});
}

Bytes fromHex(const std::string& hex) {
  Bytes b;
  // Testing i + 1 keeps an empty string out of the loop and drops an odd last digit: "0a1" gives
  // {0x0a}. A pair like "zz" makes std::stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return b;
}

Bytes elementOf(const std::string& hex, int type) {
  return qvtest::ElementOf(fromHex(hex), type);
}

}  // namespace nettest
