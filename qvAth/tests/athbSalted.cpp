/*
 * Forgets any earlier salt before setting the test identity's, so hashes don't depend on previous
 * tests.
 */
#include "athbFakes.h"
#include "netLists.h"
#include "qvCryptoInternal.h"

const uint8_t ATH_TEST_MAC[6] = {0x04, 0x41, 0x69, 0x12, 0x34, 0x56};

AthRecord& ath_fake_lists() {
  AthRecord& rec = ath_fake_install();
  qv_crypto_salt_forget();
  qv_crypto_salt_init(ATH_TEST_SERIAL, ATH_TEST_MAC);
  list_ssid_init();
  return rec;
}
