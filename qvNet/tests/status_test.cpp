// The status word, its publication as wireless analytics events, and the
// "WANL" lines that describe them.
#include <gtest/gtest.h>

#include "netCsi.h"
#include "netStatus.h"
#include "netTest.h"
#include "netWanl.h"
#include "qvLog.h"

namespace {

using nettest::Bytes;
using nettest::Hex;

// Checks a 64-bit status word, the four-byte event stored when a published bit changes, and the
// log text made from such events. An event is a kind byte followed by three data bytes; for status
// events these are the low 24 bits of the word, with some bits masked out. The text describes the
// difference from the status seen before, so the formatting tests depend on the order of their
// calls.
class StatusTest : public nettest::NetTest {
 protected:
  std::string analyticsEvent() {
    uint8_t v[8];
    int n = csi_stored_value(CSI_WIRELESS_ANALYTICS_EVENT, v, sizeof v);
    return n < 0 ? "none" : Hex(v, static_cast<size_t>(n));
  }
};

TEST_F(StatusTest, SetClearTest) {
  // 31 and 32 lie on either side of the border between the two 32-bit halves; 0 and 63 are the
  // outermost bits.
  for (int bit : {0, 17, 31, 32, 34, 63}) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(if_status(bit), 0);
    set_status(bit);
    EXPECT_EQ(if_status(bit), 1);
    clr_status(bit);
    EXPECT_EQ(if_status(bit), 0);
  }
  set_status(34);
  set_status(3);
  // Bit 3 gives 0x8 in the low half; bit 34 is bit 2 of the high half and gives 0x4.
  EXPECT_EQ(status_low(), 0x8u);
  EXPECT_EQ(status_high(), 0x4u);
}

TEST_F(StatusTest, PublishedBitsRaiseAKindFourEvent) {
  set_status(STS_RC_IN_RANGE);
  // Kind 0x04, then bits 23-16, 15-8 and 7-0: bit 18 appears as 0x04 in the second byte.
  EXPECT_EQ(analyticsEvent(), "04040000");
  EXPECT_TRUE(logged("WANL       :0x04 0x04 0x00 0x00 COLD boot RC inRange while NOT paired"));
}

TEST_F(StatusTest, QuietBitsRaiseNothingButRideAlong) {
  for (int bit : {4, 5, 24, 25, 31, 32, 34, 58}) {
    SCOPED_TRACE(bit);
    set_status(bit);
    clr_status(bit);
    EXPECT_EQ(analyticsEvent(), "none");
  }
  set_status(STS_RC_ASSOCIATED);
  EXPECT_EQ(analyticsEvent(), "none");
  set_status(STS_APP_ASSOCIATED);
  // Bit 10 triggers the event and gives the 0x04 in the third byte; bit 17, set quietly before,
  // gives the 0x02.
  EXPECT_EQ(analyticsEvent(), "04020400");  // bit 17 carried, bits 4, 5 and 24-31 cleared
}

TEST_F(StatusTest, ClearingAPublishedBitPublishes) {
  set_status(STS_WIRELESS_ENABLED);
  EXPECT_EQ(analyticsEvent(), "04080000");
  clr_status(STS_WIRELESS_ENABLED);
  EXPECT_EQ(analyticsEvent(), "04000000");
  EXPECT_TRUE(logged("0x04 0x00 0x00 0x00 Wireless Disabled"));
}

TEST_F(StatusTest, LowWordReplacedAtOnce) {
  status_set_low((1u << 0) | (1u << 1) | (1u << 4));
  // The low word is 0x13, but bit 4 is masked out and 0x03 remains.
  EXPECT_EQ(analyticsEvent(), "04000003");
  status_set_low((1u << 0) | (1u << 1) | (1u << 5));
  EXPECT_EQ(analyticsEvent(), "04000003");  // only bits 4 and 5 moved: nothing new
}

TEST_F(StatusTest, BadBitEndsTheDaemon) {
  // 64 and -1 are the first numbers outside 0 to 63. The call ends the process, so EXPECT_EXIT
  // runs it in a child and the test program goes on.
  EXPECT_EXIT(set_status(64), testing::ExitedWithCode(255), "");
  EXPECT_EXIT(if_status(-1), testing::ExitedWithCode(255), "");
}

class WanlTest : public nettest::NetTest {
 protected:
  std::string line(uint32_t event) {
    char text[256];
    wanl_format(event, text, sizeof text);
    return text;
  }
};

TEST_F(WanlTest, StatusEventsDescribeWhatChanged) {
  struct Step {
    uint32_t status;
    const char* text;
  };
  // The steps form one history and cannot be reordered. The third adds only bit 19 to the second,
  // so its text names just "Wireless Enabled", while the four bytes still show the whole status.
  const Step steps[] = {
      {0, "0x04 0x00 0x00 0x00 COLD boot"},
      {(1u << 0) | (1u << 1), "0x04 0x00 0x00 0x03 RC paired APP paired"},
      {(1u << 0) | (1u << 1) | (1u << 19), "0x04 0x08 0x00 0x03 Wireless Enabled"},
      {0x3 | (1u << 19) | (1u << 16) | (1u << 18), "0x04 0x0d 0x00 0x03 RC inRange"},
      {0x3 | (1u << 19) | (1u << 16) | (1u << 18) | (1u << 10) | (1u << 11),
       "0x04 0x0d 0x0c 0x03 APP associated APP inFocus while RC connected"},
      {0x3 | (1u << 19) | (1u << 16) | (1u << 10),
       "0x04 0x09 0x04 0x03 RC outOfRange APP outOfFocus but still associated"},
      {0x3 | (1u << 19) | (1u << 16), "0x04 0x09 0x00 0x03 APP disassociated"},
      {0x3 | (1u << 19) | (1u << 16) | (1u << 2) | (1u << 15) | (1u << 6) | (1u << 7),
       "0x04 0x09 0x80 0xc7 NET paired NET associated BT paired BT sensor paired"},
      {0x3 | (1u << 19) | (1u << 16) | (1u << 2) | (1u << 6) | (1u << 7),
       "0x04 0x09 0x00 0xc7 NET disassociated"},
      {(1u << 11), "0x04 0x00 0x08 0x00 Wireless Disabled APP inFocus while NOT paired"},
      {(1u << 11) | (1u << 18) | 1u, "0x04 0x04 0x08 0x01 RC paired RC inRange while APP inFocus"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(line(wanl_status_event(s.status)), s.text);
  }
}

TEST_F(WanlTest, CounterEvents) {
  static const char* const names[] = {"ANL_APP_PAIR_ATTEMPT", "ANL_APP_PAIR_OK_BLE"};
  EXPECT_EQ(line(wanl_counter_event(1, false, 3)), "0x63 0x01 0x00 0x03 ?                = 3 -Event");
  wanl_set_counter_names(names, 2);
  // The "ANL_" prefix is dropped from the printed name.
  EXPECT_EQ(line(wanl_counter_event(1, false, 3)), "0x63 0x01 0x00 0x03 APP_PAIR_OK_BLE  = 3 -Event");
  // The flag sets the top bit of the second byte, so counter 0 shows 0x80; 300 is 0x012c, high
  // byte first.
  EXPECT_EQ(line(wanl_counter_event(0, true, 300)),
            "0x63 0x80 0x01 0x2c APP_PAIR_ATTEMPT = 300 -Since Factory Reset");
  // Index 9 is past the two names given, so "?" is printed.
  EXPECT_EQ(line(wanl_counter_event(9, false, 1)), "0x63 0x09 0x00 0x01 ?                = 1 -Event");
  // The names outlast the call that set them; clearing them keeps them out of other tests.
  wanl_set_counter_names(nullptr, 0);
  EXPECT_EQ(line(0x05000001u), "0x05 0x00 0x00 0x01");
}

TEST_F(WanlTest, LineOnlyAtLevel32ButSnapshotAlways) {
  g_debug_level = 0x285410;
  log_wanl_event(wanl_status_event(1));
  EXPECT_EQ(log(), "");
  g_debug_level = 0x285420;
  log_wanl_event(wanl_status_event(1));
  // The silent call still recorded the status. The same status again is no change, so only the
  // bytes are printed, with no "COLD boot" or "RC paired".
  EXPECT_EQ(log(), "WANL       :0x04 0x00 0x00 0x01\n");
}

}  // namespace
