// For the unit tests of the crypto module: the salt is made once per
// process, so a test that needs another salt forgets the first.
#pragma once

void qv_crypto_salt_forget();
