// The key store over a private root: the key hierarchy, companion records,
// clear and encrypted data files, client certificates and the device token,
// with the failures a camera can meet (missing, short, tampered files, the
// safe-write gate, CSI failures).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "qvcert.h"
#include "qvcertInternal.h"
#include "qvcertSetup.h"
#include "testEnv.h"

namespace {

using namespace qvcerttest;

const Bytes kMaster = FromHex("8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
const Bytes kCw = FromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
const Bytes kXev = FromHex("5e5e5e5e000102030405060708090a0b0c0d0e0f101112131415161718191a1b");

Bytes AsBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

void FlipBit(const std::string& path, size_t offset) {
  Bytes b = ReadBytes(path);
  ASSERT_LT(offset, b.size());
  b[offset] ^= 0x01;
  WriteBytes(path, b);
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

Bytes Hmac(const Bytes& data, const Bytes& key) {
  Bytes mac(32);
  hmacSha256(mac.data(), 32, data.data(), static_cast<int>(data.size()), key.data(),
             static_cast<int>(key.size()));
  return mac;
}

class StoreTest : public ::testing::Test {
 protected:
  void Provision() {
    ASSERT_EQ(provisionMasterKey(kMaster.data()), QV_CERT_OK);
    ASSERT_EQ(provisionAppKey(QV_CERT_APP_CW, kCw.data()), QV_CERT_OK);
    ASSERT_EQ(provisionAppKey(QV_CERT_APP_XEV, kXev.data()), QV_CERT_OK);
  }
  Bytes Key(int which) {
    Bytes key(32);
    int length = 32;
    int rc = which < 0 ? getMasterKey(key.data(), &length) : getAppKey(key.data(), &length, which);
    return rc == QV_CERT_OK ? key : Bytes();
  }
  void WriteSettings(const std::string& text) { std::ofstream(store_.Path("qvcert.json")) << text; }

  TempStore store_;
};

TEST_F(StoreTest, DerivedKeyKnownVectorAndSettings) {
  Bytes key(32);
  ASSERT_EQ(deriveDeviceKey(key.data()), QV_CERT_OK);
  EXPECT_EQ(ToHex(key), "71cd2924cdef9a63928fee369285eebf56a09557f9bc7f58507861b79f537ba5");

  WriteSettings("{ \"device_key_bytes\": [1, 2, 3, 4] }");
  ASSERT_EQ(qvcertLoadSettings(store_.Path("qvcert.json").c_str()), QV_CERT_OK);
  ASSERT_EQ(deriveDeviceKey(key.data()), QV_CERT_OK);
  EXPECT_EQ(ToHex(key), "4d8c00b8d41cc7d8acc7aab56c54e135e147212e9ac675582a6462cc31cf61af");

  // A settings file that holds no valid list leaves the built-in values.
  for (const char* bad :
       {"{", "{}", "{\"device_key_bytes\": [1, 2, 3]}", "{\"device_key_bytes\": [1, 2, 3, 256]}",
        "{\"device_key_bytes\": [1, 2, 3, 1.5]}", "{\"device_key_bytes\": \"01020304\"}"}) {
    SCOPED_TRACE(bad);
    WriteSettings(bad);
    EXPECT_EQ(qvcertLoadSettings(store_.Path("qvcert.json").c_str()), QV_CERT_INVALID_INPUT);
    ASSERT_EQ(deriveDeviceKey(key.data()), QV_CERT_OK);
    EXPECT_EQ(ToHex(key), "71cd2924cdef9a63928fee369285eebf56a09557f9bc7f58507861b79f537ba5");
  }
  EXPECT_EQ(qvcertLoadSettings(store_.Path("missing.json").c_str()), QV_CERT_OK);
}

TEST_F(StoreTest, DerivedKeyInputs) {
  Bytes base(32);
  ASSERT_EQ(deriveDeviceKey(base.data()), QV_CERT_OK);
  Bytes key(32);
  // Only the first half of the MCU id counts.
  CsiSet(110, std::string(kMcuId).substr(0, 16) + "ffffffffffffffff");
  ASSERT_EQ(deriveDeviceKey(key.data()), QV_CERT_OK);
  EXPECT_EQ(key, base);
  struct Case {
    uint32_t csiKey;
    std::string value;
  };
  for (const Case& c : {Case{2, "d8:96:85:12:34:57"}, Case{19, "QV22"}, Case{0, "C3441325087655"},
                        Case{110, "1123456789abcdef0123456789abcdef"}}) {
    SCOPED_TRACE(c.csiKey);
    CsiReset();
    CsiSet(c.csiKey, c.value);
    ASSERT_EQ(deriveDeviceKey(key.data()), QV_CERT_OK);
    EXPECT_NE(key, base);
    CsiReset();
    CsiFail(c.csiKey);
    EXPECT_EQ(deriveDeviceKey(key.data()), QV_CERT_CSI_FAIL);
  }
}

TEST_F(StoreTest, NoKeyFiles) {
  Bytes key(32);
  int length = 32;
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(verifyXEVKeys(), QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(getDeviceToken(key.data(), &length), QV_CERT_FILE_OPEN_FAIL);
}

TEST_F(StoreTest, KeysRoundTripInTheirFormat) {
  Provision();
  EXPECT_EQ(Key(-1), kMaster);
  EXPECT_EQ(Key(QV_CERT_APP_CW), kCw);
  EXPECT_EQ(Key(QV_CERT_APP_XEV), kXev);
  EXPECT_EQ(verifyXEVKeys(), QV_CERT_OK);

  Bytes derived(32);
  ASSERT_EQ(deriveDeviceKey(derived.data()), QV_CERT_OK);
  struct Case {
    const char* file;
    Bytes clear;
    Bytes underKey;
  };
  for (const Case& c :
       {Case{"k/m", kMaster, derived}, Case{"k/cw", kCw, kMaster}, Case{"k/xev", kXev, kMaster}}) {
    SCOPED_TRACE(c.file);
    Bytes stored = ReadBytes(store_.Path(c.file));
    Bytes record = ReadBytes(store_.Path(c.file) + ".hmcd");
    ASSERT_EQ(stored.size(), 32u);
    ASSERT_EQ(record.size(), 64u);
    EXPECT_EQ(Mode(store_.Path(c.file)), 0600u);
    EXPECT_EQ(Mode(store_.Path(c.file) + ".hmcd"), 0600u);
    EXPECT_EQ(ToHex(Bytes(record.begin(), record.begin() + 4)), "ffffffff");
    EXPECT_EQ(ToHex(Bytes(record.begin() + 20, record.begin() + 32)), "000000002000000000000000");
    EXPECT_EQ(Bytes(record.begin() + 32, record.end()), Hmac(stored, c.underKey));
    Bytes clear(32);
    ASSERT_TRUE(
        qvcert::aesCbcRaw(false, stored.data(), 32, clear.data(), c.underKey.data(), record.data() + 4));
    EXPECT_EQ(clear, c.clear);
  }
  // Nothing but the files and their companions is left behind.
  EXPECT_EQ(List(store_.Path("k")),
            (std::vector<std::string>{"cw", "cw.hmcd", "m", "m.hmcd", "xev", "xev.hmcd"}));
}

TEST_F(StoreTest, SizeQueriesAndArguments) {
  Provision();
  int length = 0;
  EXPECT_EQ(getMasterKey(nullptr, &length), QV_CERT_OK);
  EXPECT_EQ(length, 32);
  length = 0;
  EXPECT_EQ(getAppKey(nullptr, &length, QV_CERT_APP_XEV), QV_CERT_OK);
  EXPECT_EQ(length, 32);
  Bytes key(32);
  length = 31;
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  length = 31;
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  EXPECT_EQ(length, 32);
  EXPECT_EQ(getAppKey(key.data(), nullptr, QV_CERT_APP_CW), QV_CERT_INPUT_BUFFER_NULL);
  length = 32;
  EXPECT_EQ(getAppKey(key.data(), &length, 2), QV_CERT_INPUT_BUFFER_NULL);
  EXPECT_EQ(getAppKey(key.data(), &length, -1), QV_CERT_INPUT_BUFFER_NULL);
}

TEST_F(StoreTest, MasterKeyTampering) {
  Provision();
  const std::string m = store_.Path("k/m");
  const std::string hmcd = m + ".hmcd";
  const Bytes goodFile = ReadBytes(m);
  const Bytes goodRecord = ReadBytes(hmcd);
  Bytes key(32);
  int length = 32;

  FlipBit(m, 5);
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_HMAC_MISMATCH);
  WriteBytes(m, goodFile);

  FlipBit(hmcd, 40);  // inside the HMAC
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_HMAC_MISMATCH);
  WriteBytes(hmcd, goodRecord);

  // The vector is not covered by the HMAC: the master key comes out wrong,
  // and the application keys then fail their own check.
  FlipBit(hmcd, 4);
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_OK);
  EXPECT_NE(key, kMaster);
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_HMAC_MISMATCH);
  EXPECT_EQ(verifyXEVKeys(), QV_CERT_HMAC_MISMATCH);
  WriteBytes(hmcd, goodRecord);

  WriteBytes(m, Bytes(goodFile.begin(), goodFile.begin() + 31));
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_MASTER_KEY_READ_SHORT);
  WriteBytes(m, goodFile);

  WriteBytes(hmcd, Bytes(goodRecord.begin(), goodRecord.begin() + 63));
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_HMCD_READ_SHORT);
  unlink(hmcd.c_str());
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_HMCD_MISSING);
  WriteBytes(hmcd, goodRecord);

  // Another camera identity derives another key.
  CsiSet(0, "C0000000000000");
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_HMAC_MISMATCH);
  CsiReset();
  EXPECT_EQ(getMasterKey(key.data(), &length), QV_CERT_OK);
  EXPECT_EQ(key, kMaster);
}

TEST_F(StoreTest, AppKeyFileFaults) {
  Provision();
  const std::string cw = store_.Path("k/cw");
  const Bytes goodFile = ReadBytes(cw);
  const Bytes goodRecord = ReadBytes(cw + ".hmcd");
  Bytes key(64);
  int length = 64;

  // A key file of another length is refused before anything is read into
  // the 32-byte key.
  for (size_t size : {16u, 31u, 33u, 48u, 64u}) {
    SCOPED_TRACE(size);
    Bytes other = goodFile;
    other.resize(size, 0xee);
    WriteBytes(cw, other);
    length = 64;
    EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_APP_KEY_LENGTH);
    EXPECT_EQ(getAppKey(nullptr, &length, QV_CERT_APP_CW), QV_CERT_APP_KEY_LENGTH);
  }
  WriteBytes(cw, goodFile);

  unlink((cw + ".hmcd").c_str());
  length = 32;
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_APP_KEY_HMCD_MISSING);
  WriteBytes(cw + ".hmcd", Bytes(goodRecord.begin(), goodRecord.begin() + 10));
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_HMCD_READ_SHORT);
  WriteBytes(cw + ".hmcd", goodRecord);
  FlipBit(cw, 31);
  EXPECT_EQ(getAppKey(key.data(), &length, QV_CERT_APP_CW), QV_CERT_HMAC_MISMATCH);
  WriteBytes(cw, goodFile);

  Bytes longXev = ReadBytes(store_.Path("k/xev"));
  longXev.resize(48);
  WriteBytes(store_.Path("k/xev"), longXev);
  EXPECT_EQ(verifyXEVKeys(), QV_CERT_APP_KEY_LENGTH);
}

TEST_F(StoreTest, GenerateBufferHmacFailsClosed) {
  const Bytes data = AsBytes("certificate bytes");
  Bytes mac(32);
  int length = 32;
  // No key file: no HMAC under a key of zero bytes.
  EXPECT_EQ(
      generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, QV_CERT_APP_CW),
      QV_CERT_FILE_OPEN_FAIL);
  Provision();
  length = 31;
  EXPECT_EQ(
      generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, QV_CERT_APP_CW),
      QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  length = 32;
  ASSERT_EQ(
      generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, QV_CERT_APP_CW),
      QV_CERT_OK);
  EXPECT_EQ(mac, Hmac(data, kCw));
  ASSERT_EQ(
      generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, QV_CERT_APP_XEV),
      QV_CERT_OK);
  EXPECT_EQ(mac, Hmac(data, kXev));
  // A key that does not verify signs nothing either.
  FlipBit(store_.Path("k/cw.hmcd"), 50);
  EXPECT_EQ(
      generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, QV_CERT_APP_CW),
      QV_CERT_HMAC_MISMATCH);
  EXPECT_EQ(generateBufferHMAC(data.data(), static_cast<int>(data.size()), mac.data(), &length, 7),
            QV_CERT_INPUT_BUFFER_NULL);
}

TEST_F(StoreTest, ClearDataFileRoundTripAndFaults) {
  Provision();
  const std::string path = store_.Path("cw/server/cw.cer");
  const Bytes data = AsBytes("-----BEGIN CERTIFICATE-----\nnot really\n-----END CERTIFICATE-----\n");
  const int size = static_cast<int>(data.size());
  ASSERT_EQ(fsWriteData(path.c_str(), data.data(), size, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(ReadBytes(path), data);
  EXPECT_EQ(Mode(path), 0600u);
  Bytes record = ReadBytes(path + ".hmcd");
  ASSERT_EQ(record.size(), 64u);
  EXPECT_EQ(ToHex(Bytes(record.begin(), record.begin() + 24)), std::string(48, '0'));  // kind, vector, zero
  EXPECT_EQ(record[24], size);
  EXPECT_EQ(Bytes(record.begin() + 32, record.end()), Hmac(data, kCw));

  Bytes buffer(data.size() + 8);
  int length = size;
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(length, size);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), data);
  length = size - 1;
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW),
            QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  EXPECT_EQ(length, size);
  length = 0;
  EXPECT_EQ(fsReadData(path.c_str(), nullptr, &length, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(length, size);
  // Under the other key the HMAC does not match.
  length = size;
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_XEV), QV_CERT_HMAC_MISMATCH);

  const Bytes goodRecord = record;
  WriteBytes(path + ".hmcd", Bytes(record.begin(), record.begin() + 63));
  length = size;
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_HMCD_READ_SHORT);
  unlink((path + ".hmcd").c_str());
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_HMCD_MISSING);
  WriteBytes(path + ".hmcd", goodRecord);

  // Data that fails its check is not handed out.
  FlipBit(path, 30);
  length = size;
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_HMAC_MISMATCH);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), Bytes(data.size(), 0));

  length = size;
  EXPECT_EQ(fsReadData(store_.Path("cw/missing").c_str(), buffer.data(), &length, QV_CERT_APP_CW),
            QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(fsReadData(nullptr, buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_INPUT_BUFFER_NULL);
  EXPECT_EQ(fsReadData(path.c_str(), buffer.data(), nullptr, QV_CERT_APP_CW), QV_CERT_INPUT_BUFFER_NULL);
  EXPECT_EQ(fsWriteData(path.c_str(), data.data(), 0, QV_CERT_APP_CW), QV_CERT_INVALID_INPUT);
}

TEST_F(StoreTest, DeviceToken) {
  Provision();
  const std::string token = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 characters
  ASSERT_EQ(fsWriteEncryptedData(store_.Path("xev/devtoken").c_str(), AsBytes(token).data(), 40,
                                 QV_CERT_APP_XEV, QV_CERT_KIND_TOKEN),
            QV_CERT_OK);
  EXPECT_EQ(ReadBytes(store_.Path("xev/devtoken")).size(), 48u);
  Bytes record = ReadBytes(store_.Path("xev/devtoken.hmcd"));
  ASSERT_EQ(record.size(), 64u);
  EXPECT_EQ(ToHex(Bytes(record.begin(), record.begin() + 4)), "01000000");
  EXPECT_EQ(ToHex(Bytes(record.begin() + 20, record.begin() + 32)), "000000002800000000000000");

  int length = 0;
  ASSERT_EQ(getDeviceToken(nullptr, &length), QV_CERT_OK);
  EXPECT_EQ(length, 48);
  Bytes buffer(49);
  length = 48;
  ASSERT_EQ(getDeviceToken(buffer.data(), &length), QV_CERT_OK);
  ASSERT_EQ(length, 40);
  buffer[static_cast<size_t>(length)] = 0;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), token);
  length = 47;
  EXPECT_EQ(getDeviceToken(buffer.data(), &length), QV_CERT_INSUFFICIENT_INPUT_BUFFER);
  EXPECT_EQ(getDeviceToken(buffer.data(), nullptr), QV_CERT_INPUT_BUFFER_NULL);

  // Keys that do not verify: refused before the token is read.
  const Bytes goodMaster = ReadBytes(store_.Path("k/m"));
  FlipBit(store_.Path("k/m"), 0);
  length = 48;
  EXPECT_EQ(getDeviceToken(buffer.data(), &length), QV_CERT_HMAC_MISMATCH);
  WriteBytes(store_.Path("k/m"), goodMaster);
  unlink(store_.Path("xev/devtoken").c_str());
  EXPECT_EQ(getDeviceToken(buffer.data(), &length), QV_CERT_FILE_OPEN_FAIL);
}

TEST_F(StoreTest, EncryptedFileVectorAndPadding) {
  Provision();
  const std::string path = store_.Path("cw/server/cw.k");
  const std::string text =
      "-----BEGIN PRIVATE KEY-----\nsecret key text of some length\n-----END PRIVATE KEY-----\n";
  const int size = static_cast<int>(text.size());
  ASSERT_EQ(fsWriteEncryptedData(path.c_str(), AsBytes(text).data(), size, QV_CERT_APP_CW, QV_CERT_KIND_DATA),
            QV_CERT_OK);
  int stored = static_cast<int>(ReadBytes(path).size());
  EXPECT_EQ(stored, size / 16 * 16 + 16);
  Bytes buffer(static_cast<size_t>(stored));
  int length = stored;
  ASSERT_EQ(fsReadEncryptedData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), text);

  // The vector is not covered by the HMAC: the first block comes out changed,
  // the rest as it was.
  const Bytes goodRecord = ReadBytes(path + ".hmcd");
  FlipBit(path + ".hmcd", 4);
  length = stored;
  ASSERT_EQ(fsReadEncryptedData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW), QV_CERT_OK);
  ASSERT_EQ(length, size);
  EXPECT_NE(std::string(buffer.begin(), buffer.begin() + 16), text.substr(0, 16));
  EXPECT_EQ(std::string(buffer.begin() + 16, buffer.begin() + length), text.substr(16));
  WriteBytes(path + ".hmcd", goodRecord);

  // Cipher text with a wrong padding under a valid HMAC.
  Bytes clear(32, 'p');
  clear[31] = 0;
  Bytes cipher(32);
  Bytes iv(goodRecord.begin() + 4, goodRecord.begin() + 20);
  ASSERT_TRUE(qvcert::aesCbcRaw(true, clear.data(), 32, cipher.data(), kCw.data(), iv.data()));
  Bytes record = goodRecord;
  Bytes mac = Hmac(cipher, kCw);
  std::copy(mac.begin(), mac.end(), record.begin() + 32);
  WriteBytes(path, cipher);
  WriteBytes(path + ".hmcd", record);
  length = 32;
  EXPECT_EQ(fsReadEncryptedData(path.c_str(), buffer.data(), &length, QV_CERT_APP_CW),
            QV_CERT_DECRYPTION_FAIL);
  length = 0;
  EXPECT_EQ(fsReadEncryptedData(path.c_str(), nullptr, &length, QV_CERT_APP_CW), QV_CERT_OK);
  EXPECT_EQ(length, 32);
}

TEST_F(StoreTest, StoreHashedCertificateNamesFiles) {
  Provision();
  const std::string pem = MakeCertificatePem("phone-client");
  const int size = static_cast<int>(pem.size());
  ASSERT_EQ(
      storeHashedCertificate(store_.Path("cw/client/").c_str(), pem.c_str(), size, size, QV_CERT_APP_CW),
      QV_CERT_OK);
  std::vector<std::string> names = List(store_.Path("cw/client"));
  ASSERT_EQ(names.size(), 2u);
  const std::string& name = names[0];
  ASSERT_EQ(name.size(), 10u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u);
  EXPECT_EQ(name.substr(8), ".0");
  EXPECT_EQ(names[1], name + ".hmcd");
  Bytes buffer(pem.size());
  int length = size;
  ASSERT_EQ(fsReadData(store_.Path("cw/client/" + name).c_str(), buffer.data(), &length, QV_CERT_APP_CW),
            QV_CERT_OK);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), pem);

  // Without the trailing slash: the same names; the same subject again
  // replaces the file.
  const std::string again = MakeCertificatePem("phone-client");
  ASSERT_NE(again, pem);
  const int againSize = static_cast<int>(again.size());
  ASSERT_EQ(storeHashedCertificate(store_.Path("cw/client").c_str(), again.c_str(), againSize, againSize,
                                   QV_CERT_APP_CW),
            QV_CERT_OK);
  EXPECT_EQ(List(store_.Path("cw/client")), names);
  Bytes stored = ReadBytes(store_.Path("cw/client/" + name));
  EXPECT_EQ(std::string(stored.begin(), stored.end()), again);

  const std::string other = MakeCertificatePem("other-client");
  ASSERT_EQ(
      storeHashedCertificate(store_.Path("cw/client").c_str(), other.c_str(), static_cast<int>(other.size()),
                             static_cast<int>(other.size()), QV_CERT_APP_CW),
      QV_CERT_OK);
  EXPECT_EQ(List(store_.Path("cw/client")).size(), 4u);
}

TEST_F(StoreTest, StoreHashedCertificateRefusals) {
  Provision();
  const std::string pem = MakeCertificatePem("phone-client");
  const int size = static_cast<int>(pem.size());
  const std::string dir = store_.Path("cw/client/");
  struct Case {
    const char* what;
    std::string text;
    int declared;
    int received;
    uint32_t safeWrite;
    bool csiFails;
    int rc;
  };
  const Case cases[] = {
      {"not a certificate", "hello", 5, 5, 0, false, QV_CERT_BAD_CERTIFICATE},
      {"empty", "", 0, 0, 0, false, QV_CERT_BAD_CERTIFICATE},
      {"cut by the declared length", pem, size - 40, size - 40, 0, false, QV_CERT_BAD_CERTIFICATE},
      {"declared shorter than received", pem, size - 1, size, 0, false, QV_CERT_INVALID_INPUT},
      {"declared longer than received", pem, size + 1, size, 0, false, QV_CERT_INVALID_INPUT},
      {"resuming", pem, size, size, 1, false, QV_CERT_WRITE_RETRY_LATER},
      {"suspending", pem, size, size, 2, false, QV_CERT_WRITE_REJECTED_SUSPENDING},
      {"other flag value", pem, size, size, 3, false, QV_CERT_WRITE_RETRY_LATER},
      {"flag unreadable", pem, size, size, 0, true, QV_CERT_CSI_FAIL},
      {"no certificate while suspending", "hello", 5, 5, 2, false, QV_CERT_BAD_CERTIFICATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CsiReset();
    CsiSetNumber(111, c.safeWrite);
    if (c.csiFails) {
      CsiFail(111);
    }
    EXPECT_EQ(storeHashedCertificate(dir.c_str(), c.text.c_str(), c.declared, c.received, QV_CERT_APP_CW),
              c.rc);
    EXPECT_TRUE(List(dir).empty());
  }
  CsiReset();
  EXPECT_EQ(storeHashedCertificate(nullptr, pem.c_str(), size, size, QV_CERT_APP_CW),
            QV_CERT_INPUT_BUFFER_NULL);
  // A directory whose companion path would not fit 128 bytes: nothing is
  // written, not even under a cut name.
  std::string deep = store_.Path("cw/client/") + std::string(120 - store_.Path("cw/client/").size(), 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  EXPECT_EQ(storeHashedCertificate(deep.c_str(), pem.c_str(), size, size, QV_CERT_APP_CW),
            QV_CERT_PATH_TOO_LONG);
  EXPECT_TRUE(List(deep).empty());
}

TEST_F(StoreTest, CompanionPathLimit) {
  unsigned char record[64];
  std::string base = store_.Path("");
  std::string path122 = base + std::string(122 - base.size(), 'x');
  std::string path123 = base + std::string(123 - base.size(), 'x');
  EXPECT_EQ(getFileCryptData(path123.c_str(), record), QV_CERT_PATH_TOO_LONG);
  EXPECT_EQ(getFileCryptData(path122.c_str(), record), QV_CERT_HMCD_MISSING);
  EXPECT_EQ(getFileCryptData(nullptr, record), QV_CERT_INPUT_BUFFER_NULL);
}

TEST_F(StoreTest, CheckSafeWrite) {
  struct Case {
    uint32_t value;
    int rc;
  };
  for (Case c : {Case{0, QV_CERT_OK}, Case{1, QV_CERT_WRITE_RETRY_LATER},
                 Case{2, QV_CERT_WRITE_REJECTED_SUSPENDING}, Case{7, QV_CERT_WRITE_RETRY_LATER}}) {
    SCOPED_TRACE(c.value);
    CsiSetNumber(111, c.value);
    EXPECT_EQ(checkSafeWrite(), c.rc);
  }
  CsiFail(111);
  EXPECT_EQ(checkSafeWrite(), QV_CERT_CSI_FAIL);
}

TEST_F(StoreTest, FileLength) {
  int64_t length = -1;
  WriteBytes(store_.Path("f"), Bytes(1234, 1));
  EXPECT_EQ(fsGetFileLength(store_.Path("f").c_str(), &length), QV_CERT_OK);
  EXPECT_EQ(length, 1234);
  EXPECT_EQ(fsGetFileLength(store_.Path("none").c_str(), &length), QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(fsGetFileLength(store_.Path("k").c_str(), &length), QV_CERT_FILE_OPEN_FAIL);
  EXPECT_EQ(fsGetFileLength(nullptr, &length), QV_CERT_INPUT_BUFFER_NULL);
}

TEST(CompanionRecordTest, Layout) {
  qvcert::CryptData cd;
  cd.kind = QV_CERT_KIND_TOKEN;
  for (int i = 0; i < 16; ++i) {
    cd.iv[i] = static_cast<unsigned char>(0xa0 + i);
  }
  cd.length = 0x0102030405060708LL;
  for (int i = 0; i < 32; ++i) {
    cd.hmac[i] = static_cast<unsigned char>(i);
  }
  unsigned char record[64];
  qvcert::packCryptData(cd, record);
  EXPECT_EQ(ToHex(Bytes(record, record + 64)),
            "01000000"                                                          // kind word
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"                                  // vector
            "00000000"                                                          // zero
            "0807060504030201"                                                  // length
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"  // HMAC
  );
  qvcert::CryptData back;
  qvcert::unpackCryptData(record, &back);
  EXPECT_EQ(back.kind, cd.kind);
  EXPECT_EQ(back.length, cd.length);
  EXPECT_EQ(ToHex(Bytes(back.iv, back.iv + 16)), ToHex(Bytes(cd.iv, cd.iv + 16)));
}

}  // namespace
