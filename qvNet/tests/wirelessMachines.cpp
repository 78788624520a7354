/*
 * Adds to the wireless fixture a reset of two more state machines and a wait that returns at once.
 */
#include "qvNraSM.h"
#include "qvXevSM.h"
#include "wirelessTest.h"

namespace nettest {

namespace {

void noWait(int) {}

}  // namespace

void NetMachinesTest::SetUp() {
  WirelessTest::SetUp();
  nra_reset();
  xev_reset();
  xev_set_wait(noWait);
}

void NetMachinesTest::TearDown() {
  xev_set_wait(nullptr);
  WirelessTest::TearDown();
}

}  // namespace nettest
