// Messages on the daemon's inbox: any bytes through the dispatch, the
// handlers and the reply path.
#include <cstddef>
#include <cstdint>

#include "attrDb.h"
#include "fwkIf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and kept, so state left by one input is still there for the next.
  static FwkIf* fi = [] {
    adb_init();
    auto* f = new FwkIf();
    // Refuses a reply that fails sntlv_validate.
    f->hooks.send = [](const uint8_t* msg, int len) { return sntlv_validate(msg, len) == 0 ? 0 : -1; };
    f->hooks.btman_to_ble = [](const uint8_t*, int) { return 0; };
    f->hooks.bl.le_scan = [](bool) { return 0; };
    f->hooks.bl.config_whitelist = [](int, int v, const uint8_t*) { return v & 1; };
    return f;
  }();
  if (size > QVMSG_MAX)
    size = QVMSG_MAX;
  int code = fernwick_if_dispatch(fi, data, static_cast<int>(size));
  // Whatever the bytes, dispatch must return 0 to FERNWICK_EVENT_MAX, both included; other codes
  // stop the run.
  if (code < 0 || code > FERNWICK_EVENT_MAX)
    __builtin_trap();
  uint8_t payload[6] = {1, 2, 3, 4, 5, 6};
  // Code 5 passes 1, code 4 passes 0.
  fernwick_if_send_response(fi, code & 1, payload, sizeof payload);
  return 0;
}
