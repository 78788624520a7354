/*
 * Converts six-byte Bluetooth addresses to text and back, and holds the process-wide flag that
 * says whether the interface is up. bt_set_interface stores the flag and reports nothing itself.
 * The wake vote reads it at the moment of the call and either reports an activity level through
 * BTsendBA or drops the vote; a dropped vote is not kept for later.
 */
#include "btStack.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "fwkDmsg.h"
#include "qvLog.h"

namespace {

uint8_t s_interface_up = 0;

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// One pair: non-digits before the first digit are skipped, one after a
// digit ends the number; no digit gives 0.
uint8_t pair_value(const char* p) {
  // Worked values: "a7" gives 10 * 16 + 7 = 167, "g5" skips the g and gives 5, and "5g" stops at
  // the g and also gives 5.
  int v = 0;
  bool seen = false;
  for (int i = 0; i < 2; ++i) {
    int d = hex_value(p[i]);
    if (d < 0) {
      if (seen)
        break;
      continue;
    }
    v = v * 16 + d;
    seen = true;
  }
  return static_cast<uint8_t>(v);
}

}  // namespace

const char* bt_addr_to_str(const uint8_t* addr, char out[19]) {
  if (addr == nullptr)
    std::snprintf(out, 19, "Null Addr");
  else
    std::snprintf(out, 19, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3], addr[4],
                  addr[5]);
  return out;
}

void bt_addr_to_hex(const uint8_t* addr, char out[15]) {
  if (out == nullptr || addr == nullptr)
    return;
  std::snprintf(out, 15, "0x%02X%02X%02X%02X%02X%02X", addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
}

void bt_mac_str_to_addr(const char* text, uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (text == nullptr || std::strlen(text) != 12)
    return;
  // Text order is the reverse of memory order: "0123456789ab" puts 0x01 in out[5] and 0xab in
  // out[0], so bt_addr_to_str shows the result as ab:89:67:45:23:01.
  for (int i = 0; i < 6; ++i)
    out[5 - i] = pair_value(text + 2 * i);
}

void bt_set_interface(uint8_t up) {
  QV_DMSG(FWK_INFO, "%s: change from %d to %d\n", __func__, s_interface_up, up);
  s_interface_up = up;
}

uint8_t bt_get_interface() {
  return s_interface_up;
}

void bt_set_btman_wake_vote(FwkIf* fi, int vote) {
  if (vote) {
    if (!s_interface_up) {
      QV_DMSG(FWK_ERR, "%s: ERROR: BtMan want to keep awake but BT Interface is down!\n", __func__);
      return;
    }
    QV_DMSG(FWK_INFO, "%s: BtMan want to keep awake and BT Interface is Up. Set to Super Active\n", __func__);
    BTsendBA(fi, 2);
    return;
  }
  if (!s_interface_up) {
    QV_DMSG(FWK_INFO, "%s: Ignored: BtMan releases wake vote but BT Interface is down.\n", __func__);
    return;
  }
  QV_DMSG(FWK_INFO, "%s: BtMan releases awake vote and BT Interface is Up. Set to Active\n", __func__);
  BTsendBA(fi, 1);
}
