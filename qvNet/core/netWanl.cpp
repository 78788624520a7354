/*
 * Packs status and counter changes into 32-bit events, stores them under a CSI key and turns them
 * into log text. wanl_raise stores the four bytes and then logs; the top byte decides whether
 * describeStatus or describeCounter adds the readable part. Status text depends on the snapshot
 * left by the previous status event, so formatting one event changes what the next one prints.
 */
#include "netWanl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "netCsi.h"
#include "qvLog.h"

namespace {

constexpr int kTextMax = 200;

bool g_haveSnapshot = false;
uint32_t g_snapshot = 0;
const char* const* g_counterNames = nullptr;
int g_counterCount = 0;

// Appends formatted pieces to the caller's buffer and stops at 200 characters even when the buffer
// is larger. With a capacity of 0 or less nothing is written.
class Text {
 public:
  Text(char* out, int cap) : out_(out), cap_(cap > kTextMax + 1 ? kTextMax + 1 : cap) {
    if (cap_ > 0) {
      out_[0] = '\0';
    }
  }
  void add(const char* fmt, ...) QV_PRINTF(2, 3) {
    if (len_ >= cap_ - 1) {
      return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out_ + len_, static_cast<size_t>(cap_ - len_), fmt, ap);
    va_end(ap);
    if (n > 0) {
      // vsnprintf returns the length it wanted, not the length it wrote, so a cut text is clamped:
      // with cap_ 201 and len_ 190, a piece of 20 characters leaves len_ at 200.
      len_ = len_ + n < cap_ - 1 ? len_ + n : cap_ - 1;
    }
  }
  int len() const { return len_; }

 private:
  char* out_;
  int cap_;
  int len_ = 0;
};

void describeStatus(uint32_t cur, Text& t) {
  // Without a snapshot the previous status counts as 0, so on a cold boot the bits already set
  // appear as changes.
  uint32_t prev = g_haveSnapshot ? g_snapshot : 0;
  uint32_t changed = cur ^ prev;
  auto on = [cur](int b) { return ((cur >> b) & 1u) != 0; };
  auto moved = [changed](int b) { return ((changed >> b) & 1u) != 0; };
  if (!g_haveSnapshot) {
    t.add(" COLD boot");
  }
  if (moved(19)) {
    t.add("%s", on(19) ? " Wireless Enabled" : " Wireless Disabled");
  }
  if (moved(0) && on(0)) {
    t.add(" RC paired");
  }
  if (moved(18)) {
    // Going out of range is reported only while bit 16 is set; with it clear the change leaves no
    // text.
    if (!on(18)) {
      if (on(16)) {
        t.add(" RC outOfRange");
      }
    } else if (on(0) && on(11)) {
      t.add(" RC inRange while APP inFocus");
    } else if (on(0)) {
      t.add(" RC inRange");
    } else {
      t.add(" RC inRange while NOT paired");
    }
  }
  if (moved(1) && on(1)) {
    t.add(" APP paired");
  }
  if (moved(10)) {
    t.add("%s", on(10) ? " APP associated" : " APP disassociated");
  }
  if (moved(11)) {
    if (on(11)) {
      t.add("%s", on(1) && on(18) ? " APP inFocus while RC connected"
                  : on(1)         ? " APP inFocus"
                                  : " APP inFocus while NOT paired");
    } else {
      t.add("%s", on(10) ? " APP outOfFocus but still associated" : " APP outOfFocus");
    }
  }
  if (moved(2) && on(2)) {
    t.add(" NET paired");
  }
  if (moved(15)) {
    t.add("%s", on(15) ? " NET associated" : " NET disassociated");
  }
  if (moved(6) && on(6)) {
    t.add(" BT paired");
  }
  if (moved(7) && on(7)) {
    t.add(" BT sensor paired");
  }
  g_snapshot = cur;
  g_haveSnapshot = true;
}

void describeCounter(uint32_t event, Text& t) {
  int index = static_cast<int>((event >> 16) & 0x7f);
  const char* name = "?";
  if (g_counterNames != nullptr && index < g_counterCount && g_counterNames[index] != nullptr) {
    name = g_counterNames[index];
    // Skips the four characters of "ANL_"; a name of four characters or fewer prints as empty
    // instead of being read past its end.
    name += std::strlen(name) > 4 ? 4 : std::strlen(name);
  }
  t.add(" %-17s= %d -%s", name, static_cast<int>(event & 0xffff),
        (event & (1u << 23)) ? "Since Factory Reset" : "Event");
}

}  // namespace

uint32_t wanl_status_event(uint32_t status_low) {
  // Bit 17 is carried in the event, although a change of it alone does not pass the mask in
  // status_publish.
  return (WANL_KIND_STATUS << 24) | (status_low & 0x00ffffcfu);
}

uint32_t wanl_counter_event(int index, bool since_reset, uint32_t value) {
  // Index 5 with value 300 since the reset gives 0x6385012c. Only the low 16 bits of the value
  // fit, so 65536 is stored as 0.
  return (WANL_KIND_COUNTER << 24) | ((static_cast<uint32_t>(index) & 0x7f) << 16) |
         (since_reset ? (1u << 23) : 0) | (value & 0xffff);
}

int wanl_format(uint32_t event, char* out, int cap) {
  Text t(out, cap);
  t.add("0x%02x 0x%02x 0x%02x 0x%02x", event >> 24, (event >> 16) & 0xff, (event >> 8) & 0xff, event & 0xff);
  uint32_t kind = event >> 24;
  if (kind == WANL_KIND_STATUS) {
    describeStatus(event & 0x00ffffffu, t);
  } else if (kind == WANL_KIND_COUNTER) {
    describeCounter(event, t);
  }
  return t.len();
}

void log_wanl_event(uint32_t event) {
  char text[kTextMax + 1];
  // Formatted before the log call, because this is what moves the snapshot on even when the line
  // is not printed.
  wanl_format(event, text, sizeof text);
  QV_DMSG_TAG(32, "WANL", "%s\n", text);
}

void wanl_raise(uint32_t event) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(event >> 24), static_cast<uint8_t>(event >> 16),
                            static_cast<uint8_t>(event >> 8), static_cast<uint8_t>(event)};
  set_csi_key(CSI_WIRELESS_ANALYTICS_EVENT, sizeof bytes, bytes);
  log_wanl_event(event);
}

void wanl_set_counter_names(const char* const* names, int count) {
  g_counterNames = names;
  g_counterCount = names != nullptr ? count : 0;
}

void wanl_reset() {
  g_haveSnapshot = false;
  g_snapshot = 0;
}
