// The fixture of the Wi-Fi side's unit tests: the router's steps on a
// one-row table for the command under test (and the default row behind
// it), recorders in place of the machines the handlers post to, and the
// wireless settings and ownership state they read.
#pragma once

#include <string>
#include <vector>

#include "netTest.h"
#include "qvTLcmds.h"

namespace wifitest {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::Text;

// Events posted to the menu, network-configuration and ownership machines,
// in order.
struct Posted {
  std::vector<uint32_t> menu;
  std::vector<uint32_t> xev;
  std::vector<uint32_t> nra;
};
Posted& posted();

// What the recorders of the wireless settings and the ownership answer.
void set_wifi(uint8_t enable, uint8_t mode, uint8_t net_enable);
void set_nra_state(uint32_t state);

class WifiTest : public nettest::NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The router's steps (lookup, argument check, handler, forward, drop or
  // reply) on `m` with a table of one row {handler, max, min} for its
  // command; returns the handler's result. The default row refuses a
  // command and drops a reply.
  int dispatch(const Bytes& m, qvTLhandler handler, uint32_t max, uint32_t min);
  // The hex of the one message sent, which must have gone to `mbox`.
  std::string only(const std::string& mbox);
  // A CSI key's stored bytes ("<none>" when it has none), as hex.
  static std::string csi(int key);
  // A user configuration item, "<none>" when missing.
  static std::string conf(const char* section, const char* name);

  std::string stderr_;
};

}  // namespace wifitest
