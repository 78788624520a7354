// The fixture of the accessory-side unit tests: the recording send function
// and log of NetTest, a router with a one-row table for the handler under
// test, and recorders in the place of the modules the handlers call (the
// menu machines, wireless settings, pairing, Wi-Fi link, power sequences,
// suspend and resume sequencing, network configuration): posted menu and
// network-configuration events, the indicator command, the resume steps,
// the compiled sequences, and settable wireless values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netTest.h"
#include "qvTLcmds.h"

namespace nettest {

// What the handlers did through other modules.
struct AccWorld {
  std::vector<uint32_t> menuEvents;
  std::vector<uint32_t> xevEvents;
  std::vector<int> ledModes;  // ATsendLD
  int rcTrend = 0;            // update_rc_trend
  int resumeSteps = 0;        // run_resume(1, ...)
  int32_t nextTime = 600;     // psm_next_time
  uint32_t battery = 0;
  std::vector<std::string> sequences;  // "codelet:text"
  std::vector<uint8_t> wakeReasons;
  uint8_t wifiEnable = 0;
  uint8_t wifiMode = 0;
  uint8_t pairType = 0;
  uint32_t appPin = 0;
  uint32_t key = 0;
  uint32_t sinceResume = 0;  // get_since_resume
  int recording = 0;         // get_recording_flag
  uint32_t forceRcDisconnect = 0;
  uint8_t bootType = 0;  // get_boot_type
};
AccWorld& acc_world();

class AccTest : public NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Routes a message whose command finds `handler` (with the row's argument
  // limits) in a one-row table of its category, the default of that table
  // being the refusal of unexpected commands. Returns the router's result.
  int route(qvTLhandler handler, uint32_t min, uint32_t max, const Bytes& m);
  // The hex of the only message sent, and where it went; "" when not one.
  std::string onlySent(std::string* mbox = nullptr) const;

  // The HTTP server's legacy path: its mailbox, a request from it to
  // "/to_qvnet", and the hex of that request's reply with `rsp`.
  static constexpr const char* kLegacyCgi = "/to_kqcgi7";
  static Bytes cgi(const std::string& cmd, const Bytes& arg, int category = 2);
  static std::string answered(const std::string& cmd, const Bytes& arg, const Bytes& rsp, int category = 2);
};

}  // namespace nettest
