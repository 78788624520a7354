// Provisioning requests from outside bytes: the input is one TLV message,
// checked and dispatched as the daemon's dispatcher does (argument length
// limits of its command table) to the network handlers, the saved-list
// transfer and, for "PN", the protobuf handlers by the context's command.
#include <cstdint>
#include <cstring>

#include "athFuzzQuiet.h"
#include "ndTransfer.h"
#include "netLists.h"
#include "provisionEvents.h"
#include "provisionNeeds.h"
#include "provisionPb.h"
#include "provisionTlv.h"
#include "qvCrypto.h"
#include "qvLog.h"
#include "qvTlv.h"

namespace {

// Takes one message through checks, a table lookup and a single handler call. A row pairs a
// two-letter code with its handler and the inclusive limits of the argument length; a null handler
// means that the context's command selects one from kPb instead. The scan list is filled once per
// process, while the shown list and the provisioning state are renewed for each message that
// passes the first checks.
struct Row {
  const char* code;
  int (*handler)(uint8_t*, int, int, int);
  int min;
  int max;
};
const Row kRows[] = {
    {"NI", TLCsetNI, 2, 2}, {"CL", TLCsetCL, 97, 97}, {"CT", TLCsetCT, 97, 97}, {"CD", TLCsetCD, 1, 97},
    {"WF", TLCsetCD, 1, 1}, {"al", TLCgetAL, 0, 10},  {"nd", ATsetND, 9, 9},    {"PN", nullptr, 0, 1500},
};
// Indexed by command minus 1, so the order matters: command 4 takes kPb[3], PRBsetCL. The ten
// entries match the range check before the lookup.
int (*const kPb[])(uint8_t*, int, int, int) = {
    PRBgetNC, PRBsetNI,    PRBgetAL,           PRBsetCL,           PRBsetCT,
    PRBsetCD, PRBsetCDall, PRBsetNOTSUPPORTED, PRBsetNOTSUPPORTED, PRBsetNOTSUPPORTED};

// The lists must be initialised before entries are added, and the shown list is rebuilt after the
// scan list has its entries.
void setUp() {
  static bool done = false;
  if (!done) {
    ath_fuzz_quiet();
    list_ssid_init();
    scan_list_add("Home", "00:11:22:33:44:55", 1, 2412, -40, "");
    scan_list_add("Cafe", "00:11:22:33:44:56", 0, 2437, -60, "");
    scan_list_add("<NULL SSID> 1", "00:11:22:33:44:57", 1, 2462, -70, "");
    done = true;
  }
  show_list_rebuild();
  prov_state_reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(QVMSG_MAX)) {
    return 0;
  }
  // The buffer has the full message size, not the input's, because handlers are given QVMSG_MAX as
  // their capacity.
  uint8_t msg[QVMSG_MAX] = {};
  std::memcpy(msg, data, size);
  if (sntlv_validate(msg, static_cast<int>(size)) != 0) {
    return 0;
  }
  const uint8_t* cmd = tlv_find(msg, TLV_CMD);
  // The row search compares two bytes of the command, so a shorter one must be turned away here.
  if (cmd == nullptr || tlv_elem_len(cmd) < 2) {
    return 0;
  }
  setUp();
  int len = sntlv_msg_len(msg, QVMSG_MAX) + sntlv_remove(msg, QVMSG_MAX, TLV_EE);
  const uint8_t* arg = tlv_find(msg, TLV_CMDARG);
  for (const Row& r : kRows) {
    if (std::memcmp(tlv_elem_value(cmd), r.code, 2) != 0) {
      continue;
    }
    // An argument must be present even where the minimum is 0: "al" with an empty argument goes
    // on, "al" without one stops here.
    if (arg == nullptr || tlv_elem_len(arg) < r.min || tlv_elem_len(arg) > r.max) {
      return 0;
    }
    auto handler = r.handler;
    if (handler == nullptr) {
      const uint8_t* ctx = tlv_find(msg, TLV_CONTEXT);
      // The context needs two bytes: the first must be 2, the second is the command number.
      if (ctx == nullptr || tlv_elem_len(ctx) < 2 || tlv_elem_value(ctx)[0] != 2) {
        return 0;
      }
      int command = tlv_elem_value(ctx)[1];
      if (command < 1 || command > 10) {
        return 0;
      }
      handler = kPb[command - 1];
    }
    handler(msg, len, QVMSG_MAX, 0);
    return 0;
  }
  return 0;
}
