// The supervisor's messages: turning one received mailbox message into an
// event, and building the messages it sends. Plain functions over bytes, so
// tests and the fuzzer feed them directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvMailboxes.h"

namespace YVO {

// What a message fault is reported as: the analytics code, or none.
enum IntakeFault : int {
  kIntakeOk = -1,
  kCnBadCommand = 3,
  kCnNoArgument = 4,
  kCrBadCommand = 5,
  kCrNoStatus = 6,
  kEvBadCommand = 7,
  kEvNoArgument = 8,
  kNraNoCommand = 9,
  kNraBadCommand = 10,
  kNaNoStatus = 11,
  // Not reported with a code: logged and dropped.
  kMalformed = 100,
  kUnhandledCategory = 101,
  kCnBadValue = 102,
  kNrReply = 103,
};

struct Intake {
  uint32_t event = 0;
  IntakeFault fault = kIntakeOk;
  int category = -1;
  // The TLV_CMD text (at most two characters) as it came, for the error
  // lines, which write it through the log escape.
  char command[3] = "";
  // "NA" granted: the handle.
  bool granted = false;
  uint8_t handle = 0;
  // TLV_SRC of an EV: where a suspend is acknowledged.
  std::string replyBox;
};

// The event of one received message of `length` bytes (at most 1500). A
// message that is not a well-formed TLV message gives kYvoEvent_NOP with
// kMalformed.
Intake parseMessage(const uint8_t* message, int length);

using Bytes = std::vector<uint8_t>;

// "CR" to "/to_qvnet": category 16, argument {op, key}.
Bytes csiRegisterMessage(uint8_t op, uint8_t key);
// "NA": category 18, owner type 2, access point 0, time-out 120, mDNS 0, "YVO".
Bytes nraAllocateMessage();
// "NR": category 18, the handle.
Bytes nraDeallocateMessage(uint8_t handle);
// "EV" from "/to_yvo" to "/to_yvo" with the event little-endian.
Bytes eventMessage(uint32_t event);
// Suspend acknowledgement: category 25, "EV", {0}, from "/to_yvo" to `box`.
Bytes suspendAckMessage(const std::string& box);

}  // namespace YVO
