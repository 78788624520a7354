// The fixture of the wireless unit tests: the menu machines' rings,
// pairing and the wireless settings start from scratch (the menu machines'
// own test resets the machines; NetMachinesTest also the network
// configuration and ownership), sends are recorded (netTest.h), and the
// expected messages are built by hand.
#pragma once

#include <string>
#include <vector>

#include "netTest.h"

namespace nettest {

class WirelessTest : public NetTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A message of the daemon: TLV_CMD, TLV_CMDARG, the further elements,
  // TLV_SRC "/to_qvnet", TLV_DST `to`, end marker.
  static Bytes out(int category, const std::string& cmd, const Bytes& arg, const std::string& to,
                   const std::vector<Elem>& extra = {});
  // The "WI" of the access point's and remote control's identity set up by
  // SetUp, with the modes {rc, ap}.
  static Bytes wi(uint8_t rc, uint8_t ap);
  // The "BI" {ap, rc, bt, paired} with the same identity.
  static Bytes bi(uint8_t ap, uint8_t rc, uint8_t bt, uint8_t paired = 0);
  // The commands of the recorded sends, in order, as "MBOX:CMD".
  std::vector<std::string> sentCommands() const;
  // Takes every event waiting in the menu machines' run ring.
  static std::vector<uint32_t> takeMenuEvents();
  // Runs a handler as the router does: the message in a 1500-byte buffer
  // without its end marker. Returns the handler's result; `after` gets the
  // message as the handler left it.
  static int handle(int (*handler)(uint8_t*, int, int, int), const Bytes& message, Bytes* after = nullptr);
  // The value of the first element of `type` in a message, empty when none.
  static Bytes elem(const Bytes& message, int type);
  // The stored value of a CSI key, empty when none.
  static Bytes csiValue(int key);
};

// The same with the network-configuration and ownership machines reset
// too, and the configuration machine's waits skipped
// (wirelessMachines.cpp), for the tests of the modules that drive them.
class NetMachinesTest : public WirelessTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace nettest
