// The store's primitives against published vectors: AES-256-CBC from NIST
// SP 800-38A (F.2.5/F.2.6) and HMAC-SHA-256 from RFC 4231.
#include <gtest/gtest.h>

#include <string>

#include "hex.h"
#include "qvcert.h"
#include "qvcertInternal.h"

namespace {

using qvcerttest::Bytes;
using qvcerttest::FromHex;
using qvcerttest::ToHex;

const Bytes kNistKey = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistIv = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistClear = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const Bytes kNistCipher = FromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(CryptoTest, RawCbcMatchesNistVector) {
  Bytes out(kNistClear.size());
  ASSERT_TRUE(qvcert::aesCbcRaw(true, kNistClear.data(), 64, out.data(), kNistKey.data(), kNistIv.data()));
  EXPECT_EQ(ToHex(out), ToHex(kNistCipher));
  ASSERT_TRUE(qvcert::aesCbcRaw(false, kNistCipher.data(), 64, out.data(), kNistKey.data(), kNistIv.data()));
  EXPECT_EQ(ToHex(out), ToHex(kNistClear));
  EXPECT_FALSE(qvcert::aesCbcRaw(true, kNistClear.data(), 15, out.data(), kNistKey.data(), kNistIv.data()));
}

TEST(CryptoTest, EncryptBufferPadsAfterTheNistBlocks) {
  Bytes cipher(80);
  int length = 80;
  ASSERT_EQ(encryptBuffer(kNistClear.data(), 64, cipher.data(), &length, kNistKey.data(), kNistIv.data()),
            QV_CERT_OK);
  ASSERT_EQ(length, 80);
  EXPECT_EQ(ToHex(Bytes(cipher.begin(), cipher.begin() + 64)), ToHex(kNistCipher));
  // The padding block is a full block of 0x10 chained after the last one.
  Bytes pad(16, 0x10);
  Bytes last(16);
  ASSERT_TRUE(qvcert::aesCbcRaw(true, pad.data(), 16, last.data(), kNistKey.data(), kNistCipher.data() + 48));
  EXPECT_EQ(ToHex(Bytes(cipher.begin() + 64, cipher.end())), ToHex(last));

  Bytes clear(80);
  int clearLength = 80;
  ASSERT_EQ(decryptBuffer(cipher.data(), 80, clear.data(), &clearLength, kNistKey.data(), kNistIv.data()),
            QV_CERT_OK);
  ASSERT_EQ(clearLength, 64);
  EXPECT_EQ(ToHex(Bytes(clear.begin(), clear.begin() + 64)), ToHex(kNistClear));
}

TEST(CryptoTest, CipherSizes) {
  struct Case {
    int clear;
    int cipher;
  };
  for (Case c : {Case{0, 16}, Case{1, 16}, Case{15, 16}, Case{16, 32}, Case{32, 48}, Case{40, 48}}) {
    SCOPED_TRACE(c.clear);
    Bytes clear(static_cast<size_t>(c.clear) + 1, 'x');
    int length = 0;
    ASSERT_EQ(encryptBuffer(clear.data(), c.clear, nullptr, &length, kNistKey.data(), kNistIv.data()),
              QV_CERT_OK);
    EXPECT_EQ(length, c.cipher);
    Bytes cipher(static_cast<size_t>(c.cipher));
    length = c.cipher - 1;
    EXPECT_EQ(encryptBuffer(clear.data(), c.clear, cipher.data(), &length, kNistKey.data(), kNistIv.data()),
              QV_CERT_INSUFFICIENT_INPUT_BUFFER);
    length = c.cipher;
    ASSERT_EQ(encryptBuffer(clear.data(), c.clear, cipher.data(), &length, kNistKey.data(), kNistIv.data()),
              QV_CERT_OK);
    EXPECT_EQ(length, c.cipher);
    Bytes back(static_cast<size_t>(c.cipher));
    int backLength = c.cipher;
    ASSERT_EQ(
        decryptBuffer(cipher.data(), c.cipher, back.data(), &backLength, kNistKey.data(), kNistIv.data()),
        QV_CERT_OK);
    EXPECT_EQ(backLength, c.clear);
  }
}

TEST(CryptoTest, DecryptBufferProtocolAndBadInput) {
  Bytes clear(32, 'a');
  Bytes cipher(48);
  int length = 48;
  ASSERT_EQ(encryptBuffer(clear.data(), 32, cipher.data(), &length, kNistKey.data(), kNistIv.data()),
            QV_CERT_OK);

  Bytes out(48);
  int outLength = 47;
  EXPECT_EQ(decryptBuffer(cipher.data(), 48, out.data(), &outLength, kNistKey.data(), kNistIv.data()),
            QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  outLength = 0;
  EXPECT_EQ(decryptBuffer(cipher.data(), 48, nullptr, &outLength, kNistKey.data(), kNistIv.data()),
            QV_CERT_OK);
  EXPECT_EQ(outLength, 48);
  EXPECT_EQ(decryptBuffer(cipher.data(), 48, out.data(), nullptr, kNistKey.data(), kNistIv.data()),
            QV_CERT_INPUT_BUFFER_NULL);
  EXPECT_EQ(encryptBuffer(nullptr, 4, out.data(), &outLength, kNistKey.data(), kNistIv.data()),
            QV_CERT_INPUT_BUFFER_NULL);

  // A wrong key leaves a wrong padding; a length that is no whole number of
  // blocks cannot be cipher text.
  Bytes otherKey(32, 7);
  outLength = 48;
  EXPECT_EQ(decryptBuffer(cipher.data(), 48, out.data(), &outLength, otherKey.data(), kNistIv.data()),
            QV_CERT_DECRYPTION_FAIL);
  outLength = 48;
  EXPECT_EQ(decryptBuffer(cipher.data(), 40, out.data(), &outLength, kNistKey.data(), kNistIv.data()),
            QV_CERT_DECRYPTION_FAIL);
}

TEST(CryptoTest, HmacMatchesRfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(32, 0), "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    Bytes mac(32);
    ASSERT_EQ(hmacSha256(mac.data(), 32, reinterpret_cast<const unsigned char*>(c.data.data()),
                         static_cast<int>(c.data.size()), c.key.data(), static_cast<int>(c.key.size())),
              1);
    EXPECT_EQ(ToHex(mac), c.mac);
  }
  Bytes mac(32);
  EXPECT_EQ(hmacSha256(mac.data(), 31, mac.data(), 1, mac.data(), 32), 0);
}

TEST(CryptoTest, BufferEquals) {
  const unsigned char a[] = {1, 2, 3, 4};
  const unsigned char b[] = {1, 2, 3, 5};
  EXPECT_EQ(bufferEquals(a, b, 3), 1);
  EXPECT_EQ(bufferEquals(a, b, 4), 0);
  EXPECT_EQ(bufferEquals(a, b, 0), 1);
}

TEST(CryptoTest, EscapeCertificateText) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"AB\nCD\n", "AB\\nCD\\n"},
      {"AB\r\nCD\r\n", "AB\\nCD\\n"},
      {"AB\rCD", "AB\\nCD"},
      {"\r\n\nAB", "AB"},         // leading breaks disappear
      {"AB\n\n\nCD", "AB\\nCD"},  // a run is one break
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto* in = reinterpret_cast<const unsigned char*>(c.in.data());
    int n = static_cast<int>(c.in.size());
    int needed = 0;
    ASSERT_EQ(escapeCertificateText(in, n, nullptr, &needed), QV_CERT_OK);
    EXPECT_EQ(needed, static_cast<int>(c.out.size()));
    std::string out(c.out.size() + 4, '#');
    int length = static_cast<int>(out.size());
    ASSERT_EQ(escapeCertificateText(in, n, &out[0], &length), QV_CERT_OK);
    EXPECT_EQ(out.substr(0, static_cast<size_t>(length)), c.out);
    if (needed > 0) {
      length = needed - 1;
      EXPECT_EQ(escapeCertificateText(in, n, &out[0], &length), QV_CERT_INSUFFICIENT_INPUT_BUFFER);
      EXPECT_EQ(length, needed);
    }
  }
}

TEST(CryptoTest, ErrorNames) {
  EXPECT_STREQ(qvcertErrorName(QV_CERT_HMAC_MISMATCH), "QV_CERT_HMAC_MISMATCH");
  EXPECT_STREQ(qvcertErrorName(QV_CERT_CSI_FAIL), "QV_CERT_CSI_FAIL");
  EXPECT_STREQ(qvcertErrorName(-1), "UNKNOWN");
}

}  // namespace
