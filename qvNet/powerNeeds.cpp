// Defaults of the steps the power handling takes through other modules.
// Each is weak: the module that owns the step defines it and takes its place.
#include "powerNeeds.h"

#include "generic/ResponseGeneric.pb-c.h"
#include "qvLog.h"
#include "qvTlv.h"

// Lets the power code link and run without the owning modules. Queries answer 0, posted events and
// settings are logged and lost, and the release and counter-reset steps do nothing. The two
// protobuf commands still produce a packed not-supported result. A 0 from an event poster
// therefore does not show that a machine took the event.
#define QV_WEAK __attribute__((weak))

namespace {

constexpr uint32_t kTopic = 0x1000;

void notBuilt(const char* what, uint32_t value) {
  QV_DMSG_T(32, kTopic, "%s %u: not part of this build\n", what, value);
}

}  // namespace

QV_WEAK int wfr_wifman_sm_post_event(uint32_t event) {
  notBuilt("menu event", event);
  return 0;
}

QV_WEAK int dwfr_wifman_sm_post_event(uint32_t event) {
  notBuilt("menu event (immediate)", event);
  return 0;
}

QV_WEAK void wifman_release_deferred() {}

QV_WEAK uint32_t get_since_resume() {
  return 0;
}

QV_WEAK int nra_post_event(uint32_t event) {
  notBuilt("network-ownership event", event);
  return 0;
}

QV_WEAK uint8_t get_wifi_enable() {
  return 0;
}

QV_WEAK uint8_t get_wifi_mode() {
  return 0;
}

QV_WEAK uint8_t get_pair_kind() {
  return 0;
}

QV_WEAK void set_netenable(uint8_t value) {
  notBuilt("network enable", value);
}

QV_WEAK int smart_menu_check() {
  return 0;
}

// Returns -1 because no command went out, while the event posters above return 0 even for a
// dropped event.
QV_WEAK int ATsendMD() {
  notBuilt("MD", 0);
  return -1;
}

QV_WEAK void wifi_reset_boot_counters() {}

QV_WEAK int PRBsetKX(const uint8_t*, int, uint8_t* out, int cap) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED;
  // A negative cap is caught before the cast, which would turn it into a huge size_t and let the
  // pack overrun out.
  if (cap < 0 || generic__response_generic__get_packed_size(&rsp) > static_cast<size_t>(cap)) {
    return -1;
  }
  return static_cast<int>(generic__response_generic__pack(&rsp, out));
}

QV_WEAK int PRBsetNOTSUPPORTED(uint8_t* msg, int, int size, int, int) {
  Generic__ResponseGeneric rsp = GENERIC__RESPONSE_GENERIC__INIT;
  rsp.result = ENUM_RESULT_GENERIC__RESULT_NOT_SUPPORTED;
  // The pack call takes no size limit, so this buffer must hold the whole message with result set.
  uint8_t packed[8];
  size_t n = generic__response_generic__pack(&rsp, packed);
  return sntlv_add_bin(msg, size, TLV_RSPARG, static_cast<int>(n), packed);
}
