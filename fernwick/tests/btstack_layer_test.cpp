/*
 * Checks that addresses convert between text and six bytes, and that a wake vote reaches the
 * interface's send hook only while the stack is marked up. The parser stores the last pair of
 * digits first, whereas both printing functions keep array order, so the two directions are not
 * inverses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "btStack.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BtStackLayer, AddressTexts) {
  struct Case {
    const char* text;
    Bytes addr;
  } cases[] = {
      {"D8961A123456", {0x56, 0x34, 0x12, 0x1A, 0x96, 0xD8}},
      {"d8961a12345", {0, 0, 0, 0, 0, 0}},         // 11 characters
      {"x1zz000000A-", {0x0A, 0, 0, 0, 0, 0x01}},  // "x1" is 1, "zz" 0, "A-" 10
      {"0A0B0C0D0E0F", {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t a[6];
    bt_mac_str_to_addr(c.text, a);
    EXPECT_EQ(c.addr, Bytes(a, a + 6));
  }
  uint8_t a[6] = {1, 2, 3, 0xa, 0xb, 0xc};
  char s[19], h[15];
  EXPECT_STREQ("01:02:03:0a:0b:0c", bt_addr_to_str(a, s));
  EXPECT_STREQ("Null Addr", bt_addr_to_str(nullptr, s));
  bt_addr_to_hex(a, h);
  EXPECT_STREQ("0x0102030A0B0C", h);
  // z starts uninitialised, so a null text must itself write all six zeros.
  uint8_t z[6];
  bt_mac_str_to_addr(nullptr, z);
  EXPECT_EQ(Bytes(6, 0), Bytes(z, z + 6));
}

TEST(BtStackLayer, WakeVoteOnlyWhileUp) {
  FwkIf fi;
  std::vector<Bytes> sent;
  fi.hooks.send = [&sent](const uint8_t* p, int n) {
    sent.emplace_back(p, p + n);
    return 0;
  };
  bt_set_interface(0);
  bt_set_btman_wake_vote(&fi, 1);
  bt_set_btman_wake_vote(&fi, 0);
  EXPECT_TRUE(sent.empty());
  bt_set_interface(1);
  bt_set_btman_wake_vote(&fi, 1);
  bt_set_btman_wake_vote(&fi, 0);
  ASSERT_EQ(2u, sent.size());
  // A vote of 1 travels as argument 2, and a vote of 0 as argument 1.
  EXPECT_EQ(2, tlv_elem_value(tlv_find(sent[0].data(), TLV_CMDARG))[0]);
  EXPECT_EQ(1, tlv_elem_value(tlv_find(sent[1].data(), TLV_CMDARG))[0]);
  bt_set_interface(0);
}

}  // namespace
