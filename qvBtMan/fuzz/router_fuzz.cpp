// Outside bytes as a message on "/to_ble": validated, routed, handled, and
// the Torvel machine run, with everything the daemon would send thrown away.
// The machine keeps its state from one input to the next, as the daemon does.
#include <cstdint>
#include <cstring>

#include "btmMain.h"
#include "btmMsgs.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

int discard(const char*, const uint8_t*, int) {
  return 0;
}

bool start() {
  g_debug_level = 0;
  btm_set_send(discard);
  btm_init_devices();
  init_modules();
  state_machines_run();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = start();
  (void)ready;
  if (size > QVMSG_MAX) {
    return 0;
  }
  uint8_t buf[QVMSG_MAX];
  std::memset(buf, 0, sizeof buf);
  if (size > 0) {
    std::memcpy(buf, data, size);
  }
  btm_handle_message(buf, static_cast<int>(size), sizeof buf);
  return 0;
}
