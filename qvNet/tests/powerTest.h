// What the tests of the suspend and resume handling share: the menu events
// they post (recorded in place of the wireless menu machines), recorders of
// the operating-system operations, and a router pass over a table of the
// handlers under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netTest.h"
#include "qvTLcmds.h"

namespace powertest {

using nettest::Bytes;

// One posted event: "run" (immediate poster), "wfr" (ordinary poster),
// "nra" (network-ownership machine) or "release" (held events released).
struct Posted {
  std::string how;
  uint32_t event;
  bool operator==(const Posted& o) const { return how == o.how && event == o.event; }
};
std::vector<Posted>& posted();

// The operating system as the handlers saw it: one line per operation.
std::vector<std::string>& osCalls();
void setNow(int64_t seconds);

// The fixture: everything of the power side back to its start, the
// recorders in place, the identity valid.
class PowerTest : public nettest::NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Hands a whole message to the router's dispatch over `table` and returns
  // the handler's result; what goes out is in sent().
  int route(const Bytes& msg, const qvTLcmdTable& table);
  // The events posted since the last call, and clears them.
  std::vector<Posted> takePosted();
};

}  // namespace powertest
