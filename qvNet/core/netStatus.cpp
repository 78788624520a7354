/*
 * Holds the 64 status bits in two 32-bit words and raises a wireless event when a published low
 * bit changes. Setting or clearing a low bit saves the old word, stores the new one and then calls
 * status_publish, which compares the two.
 */
#include "netStatus.h"

#include "netWanl.h"
#include "qvLog.h"

namespace {

uint32_t g_low = 0;
uint32_t g_high = 0;

void checkBit(int bit) {
  if (bit < 0 || bit >= STATUS_BITS) {
    qvAssertFail(__FILE__, "if_status", __LINE__, "bit < 64");
  }
}

}  // namespace

void status_publish(uint32_t old_low) {
  // The XOR keeps only bits that differ, so setting a bit that is already set raises nothing.
  if (((old_low ^ g_low) & STATUS_PUBLISHED_MASK) != 0) {
    wanl_raise(wanl_status_event(g_low));
  }
}

void set_status(int bit) {
  checkBit(bit);
  if (bit < 32) {
    uint32_t old = g_low;
    g_low |= 1u << bit;
    status_publish(old);
  } else {
    g_high |= 1u << (bit - 32);
  }
}

void clr_status(int bit) {
  checkBit(bit);
  if (bit < 32) {
    uint32_t old = g_low;
    g_low &= ~(1u << bit);
    status_publish(old);
  } else {
    g_high &= ~(1u << (bit - 32));
  }
}

int if_status(int bit) {
  checkBit(bit);
  return bit < 32 ? ((g_low >> bit) & 1u) : ((g_high >> (bit - 32)) & 1u);
}

uint32_t status_low() {
  return g_low;
}

uint32_t status_high() {
  return g_high;
}

void status_set_low(uint32_t low) {
  uint32_t old = g_low;
  g_low = low;
  status_publish(old);
}

// Raises no event, and the snapshot behind the event text stays until wanl_reset.
void status_reset() {
  g_low = 0;
  g_high = 0;
}
