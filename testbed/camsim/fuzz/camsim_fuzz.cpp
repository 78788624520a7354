// Received bytes on each of camsim's mailboxes, the first input byte choosing
// the mailbox and the model: answers, faults, script lines from the control mailbox and
// the delayed work must stay inside the message and the blobs.
#include <cstdint>
#include <cstring>
#include <string>

#include "camsimSim.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_debug_level = 0;
  if (size < 1 || size > QVMSG_MAX + 1) {
    return 0;  // a mailbox never delivers more
  }
  static const char* const kMailboxes[] = {QVMBOXtoCAMERA, QVMBOXtoWIF, QVMBOXtoUDP, QVMBOX_CAMSIM_CONTROL};
  std::string mailbox = kMailboxes[data[0] % 4];
  // Bit 4 of the first byte: a Brennfield model (15 to 17) instead.
  const bool brennfield = (data[0] & 0x10) != 0;
  camsim::Simulator sim(
      brennfield ? camsim::makeBrennfield() : camsim::makeTalvik(),
      camsim::makeState(brennfield ? 15 + data[0] / 4 % 3 : 19 + data[0] / 4 % 4),
      [](const std::string&, const uint8_t* msg, int len) {
        // What leaves is a valid message of at most QVMSG_MAX bytes.
        if (len < 4 || len > QVMSG_MAX || sntlv_validate(msg, len) != 0) {
          __builtin_trap();
        }
        return true;
      },
      camsim::SimConfig{}, [](const std::string&) {});
  sim.receive(mailbox, data + 1, static_cast<int>(size - 1), 0);
  sim.runDue(600000);
  return 0;
}
