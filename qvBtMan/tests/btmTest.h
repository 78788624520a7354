// The daemon without its mailboxes: the start-up steps run, every message
// it would send is recorded through the send seam, and messages are fed in
// as the main loop would (routed, then the Torvel machine runs). The clock
// of the timers is the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvtest/bytes.h"

namespace btmtest {

using qvtest::Bytes;
using qvtest::Elem;
using qvtest::Text;

struct Sent {
  std::string mbox;
  Bytes bytes;
};

// A message from `src` to `dst` with TLV_CMD `code` and the argument; more
// elements go between the argument and the addresses.
Bytes Msg(int category, const std::string& code, const Bytes& arg, const std::string& src,
          const std::string& dst, const std::vector<Elem>& more = {});
// The same message as the daemon sends it on as a reply: category + 1 and
// the address elements' types swapped in place, the answer appended.
Bytes Reply(int category, const std::string& code, const Bytes& arg, const std::string& src,
            const std::string& dst, const std::vector<Elem>& more, const Bytes& rsp);

// The value of the first element of `type`, or empty.
using qvtest::ElementOf;
bool HasElement(const Bytes& msg, int type);

// "BQ" from the Bluetooth daemon (SRC and DST "/to_ble") carrying `record`.
Bytes FromFwkBQ(const Bytes& record);
// A Data record on stream 21 of `connID` carrying `packet`.
Bytes DataRecord(int connID, const Bytes& packet);
// A Conn record of `connID` and the 6-byte address.
Bytes ConnRecord(int connID, const Bytes& addr);
Bytes DisconnRecord(int connID, const Bytes& addr);
Bytes ConnOnRecord(int connID, const Bytes& addr);
// A general-form packet {L, feature, command, payload}.
Bytes Packet(uint8_t feature, uint8_t cmd, const Bytes& payload);
// The packet inside a "BQ" record the daemon sent to the Bluetooth daemon.
Bytes PacketOfBQ(const Bytes& msg);
// The answer of the Bluetooth daemon to a BL the daemon sent: category 15,
// SRC "/to_fwk", DST "/to_ble", the argument repeated, TLV_RSPARG.
Bytes FwkAnswerBL(const Bytes& arg, const Bytes& rsp);

class BtmWorld : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Feeds a message as the main loop does.
  void Feed(const Bytes& msg);
  // Feeds `msg` and expects it sent on unchanged, alone, to `to`.
  void ExpectPassedOn(const Bytes& msg, const std::string& to);
  // Lets `seconds` pass and runs the timer expiry.
  void Advance(int seconds);
  // Lets `seconds` pass on the timers' clock only.
  void Tick(int seconds);
  // Sends recorded since the last Take, then forgets them.
  std::vector<Sent> Take();
  // The BL arguments sent to "/to_fwk" among `sent`.
  static std::vector<Bytes> BLs(const std::vector<Sent>& sent);
  // Every message with TLV_CMD `code`.
  static std::vector<Sent> With(const std::vector<Sent>& sent, const std::string& code);
  // Answers the start-up white-list request with these 41-byte records.
  void AnswerWhiteList(const std::vector<Bytes>& records);
  int State() const;
};

}  // namespace btmtest
