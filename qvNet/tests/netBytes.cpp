#include "netBytes.h"

#include "qvTlv.h"

namespace nettest {

Bytes request(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
              const std::string& dst) {
  return Message(category,
                 {{TLV_CMD, Text(cmd)}, {TLV_CMDARG, arg}, {TLV_SRC, Text(src)}, {TLV_DST, Text(dst)}});
}

Bytes reply(int category, const std::string& cmd, const Bytes& arg, const std::string& src,
            const std::string& dst, const Bytes& rsp) {
  return Message(category + 1, {{TLV_CMD, Text(cmd)},
                                {TLV_CMDARG, arg},
                                {TLV_DST, Text(src)},
                                {TLV_SRC, Text(dst)},
                                {TLV_RSPARG, rsp}});
}

}  // namespace nettest
