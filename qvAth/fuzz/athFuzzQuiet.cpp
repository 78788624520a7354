/*
 * Replaces the needs table with sinks and sets a fixed salt, so that runs do not depend on a
 * device's identity.
 */
#include "athFuzzQuiet.h"

#include <cstdint>

#include "provisionNeeds.h"
#include "qvCrypto.h"
#include "qvLog.h"

namespace {

int sendSink(const uint8_t*, int) {
  return 0;
}
int respondSink(uint8_t*, int, int) {
  return 0;
}
void ciSink(uint8_t, uint32_t, const void*) {}
void waSink(uint8_t, const char*) {}
int zero() {
  return 0;
}
int modeSink(int) {
  return 0;
}
void nothing() {}
void noSleep(int) {}
int noAp() {
  return 100;
}
int runSink(const char* const*) {
  return 0;
}

}  // namespace

void ath_fuzz_quiet() {
  // A later call changes nothing, even if the needs table was reset in between.
  static bool done = false;
  if (done) {
    return;
  }
  g_debug_level = 0;
  // Filled by position: the sinks must follow the field order of AthNeeds, and swapping two of the
  // same type would still compile.
  ath_needs() = AthNeeds{sendSink, respondSink, ciSink,  waSink,  zero,    noSleep, modeSink, zero,
                         nothing,  nothing,     nothing, nothing, nothing, nothing, noAp,     runSink};
  const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  qv_crypto_salt_init("C3441324567890", mac);
  done = true;
}
