// Fuzz target of the supervisor's message intake: one received message is
// parsed and run through the state machine, whose children, status keys
// and sends are inert here.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "csi.h"
#include "yvoSupervisor.h"

namespace {

class NoChildren : public YVO::ChildControl {
 public:
  int start(YVO::Child) override { return 0; }
  int stop(YVO::Child) override { return 0; }
  int pause() override { return 0; }
  int resume() override { return 0; }
  void killAll() override {}
  YVO::ChildPoll poll(YVO::Child) override { return YVO::kChildNone; }
  bool running(YVO::Child) const override { return false; }
};

}  // namespace

extern "C" int csi_get(uint32_t, uint32_t size, uint32_t* len, void* buf) {
  const uint32_t n = size < 4 ? size : 4;
  std::memset(buf, 0, n);
  *len = n;
  return 0;
}

extern "C" int csi_set(uint32_t, const void*, uint32_t) {
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int length = size > 1501 ? 1501 : static_cast<int>(size);
  YVO::parseMessage(data, length);
  // The first byte picks the state the message arrives in.
  static NoChildren children;
  YVO::Supervisor yvo([](const YVO::Bytes&, const std::string&) {}, &children, nullptr);
  if (length > 0) {
    yvo.setState(static_cast<YVO::YvoState>(data[0] % YVO::kYvoState_Invalid));
    yvo.onMessage(data + 1, length - 1);
  }
  return 0;
}
