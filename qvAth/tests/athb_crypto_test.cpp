// Passphrase encryption and salted SSID hash. The expected bytes come from
// an independent implementation of the same steps (salt seed 0x5a, hash
// seed 0xa7): they lock the stored format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvCrypto.h"
#include "qvCryptoInternal.h"

namespace {

// Drives passphrase encryption, the digest and the salted SSID hash and compares the results with
// fixed hex strings. The module keeps a salt and an IV between calls, so the fixture drops the
// salt, makes it again from one identity and copies a known IV into the module's own buffer before
// each test. Decryption answers 1 for a plain success, 2 for a success after a repair and 0 for
// failure. A repair writes into the caller's cipher, so those tests compare the cipher as well as
// the text.
const uint8_t kMac[6] = {0x04, 0x41, 0x69, 0x12, 0x34, 0x56};
const uint8_t kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

std::string hex(const uint8_t* b, int n) {
  std::string s;
  // Two hex digits and the terminator that snprintf writes after them.
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", b[i]);
    s += two;
  }
  return s;
}

class CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The salt has to go first: salt_init leaves an existing one alone, so a test that ran earlier
    // would otherwise decide the hashes of this one.
    qv_crypto_salt_forget();
    qv_crypto_salt_init("C3441324567890", kMac);
    std::memcpy(qv_crypto_get_iv(QV_IV_LEN), kIv, sizeof kIv);
  }
};

TEST_F(CryptoTest, DigestRepeatsTheMessageCountModulo256Times) {
  struct Case {
    unsigned count;
    const char* sha;
  } cases[] = {
      {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},  // nothing fed
      {2, "bbb59da3af939f7af5f360f2ceb80a496e3bae1cd87dde426db0ae40677e1c2c"},  // "abcabc"
      {258, "bbb59da3af939f7af5f360f2ceb80a496e3bae1cd87dde426db0ae40677e1c2c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    uint8_t d[QV_DIGEST_SIZE];
    qv_crypto_digest(d, sizeof d, "abc", 3, c.count);
    EXPECT_EQ(hex(d, sizeof d), c.sha);
  }
}

TEST_F(CryptoTest, SaltedHashMatchesTheStoredFormat) {
  uint8_t h[QV_DIGEST_SIZE];
  qv_crypto_ssid_hash(h, sizeof h, "MyHome");
  EXPECT_EQ(hex(h, sizeof h), "ca5fe3daac408fd8dacf8fefc1b38336fed3db4077f22cdb7cdefe8b488027f4");
}

TEST_F(CryptoTest, SaltIsMadeOnceAndOnlyTheFirst32SsidCharactersCount) {
  uint8_t a[QV_DIGEST_SIZE];
  uint8_t b[QV_DIGEST_SIZE];
  qv_crypto_ssid_hash(a, sizeof a, "MyHome");
  // A second identity changes nothing once the salt exists.
  const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
  qv_crypto_salt_init("ZZZZZZZZZZZZZZ", other);
  qv_crypto_ssid_hash(b, sizeof b, "MyHome");
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  // The two names differ only in character 33, just past the part that is hashed.
  std::string base(32, 'x');
  qv_crypto_ssid_hash(a, sizeof a, (base + "1").c_str());
  qv_crypto_ssid_hash(b, sizeof b, (base + "2").c_str());
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  qv_crypto_ssid_hash(b, sizeof b, "MyHome2");
  EXPECT_NE(hex(a, 32), hex(b, 32));
}

TEST_F(CryptoTest, HashWithoutSaltIsZeroAndMatchesNothing) {
  qv_crypto_salt_forget();
  uint8_t h[QV_DIGEST_SIZE];
  // Filled with ones so that the zeros expected below must have been written by the call.
  std::memset(h, 0xff, sizeof h);
  qv_crypto_ssid_hash(h, sizeof h, "MyHome");
  EXPECT_EQ(hex(h, sizeof h), std::string(64, '0'));
}

TEST_F(CryptoTest, CipherMatchesTheStoredFormat) {
  uint8_t c[QV_CIPHER_LEN];
  EXPECT_EQ(qv_crypto_encrypt(c, sizeof c, "password", "MyHome"), 64);
  EXPECT_EQ(hex(c, sizeof c),
            "59949e2dc9a4a80f8a107f6af94d121d4664e1a0113ff068c6670c45404a206a"
            "879be6b54f02d10e24c72800e448629aba3841040b2557a5f393fae07e015151");
}

TEST_F(CryptoTest, RoundTripsByPassphraseLength) {
  struct Case {
    // A passphrase of 64 characters comes back without its last one, which leaves room for the
    // terminator in the 64-byte text.
    size_t len;
    size_t back;  // characters that come back
  } cases[] = {{0, 0}, {8, 8}, {32, 32}, {63, 63}, {64, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::string pass;
    for (size_t i = 0; i < c.len; ++i) {
      pass += static_cast<char>('a' + i % 26);
    }
    uint8_t cipher[QV_CIPHER_LEN];
    qv_crypto_encrypt(cipher, sizeof cipher, pass.c_str(), "Net");
    char text[64];
    EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, cipher, sizeof cipher, "Net"), 1);
    EXPECT_EQ(std::string(text), pass.substr(0, c.back));
  }
}

TEST_F(CryptoTest, LostLastDigitIsRepairedInTheCallersCipher) {
  uint8_t cipher[QV_CIPHER_LEN];
  qv_crypto_encrypt(cipher, sizeof cipher, "password", "MyHome");
  uint8_t good = cipher[63];  // 0x51
  // 0x51 becomes 0x50. The zero low digit is what sets off the repair, which has to arrive at 1
  // again.
  cipher[63] = static_cast<uint8_t>(good & 0xf0);
  char text[64];
  EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, cipher, sizeof cipher, "MyHome"), 2);
  EXPECT_STREQ(text, "password");
  EXPECT_EQ(cipher[63], good);
}

// A cipher that no repair of its last digit makes decryptable keeps the last
// repair tried, 15; a last digit that is not 0 is no lost one and is left.
TEST_F(CryptoTest, FailedRepairLeavesTheLastDigitAt15) {
  uint8_t cipher[QV_CIPHER_LEN];
  qv_crypto_encrypt(cipher, sizeof cipher, "password", "MyHome");
  // In CBC this byte is XORed into the last plaintext byte of the next block, so even the right
  // digit, 1, gives a wrong final byte.
  cipher[47] ^= 0x01;  // damaged beyond the last digit: no repair works
  cipher[63] &= 0xf0;
  uint8_t expected[QV_CIPHER_LEN];
  std::memcpy(expected, cipher, sizeof expected);
  expected[63] |= 0x0f;
  // Starts non-empty to show that a failed decryption clears the text.
  char text[64] = "x";
  EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, cipher, sizeof cipher, "MyHome"), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(hex(cipher, 64), hex(expected, 64));

  // With 7 as the last digit the decryption fails at once, and the cipher must stay as it was
  // passed in.
  cipher[63] = static_cast<uint8_t>((cipher[63] & 0xf0) | 0x07);
  std::memcpy(expected, cipher, sizeof expected);
  EXPECT_EQ(qv_crypto_decrypt(text, sizeof text, cipher, sizeof cipher, "MyHome"), 0);
  EXPECT_EQ(hex(cipher, 64), hex(expected, 64));
}

TEST_F(CryptoTest, IvChangesTheCipherAndTooSmallTextFails) {
  uint8_t a[QV_CIPHER_LEN];
  uint8_t b[QV_CIPHER_LEN];
  qv_crypto_encrypt(a, sizeof a, "password", "MyHome");
  qv_crypto_get_iv(QV_IV_LEN)[0] ^= 1;
  qv_crypto_encrypt(b, sizeof b, "password", "MyHome");
  EXPECT_NE(hex(a, 64), hex(b, 64));
  // The cipher matches the current IV, so only the size can fail here: eight characters fill the
  // buffer and leave no room for the terminator.
  char small[8];
  EXPECT_EQ(qv_crypto_decrypt(small, sizeof small, b, sizeof b, "MyHome"), 0);
}

}  // namespace
