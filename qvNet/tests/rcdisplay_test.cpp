// The remote control's display: pixels, the power icon, the icon on the
// wire and the camera's display updates on their way to "/to_udp".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "accTest.h"
#include "netCsi.h"
#include "netStatus.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "rcDisplay.h"

namespace {

using nettest::Bytes;
using nettest::Hex;
using nettest::Message;
using nettest::request;
using nettest::Text;

// A row takes 8 bytes, with the leftmost pixel in the highest bit. Pixel (59, 74) is in byte 8 *
// 74 + 7 = 599 under the mask 0x80 >> 3 = 0x10.
bool lit(const uint8_t* bitmap, int x, int y) {
  return (bitmap[8 * y + x / 8] & (0x80 >> (x % 8))) != 0;
}

class RcDisplayTest : public nettest::AccTest {
 protected:
  void SetUp() override {
    AccTest::SetUp();
    // The bitmap is shared by all drawing functions and would otherwise keep the pixels of the
    // test before.
    rc_display_clear();
  }
};

TEST_F(RcDisplayTest, PixelsInAndOutOfRange) {
  DrawPixel(59, 74);
  EXPECT_EQ(rc_display_icon()[599], 0x10);
  DrawPixel(0, 0);
  EXPECT_EQ(rc_display_icon()[0], 0x80);
  ClearPixel(59, 74);
  EXPECT_EQ(rc_display_icon()[599], 0x00);
  // The first column and the first row past the 60 by 75 display, and a negative x, which must not
  // reach the byte before the row.
  for (auto xy : {std::make_pair(60, 0), std::make_pair(0, 75), std::make_pair(-1, 3)}) {
    SCOPED_TRACE(std::to_string(xy.first) + "," + std::to_string(xy.second));
    clearLog();
    DrawPixel(xy.first, xy.second);
    ClearPixel(xy.first, xy.second);
    EXPECT_TRUE(logged("DrawPixel:") && logged("Pixel out of range (" + std::to_string(xy.first) + ", " +
                                               std::to_string(xy.second) + ")"))
        << log();
  }
  // Counts bytes that are not zero, so a stray pixel in any other byte would show.
  int litCount = 0;
  for (int i = 0; i < RC_DISPLAY_BYTES; ++i) {
    litCount += rc_display_icon()[i] != 0;
  }
  EXPECT_EQ(litCount, 1);  // only (0, 0)
}

TEST_F(RcDisplayTest, CircleOfRadiusEleven) {
  draw_circle(11);
  // The centre is (30, 40), so radius 11 reaches x 19 and 41 and y 29 and 51.
  for (auto xy :
       {std::make_pair(41, 40), std::make_pair(30, 51), std::make_pair(19, 40), std::make_pair(30, 29)}) {
    EXPECT_TRUE(lit(rc_display_icon(), xy.first, xy.second)) << xy.first << "," << xy.second;
  }
  // Only the outline is drawn; the centre stays dark.
  EXPECT_FALSE(lit(rc_display_icon(), 30, 40));
  rc_display_clear();
  draw_circle(-1);
  for (int i = 0; i < RC_DISPLAY_BYTES; ++i) {
    ASSERT_EQ(rc_display_icon()[i], 0) << i;
  }
}

TEST_F(RcDisplayTest, PowerIcon) {
  const uint8_t* icon = build_power_icon();
  for (int y = 0; y < RC_DISPLAY_HEIGHT; ++y) {
    for (int x = 0; x < RC_DISPLAY_WIDTH; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      // Rows without any part of the icon. Pixels that match none of the three branches, such as
      // those of the ring, are not checked in this loop.
      if (y <= 28 || y >= 56) {
        EXPECT_FALSE(lit(icon, x, y));
      } else if (y >= 45 && ((x >= 26 && x <= 28) || (x >= 32 && x <= 34))) {
        EXPECT_FALSE(lit(icon, x, y));  // the opening
      } else if (y >= 45 && y <= 55 && x >= 29 && x <= 31) {
        EXPECT_TRUE(lit(icon, x, y));  // the bar
      }
    }
  }
  // The ring: its outer edge on both sides and at the top.
  EXPECT_TRUE(lit(icon, 41, 40));
  EXPECT_TRUE(lit(icon, 19, 40));
  EXPECT_TRUE(lit(icon, 30, 29));
  for (int y = 0; y < RC_DISPLAY_HEIGHT; ++y) {
    // Eight bytes hold 64 pixels but the display is 60 wide, which leaves the low four bits of the
    // last byte unused.
    EXPECT_EQ(icon[8 * y + 7] & 0x0f, 0) << y;  // x 60-63 are never drawn
  }
}

TEST_F(RcDisplayTest, IconOnTheWire) {
  // The message goes out as "LC", the command the camera's own updates use, but in category 6.
  EXPECT_EQ(RCsendLD(), 0);
  const uint8_t* icon = rc_display_icon();
  std::string mbox;
  EXPECT_EQ(onlySent(&mbox), Hex(Message(6, {{TLV_CMD, Text("LC")},
                                             {TLV_CMDARG, Bytes(icon, icon + RC_DISPLAY_BYTES)},
                                             {TLV_SRC, Text("/to_qvnet")},
                                             {TLV_DST, Text("/to_udp")}})));
  EXPECT_EQ(mbox, "/to_udp");
}

TEST_F(RcDisplayTest, CameraUpdates) {
  Bytes image(RC_DISPLAY_BYTES, 0);
  // Byte 3 of row 40 covers x 24 to 31, so 0x18 lights x 27 and 28.
  image[8 * 40 + 3] = 0x18;
  const Bytes update = request(10, "LC", image, QVMBOXtoCAMERA, QVMBOXtoQVNET);
  route(KQfwdLC, 600, 600, update);
  std::string mbox;
  // The new destination does not overwrite the old one. The old element becomes TLV_VOID with its
  // 9 bytes, the length of "/to_qvnet", set to zero, and a fresh TLV_DST follows.
  EXPECT_EQ(onlySent(&mbox), Hex(Message(10, {{TLV_CMD, Text("LC")},
                                              {TLV_CMDARG, image},
                                              {TLV_SRC, Text("/to_camera")},
                                              {TLV_VOID, Bytes(9, 0)},
                                              {TLV_DST, Text("/to_udp")}})));
  EXPECT_EQ(mbox, "/to_udp");

  // Lit only in the first row: blank. Not passed on; the camera's console
  // gets the error text through CSI key 88.
  Bytes blank(RC_DISPLAY_BYTES, 0);
  // Bytes 0 and 7 both belong to row 0, so the bitmap is not all zero and still counts as blank.
  blank[0] = 0xff;
  blank[7] = 0x01;
  clearSent();
  route(KQfwdLC, 600, 600, request(2, "LC", blank, QVMBOXtoCAMERA, QVMBOXtoQVNET));
  EXPECT_TRUE(sent().empty());
  char text[64] = {};
  // The text has 41 characters, and the closing zero is stored with it.
  ASSERT_EQ(csi_stored_value(88, text, sizeof text), 42);
  EXPECT_STREQ(text, "ERROR: RC display should NOT be BLANK!!!\n");

  // While the wireless side is suspended: dropped.
  set_status(STS_SUSPENDED);
  clearSent();
  uint8_t buf[QVMSG_MAX] = {};
  std::copy(update.begin(), update.end(), buf);
  // The same update was passed on above, so only the suspended status can be the reason for the
  // drop.
  EXPECT_EQ(KQfwdLC(buf, static_cast<int>(update.size()) - 4, QVMSG_MAX, 0), MSG_DROP);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
