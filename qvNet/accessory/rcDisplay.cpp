/*
 * Draws the power icon for the remote control's display and passes display images on to the UDP
 * mailbox. build_power_icon clears the shared bitmap g_icon, draws a ring, cuts an opening at its
 * bottom and sets a bar in the gap; RCsendLD sends the result as an "LC" request. KQfwdLC handles
 * images that arrive in messages: it checks them and readdresses the message without touching
 * g_icon.
 */
#include "rcDisplay.h"

#include <cstdlib>
#include <cstring>

#include "accessoryMsg.h"
#include "netCsi.h"
#include "netIo.h"
#include "netStatus.h"
#include "qvLog.h"
#include "qvMailboxes.h"
#include "qvMsg.h"
#include "qvTLcmds.h"
#include "qvTlv.h"

namespace {

// Direction tag of the icon's dump.
constexpr int kTagIcon = 16;
// The opening of the ring and the bar in it.
constexpr int kBarTop = 45;
// Both ends count, so the bar is 11 rows high and reaches below the ring, whose lowest row is 40 +
// 11 = 51.
constexpr int kBarBottom = 55;
constexpr int kCenterX = 30;
constexpr int kCenterY = 40;
constexpr char kBlankText[] = "ERROR: RC display should NOT be BLANK!!!\n";

// One bit per pixel, eight bytes per row, leftmost pixel in the top bit: pixel (30, 45) is byte 8
// * 45 + 3 = 363, mask 0x02.
uint8_t g_icon[RC_DISPLAY_BYTES];

bool inRange(int x, int y) {
  if (x >= 0 && x < RC_DISPLAY_WIDTH && y >= 0 && y < RC_DISPLAY_HEIGHT) {
    return true;
  }
  QV_DMSG_AT(16, "DrawPixel", "Pixel out of range (%d, %d)\n", x, y);
  return false;
}

uint8_t bitOf(int x) {
  return static_cast<uint8_t>(0x80u >> (x % 8));
}

}  // namespace

void DrawPixel(int x, int y) {
  if (inRange(x, y)) {
    g_icon[8 * y + x / 8] |= bitOf(x);
  }
}

void ClearPixel(int x, int y) {
  if (inRange(x, y)) {
    g_icon[8 * y + x / 8] &= static_cast<uint8_t>(~bitOf(x));
  }
}

// Midpoint circle: walks one eighth of the ring and mirrors each point into the other seven, using
// only integers. The sign of d tells when x must shrink: for r = 9 the points are (9, 0), (9, 1),
// (9, 2), then (8, 3).
void draw_circle(int r) {
  if (r < 0) {
    return;
  }
  int x = r;
  int i = 0;
  int d = 1 - r;
  while (x >= i) {
    DrawPixel(kCenterX + x, kCenterY + i);
    DrawPixel(kCenterX + i, kCenterY + x);
    DrawPixel(kCenterX - x, kCenterY + i);
    DrawPixel(kCenterX - i, kCenterY + x);
    DrawPixel(kCenterX - x, kCenterY - i);
    DrawPixel(kCenterX - i, kCenterY - x);
    DrawPixel(kCenterX + x, kCenterY - i);
    DrawPixel(kCenterX + i, kCenterY - x);
    if (d >= 0) {
      --x;
      d += 2 * ((i + 1) - x + 1);
    } else {
      d += 2 * (i + 1) + 1;
    }
    ++i;
  }
}

// Clears a line from (x0, kBarTop) to (x1, kBarBottom) by integer error steps. With equal ends, as
// build_power_icon calls it, dx is 0, x never moves and the 11 pixels of one column are cleared.
void erase_line(int x0, int x1) {
  const int dy = kBarBottom - kBarTop;
  const int dx = std::abs(x1 - x0);
  const int sx = x1 > x0 ? 1 : -1;
  int x = x0;
  int y = kBarTop;
  int e = dx - dy;
  // Every step moves x towards x1 or y down by one; the bound only guards
  // against a caller's ends that the line cannot meet.
  for (int steps = 0; steps <= dx + dy + 1; ++steps) {
    ClearPixel(x, y);
    if (y == kBarBottom && x == x1) {
      return;
    }
    const int e2 = 2 * e;
    if (e2 >= 1 - dy) {
      e -= dy;
      x += sx;
      if (dx <= e2) {
        continue;
      }
    }
    ++y;
    e += dx;
  }
}

// The order matters: the erasing must follow the circles, or they would close the gap again.
// Columns 26 to 28 and 32 to 34 are cleared on either side of the bar. The result is the shared
// buffer, which the next build or rc_display_clear overwrites.
const uint8_t* build_power_icon() {
  std::memset(g_icon, 0, sizeof g_icon);
  for (int r = 9; r <= 11; ++r) {
    draw_circle(r);
  }
  for (int x = 26; x <= 28; ++x) {
    erase_line(x, x);
  }
  for (int y = kBarTop; y <= kBarBottom; ++y) {
    g_icon[8 * y + 3] |= 0x07;  // x 29, 30, 31
  }
  for (int x = 32; x <= 34; ++x) {
    erase_line(x, x);
  }
  return g_icon;
}

const uint8_t* rc_display_icon() {
  return g_icon;
}

void rc_display_clear() {
  std::memset(g_icon, 0, sizeof g_icon);
}

int RCsendLD() {
  QV_DMSG_TAG_T(32, ACC_TOPIC, QVMBOXtoUDP, "LD LCD power icon\n");
  const uint8_t* icon = build_power_icon();
  qvmsg_iobuf io;
  io.size = QVMSG_MAX;
  qvmsg_build(&io, "LC", icon, RC_DISPLAY_BYTES, CAT_UDP_KQ_CMD);
  return net_send_request(&io, QVMBOXtoQVNET, QVMBOXtoUDP, kTagIcon);
}

int KQfwdLC(uint8_t* msg, int, int cap, int) {
  if (if_status(STS_SUSPENDED)) {
    return MSG_DROP;
  }
  enum { kArg, kSrc };
  static constexpr qvTlvPolicy kPolicy[] = {{TLV_CMDARG, 0, TLV_VALUE_MAX, "tlvarg != NULL"},
                                            {TLV_SRC, 0, TLV_NAME_MAX, "tlvsrc != NULL"}};
  const qvTlvRead in(msg, kPolicy);
  if (!SNTLV_REQUIRE(in.slot, sntlv_row(kArg) | sntlv_row(kSrc))) {
    return MSG_DROP;
  }
  // The length must match exactly, since the scan below reads RC_DISPLAY_BYTES bytes.
  if (in[kArg].len != RC_DISPLAY_BYTES) {
    QV_DMSG(16, "LC of %d bytes is no display image: dropped\n", in[kArg].len);
    return MSG_DROP;
  }
  if (qvDebugOnTopic(36, ACC_TOPIC)) {
    AccSource src;
    acc_source(in[kSrc], &src);
    qvDebugPrint("/fr%-8s:LC RC-multek update\n", src.peer());
  }
  // The first row is not looked at: an image lit only there counts as blank.
  const uint8_t* bitmap = in[kArg].value;
  bool blank = true;
  for (int i = 8; i < RC_DISPLAY_BYTES && blank; ++i) {
    blank = bitmap[i] == 0;
  }
  if (blank) {
    // The text goes out without its terminating NUL, and the blank image is not forwarded.
    set_csi_key(CSI_LINUX_PRINT_TO_RTOS, sizeof kBlankText - 1, kBlankText);
    return MSG_DROP;
  }
  // The old destination is voided first, so that the new one replaces it rather than joining it.
  if (tlv_find(msg, TLV_DST) != nullptr) {
    sntlv_void(msg, TLV_DST);
  }
  sntlv_add_bin(msg, cap, TLV_DST, static_cast<int>(std::strlen(QVMBOXtoUDP)), QVMBOXtoUDP);
  return MSG_FORWARD;
}
