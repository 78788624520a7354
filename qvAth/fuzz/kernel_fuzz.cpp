// Answers of wpa_supplicant and route-netlink address events from outside
// bytes: byte 0 chooses (even: a wpa_supplicant answer text with a scan
// under way, odd: route-netlink messages), the rest is the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "athFuzzQuiet.h"
#include "athIo.h"
#include "athNetlink.h"
#include "athState.h"
#include "netLists.h"
#include "provisionNeeds.h"
#include "qvCrypto.h"
#include "qvLog.h"
#include "wpaReplies.h"

namespace {

int sink(const uint8_t*, int) {
  return 0;
}
const char* names(unsigned index, char* name) {
  std::strcpy(name, index % 2 == 0 ? "wlan0" : "ap0");
  return name;
}

void setUp() {
  ath_fuzz_quiet();
  ath_io().send_qvnet = sink;
  list_ssid_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > WPA_REPLY_MAX) {
    return 0;
  }
  setUp();
  if ((data[0] & 1) == 0) {
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    g_scan_inprogress = 1;
    g_scan_requested = 1;
    wpa_reply_handle(text.c_str());
  } else {
    nl_ip_handle(data + 1, static_cast<int>(size - 1), names);
  }
  return 0;
}
