// The responder's answers as bytes: snapshots and list ids, pages, white-list
// changes, the network manager's answers in router mode, and the faults.
#include <gtest/gtest.h>

#include <string>

#include "blepeer.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTlv.h"

namespace {

using blepeer::Bytes;
using blepeer::Peer;

// Assembles a message as Receive takes it: the code and argument first, then the source, the
// destination and the closing TLV_EE. io.len has to grow with each addition, because the returned
// bytes are cut at it.
Bytes request(const std::string& code, const Bytes& arg) {
  qvmsg_iobuf io{};
  io.size = QVMSG_MAX;
  qvmsg_build(&io, code.c_str(), arg.data(), static_cast<int>(arg.size()), 2);
  // The requester's mailbox, ten characters without the terminator, which is the length passed
  // with TLV_SRC. Tests that expect an answer to the requester compare with this name.
  const char* src = "/to_QVCC77";
  const char* dst = code == "BL" ? QVMBOXtoBLE : QVMBOXtoQVNET;
  io.len += sntlv_add_bin(io.buf, QVMSG_MAX, TLV_SRC, 10, src);
  io.len += sntlv_add_bin(io.buf, QVMSG_MAX, TLV_DST, static_cast<int>(std::string(dst).size()), dst);
  io.len += sntlv_add_dat(io.buf, QVMSG_MAX, TLV_EE, 0, 0);
  return Bytes(io.buf, io.buf + io.len);
}

// The TLV_RSPARG of the one answer, or {0xee} for no answer at all.
Bytes answer(Peer& peer, const std::string& code, const Bytes& arg, std::string* to = nullptr) {
  const Bytes req = request(code, arg);
  auto out = peer.Receive(req.data(), static_cast<int>(req.size()));
  if (out.empty()) {
    // No answer has to differ from an answer without an argument, which comes back as empty Bytes;
    // the fault table in the last test needs both.
    return {0xee};
  }
  // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns a
  // value.
  EXPECT_EQ(out.size(), 1u);
  const uint8_t* rsp = tlv_find(out[0].bytes.data(), TLV_RSPARG);
  // Byte 3 of an ordinary answer is 3, so a fault that changes it with cat= can't be tested
  // through this helper.
  EXPECT_EQ(out[0].bytes[3], 3);
  if (to != nullptr) {
    *to = out[0].mailbox;
  }
  return rsp == nullptr ? Bytes{} : Bytes(tlv_elem_value(rsp), tlv_elem_value(rsp) + tlv_elem_len(rsp));
}

// A failed ASSERT here leaves only this helper; the calling test goes on with its next statement.
void script(Peer& peer, const std::string& text) {
  std::string output;
  ASSERT_TRUE(peer.Script(text, &output)) << output;
}

TEST(BlePeer, ScanSnapshotsAndPages) {
  Peer peer(false, false);
  std::string lines;
  for (int i = 0; i < 20; ++i) {
    // Twelve hex digits and the terminator.
    char address[13];
    std::snprintf(address, sizeof address, "a1b2c3d4e5%02x", i);
    lines += std::string("scan ") + address + " 1 -60 name=dev\n";
  }
  script(peer, lines + "listid scan 7");

  std::string to;
  // The argument is command 4, start index 0 and 15 entries wanted.
  Bytes first = answer(peer, "BL", {4, 0, 15}, &to);
  EXPECT_EQ(to, "/to_qvnet");
  ASSERT_EQ(first.size(), 1u + 4 + 15 * 82);
  // Status, list id, total, start index and entry count. The id was scripted as 7, and asking from
  // index 0 makes it 8.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 5), (Bytes{0, 8, 20, 0, 15}));
  // Entry 0: address least significant byte first, type, RSSI, name at 14.
  EXPECT_EQ(Bytes(first.begin() + 5, first.begin() + 15),
            (Bytes{0x00, 0xe5, 0xd4, 0xc3, 0xb2, 0xa1, 1, 0xc4, 14, 3}));

  // A page that starts past index 0 keeps the list id, so both pages belong to the same snapshot.
  Bytes second = answer(peer, "BL", {4, 15, 5});
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 5), (Bytes{0, 8, 20, 15, 5}));
  // A page never holds more than 17 entries; past the end it is empty.
  EXPECT_EQ(answer(peer, "BL", {4, 1, 30})[4], 17);
  EXPECT_EQ(Bytes(answer(peer, "BL", {4, 25, 5})), (Bytes{0, 8, 20, 25, 0}));
  // Another requester asks for index 0 before our second page.
  script(peer, "bump scan 2");
  // Index 0 takes the id from 8 to 9 as usual; the scripted bump shows only on the next page,
  // which would otherwise still carry 9.
  EXPECT_EQ(answer(peer, "BL", {4, 0, 15})[1], 9);
  EXPECT_EQ(answer(peer, "BL", {4, 15, 5})[1], 10);
}

TEST(BlePeer, WhiteListPagesAndConfiguration) {
  Peer peer(false, false);
  script(peer,
         "white 112233445566 0x40 name=cam\n"
         "white aabbccddeeff 0x5a\n"
         "white 010203040506 0x00\n"
         "listid white 4");
  Bytes page = answer(peer, "BL", {6, 1, 255});
  // Entries are 41 bytes here. Asking for 255 from index 1 of 3 gives the 2 that are left.
  ASSERT_EQ(page.size(), 1u + 4 + 2 * 41);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 5), (Bytes{0, 4, 2, 1, 2}));
  EXPECT_EQ(Bytes(page.begin() + 5, page.begin() + 13),
            (Bytes{0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x5a, 0x00}));

  // Auto-connect off for a listed device, then removal; unknown device fails.
  EXPECT_EQ(answer(peer, "BL", {7, 4, 0, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}), (Bytes{0}));
  // Skips the five leading bytes and the six of the address to reach the flags: 0x5a without bit
  // 0x10 is 0x4a.
  EXPECT_EQ(answer(peer, "BL", {6, 1, 255})[5 + 6], 0x4a);
  EXPECT_EQ(answer(peer, "BL", {7, 0, 0, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa}), (Bytes{0}));
  // Byte 2 is the total, down from 3 after the removal.
  EXPECT_EQ(answer(peer, "BL", {6, 0, 255})[2], 2);
  EXPECT_EQ(answer(peer, "BL", {7, 0, 0, 9, 9, 9, 9, 9, 9}), (Bytes{1}));
  // The accessory's removal is the Bluetooth manager's own: no answer.
  script(peer, "accessory 112233445566");
  EXPECT_EQ(answer(peer, "BL", {7, 0, 0, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), (Bytes{0xee}));
}

TEST(BlePeer, SmallCommands) {
  Peer peer(false, false);
  script(peer, "pairing 2");
  EXPECT_EQ(answer(peer, "BL", {9}), (Bytes{0, 2}));
  EXPECT_EQ(answer(peer, "BL", {8, 0, 1}), (Bytes{0}));
  EXPECT_EQ(answer(peer, "BL", {10}), (Bytes{0, 1}));
  EXPECT_EQ(answer(peer, "BL", {1, 1}), (Bytes{0}));
  EXPECT_EQ(answer(peer, "BL", {2, 1, 2, 3, 4, 5, 6, 0}), (Bytes{0}));
  EXPECT_EQ(answer(peer, "BL", {5}), (Bytes{1}));
  EXPECT_EQ(answer(peer, "BL", {}), (Bytes{1}));
  // Without router mode the network manager's commands are not served.
  EXPECT_EQ(answer(peer, "SP", {}), (Bytes{1}));
  std::string output;
  ASSERT_TRUE(peer.Script("received", &output));
  // Requests are logged in order of arrival, with the argument in hex; twelve characters cover the
  // first line and the start of the second.
  EXPECT_EQ(output.substr(0, 12), "2 BL 09\n2 BL");
}

TEST(BlePeer, RouterModeAnswersTheRequester) {
  Peer peer(true, false);
  std::string to;
  // The network manager's answer is compared whole, with no status byte put in front as in the
  // "BL" answers.
  EXPECT_EQ(answer(peer, "SP", {0x0a, 0x00}, &to), (Bytes{0x08, 0x01}));
  EXPECT_EQ(to, "/to_QVCC77");
  EXPECT_EQ(answer(peer, "PX", {}), (Bytes{0}));
  script(peer, "answer RP 0802");
  EXPECT_EQ(answer(peer, "RP", {}), (Bytes{0x08, 0x02}));
  EXPECT_EQ(answer(peer, "BL", {9}, &to), (Bytes{0, 0}));
  EXPECT_EQ(to, "/to_QVCC77");
}

TEST(BlePeer, Faults) {
  Peer peer(false, true);
  script(peer, "scan 0000000000aa 0 -1\nscan 0000000000bb 0 -2");
  const struct {
    const char* fault;
    Bytes expected;
  } cases[] = {
      {"fault 9 none", {0xee}},
      {"fault 9 status=3", {3}},
      {"fault 9 data=0102", {0, 1, 2}},
      {"fault any norsp", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    script(peer, std::string(c.fault) + " times=1");
    EXPECT_EQ(answer(peer, "BL", {9}), c.expected);
    // times=1 uses the fault up, so the same request is answered normally again.
    EXPECT_EQ(answer(peer, "BL", {9}), (Bytes{0, 0}));
  }
  script(peer, "fault 4 index=1 count=0 times=1");
  Bytes page = answer(peer, "BL", {4, 0, 15});
  // Only the start index and count are overridden; the total still tells of the two scripted
  // devices.
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 5), (Bytes{0, 1, 2, 1, 0}));

  script(peer, "fault 4 delay=300 cat=5 times=1");
  const Bytes req = request("BL", {4, 0, 15});
  // Calls Receive directly, because answer() expects 3 in byte 3 and doesn't return the delay.
  auto out = peer.Receive(req.data(), static_cast<int>(req.size()));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].delayMs, 300);
  EXPECT_EQ(out[0].bytes[3], 5);
  EXPECT_EQ(out[0].mailbox, "/to_QVCC77");

  std::string output;
  EXPECT_FALSE(peer.Script("fault 4 sideways", &output));
  EXPECT_FALSE(peer.Script("scan zz 0 0", &output));
  // Malformed messages are dropped.
  const Bytes junk = {0x00, 0x09, 0x00, 0x02, 0x00, 0x00, 0x10, 0x41, 0x42};
  EXPECT_TRUE(peer.Receive(junk.data(), static_cast<int>(junk.size())).empty());
}

}  // namespace
