// The store's files against the openssl command line: a store provisioned
// by qvcertfixture is decrypted and its HMACs recomputed with openssl alone,
// client certificates carry the names "openssl x509 -subject_hash" gives,
// and files that openssl encrypted are read back by the store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvcert.h"
#include "qvcertSetup.h"
#include "qvtest/sandbox.h"

namespace {

using Bytes = std::string;

// The three keys differ, so a file stored under the wrong one cannot pass. The master key encrypts
// the two others and is itself encrypted under the derived key.
const std::string kMaster = "8f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCw = "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf";
const std::string kXev = "5e5e5e5e000102030405060708090a0b0c0d0e0f101112131415161718191a1b";

// The camera identity given to the tool, in the order the derived key
// digests them, and where the four constants go in the block.
const char* const kIdentity[4] = {"d8:96:85:12:34:56", "QV21", "C3441325087654",
                                  "0123456789abcdef0123456789abcdef"};
// The block is four SHA-256 digests of 32 bytes, 128 in all, and one constant falls into each: 7,
// 32 + 13, 64 + 19 and 96 + 25.
const size_t kConstantPositions[4] = {7, 45, 83, 121};

// Lower-case digits, as in the key constants these results are compared with. The loop variable is
// unsigned, since a negative char would index before the digit table.
std::string Hex(const Bytes& b) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qvcertfixture_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The store root is only named here; the tool under test creates it with its subdirectories.
    root_ = dir_ + "/s";
  }
  void TearDown() override { qvtest::Run({"rm", "-rf", dir_}); }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string Store(const std::string& relative) const { return root_ + "/" + relative; }

  // A file that cannot be opened reads as an empty string, so a file the tool did not write shows
  // up as a failed comparison.
  static Bytes Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static void Write(const std::string& path, const Bytes& data) {
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before openssl is started on it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  }

  // Runs openssl and returns its standard output; fails the test on an error.
  static Bytes Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), OPENSSL_CLI);
    int status = 0;
    Bytes out = qvtest::Run(args, &status);
    // An ASSERT cannot be used in a function that returns a value. args[1] is the openssl
    // subcommand, as the program's path was put in front.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[1];
    return out;
  }
  Bytes Sha256(const std::string& path) { return Openssl({"dgst", "-sha256", "-binary", path}); }
  // The key is passed as hexkey, so the HMAC uses the 32 bytes and not their text; -binary gives
  // the raw 32 bytes that the companion file holds.
  Bytes HmacOf(const std::string& path, const std::string& hexKey) {
    return Openssl({"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + hexKey, "-binary", path});
  }
  // Decrypts with AES-256-CBC; `pad` false for the raw key files.
  Bytes Decrypt(const std::string& path, const std::string& hexKey, const std::string& hexIv, bool pad) {
    std::vector<std::string> args = {"enc", "-d", "-aes-256-cbc", "-K", hexKey, "-iv", hexIv, "-in", path};
    // A key file is exactly 32 bytes, two AES blocks with no padding. Without -nopad openssl would
    // look for padding in the key itself.
    if (!pad) {
      args.push_back("-nopad");
    }
    return Openssl(args);
  }
  // The companion has 64 bytes: the kind at 0, the vector at 4, the clear length at 24 and the
  // HMAC at 32. substr throws if the file is missing or ends before the offset.
  Bytes Companion(const std::string& relative) { return Read(Store(relative) + ".hmcd"); }
  std::string IvOf(const std::string& relative) { return Hex(Companion(relative).substr(4, 16)); }
  Bytes HmacIn(const std::string& relative) { return Companion(relative).substr(32, 32); }

  // The derived key of kIdentity, computed with openssl from the values.
  std::string DerivedKey(const unsigned char constants[4]) {
    Bytes block;
    for (int i = 0; i < 4; ++i) {
      std::string value = kIdentity[i];
      // Only the first half of the last identity value is digested, 16 of its 32 characters.
      if (i == 3) {
        value = value.substr(0, value.size() / 2);
      }
      Write(File("input"), value);
      block += Sha256(File("input"));
    }
    for (int i = 0; i < 4; ++i) {
      // The constants overwrite digest bytes, so this must wait until all four digests are in the
      // block and before the block is hashed.
      block[kConstantPositions[i]] = static_cast<char>(constants[i]);
    }
    Write(File("block"), block);
    return Hex(Sha256(File("block")));
  }

  // The tool accepts the identity values only as a full set of four, and draws any key not given
  // at random. Passing all of them makes the store's contents predictable, so that openssl can
  // recompute them.
  int RunFixture(std::vector<std::string> extra) {
    std::vector<std::string> args = {QVCERTFIXTURE_PATH,
                                     "--root",
                                     root_,
                                     "--mac",
                                     kIdentity[0],
                                     "--model",
                                     kIdentity[1],
                                     "--serial",
                                     kIdentity[2],
                                     "--mcu-id",
                                     kIdentity[3],
                                     "--master-key",
                                     kMaster,
                                     "--cw-key",
                                     kCw,
                                     "--xev-key",
                                     kXev};
    args.insert(args.end(), extra.begin(), extra.end());
    int status = 0;
    qvtest::Run(args, &status);
    // The tool exits with 2 for bad arguments and 1 for a failed step; -1 means it did not exit
    // normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Makes a self-signed certificate with an unencrypted P-256 key. The common name is the whole
  // subject, so it alone decides the subject hash.
  void MakeCertificate(const std::string& cn, const std::string& cert, const std::string& key) {
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
             "-out", cert, "-subj", "/CN=" + cn, "-days", "1"});
  }

  std::string dir_;
  std::string root_;
};

TEST_F(FixtureTest, OpensslVerifiesTheStore) {
  MakeCertificate("camera", File("cam.pem"), File("cam.key"));
  MakeCertificate("test ca", File("ca.pem"), File("ca.key"));
  MakeCertificate("phone", File("phone.pem"), File("phone.key"));
  const std::string token = "device-token-0123456789abcdef-0123456789";
  Write(File("token"), token);
  ASSERT_EQ(
      RunFixture({"--cam-cert", File("cam.pem"), "--ca-cert", File("ca.pem"), "--server-key", File("cam.key"),
                  "--device-token", File("token"), "--client-cert", File("phone.pem")}),
      0);

  // The constants in effect when no settings file is given, as in this run.
  const unsigned char builtIn[4] = {0x5a, 0xc3, 0x19, 0xe7};
  const std::string derived = DerivedKey(builtIn);

  // Key files: raw AES-256-CBC of the key, HMAC over the 32 stored bytes.
  struct KeyFile {
    const char* file;
    const std::string& clear;
    std::string underKey;
  };
  // The chain of keys: the derived key opens k/m, and the master key found there opens the two
  // application keys.
  for (const KeyFile& k :
       {KeyFile{"k/m", kMaster, derived}, KeyFile{"k/cw", kCw, kMaster}, KeyFile{"k/xev", kXev, kMaster}}) {
    SCOPED_TRACE(k.file);
    EXPECT_EQ(Hex(Decrypt(Store(k.file), k.underKey, IvOf(k.file), false)), k.clear);
    EXPECT_EQ(HmacIn(k.file), HmacOf(Store(k.file), k.underKey));
    // Key files carry the kind -1, four bytes of ff.
    EXPECT_EQ(Hex(Companion(k.file).substr(0, 4)), "ffffffff");
  }

  // Clear files: the data unchanged, HMAC under the cw key.
  for (const char* file : {"cw/server/cw.cer", "cw/ca/ca.pem"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(HmacIn(file), HmacOf(Store(file), kCw));
    // Nothing is encrypted in these files, so the 16 bytes of the vector are zero.
    EXPECT_EQ(IvOf(file), std::string(32, '0'));
  }
  EXPECT_EQ(Read(Store("cw/server/cw.cer")), Read(File("cam.pem")));

  // Encrypted files: AES-256-CBC with PKCS#7 padding, HMAC over the cipher.
  EXPECT_EQ(Decrypt(Store("cw/server/cw.k"), kCw, IvOf("cw/server/cw.k"), true), Read(File("cam.key")));
  // The HMAC is taken over the stored cipher text, so it can be checked without decrypting.
  EXPECT_EQ(HmacIn("cw/server/cw.k"), HmacOf(Store("cw/server/cw.k"), kCw));
  EXPECT_EQ(Decrypt(Store("xev/devtoken"), kXev, IvOf("xev/devtoken"), true), token);
  EXPECT_EQ(HmacIn("xev/devtoken"), HmacOf(Store("xev/devtoken"), kXev));
  // Kind 1 with the low byte first.
  EXPECT_EQ(Hex(Companion("xev/devtoken").substr(0, 4)), "01000000");

  // The client certificate under the name openssl's hashed directories use.
  Bytes hash = Openssl({"x509", "-noout", "-subject_hash", "-in", File("phone.pem")});
  ASSERT_EQ(hash.size(), 9u);  // eight digits and a line feed
  // The suffix .0 marks the first certificate with a given subject hash in an openssl hashed
  // directory.
  const std::string name = "cw/client/" + hash.substr(0, 8) + ".0";
  EXPECT_EQ(Read(Store(name)), Read(File("phone.pem")));
  EXPECT_EQ(HmacIn(name), HmacOf(Store(name), kCw));
}

TEST_F(FixtureTest, SettingsChangeTheDerivedKey) {
  Write(File("qvcert.json"), "{ \"device_key_bytes\": [17, 34, 51, 68] }\n");
  ASSERT_EQ(RunFixture({"--settings", File("qvcert.json")}), 0);
  const unsigned char constants[4] = {17, 34, 51, 68};
  // With -nopad openssl also succeeds under a wrong key and returns garbage, so it is the
  // comparison with kMaster that proves the settings were used.
  EXPECT_EQ(Hex(Decrypt(Store("k/m"), DerivedKey(constants), IvOf("k/m"), false)), kMaster);
}

TEST_F(FixtureTest, StoreReadsWhatOpensslWrote) {
  ASSERT_EQ(RunFixture({}), 0);
  // From here the store library runs inside the test process, on the store that the tool has just
  // provisioned. It must derive the same key as the tool to reach the token.
  qvcertSetStoreRoot(root_.c_str());
  // The lambda captures nothing, so that it converts to a plain function pointer. It answers the
  // four identity keys in the order of kIdentity and refuses all others.
  qvcertSetCsiGet([](uint32_t key, uint32_t size, uint32_t* length, void* buffer) -> int {
    const char* value = key == 2     ? kIdentity[0]
                        : key == 19  ? kIdentity[1]
                        : key == 0   ? kIdentity[2]
                        : key == 110 ? kIdentity[3]
                                     : nullptr;
    if (value == nullptr) {
      return -1;
    }
    *length = static_cast<uint32_t>(std::string(value).size());
    // At most size characters are copied, without a terminating zero, while the length reported is
    // that of the whole value.
    std::string(value).copy(static_cast<char*>(buffer), size);
    return 0;
  });
  // The store was provisioned without settings, and this names a file the test never creates; the
  // result is left unchecked.
  qvcertLoadSettings(File("no-settings.json").c_str());

  // The device token encrypted and signed by openssl, its companion laid out
  // by hand: kind 1, vector, zero, clear length, HMAC.
  const std::string token = "token written by openssl";
  const std::string iv = "000102030405060708090a0b0c0d0e0f";
  Write(File("token"), token);
  // openssl pads by default, so the 24 bytes of the token become 32 bytes of cipher text.
  Write(Store("xev/devtoken"), Openssl({"enc", "-aes-256-cbc", "-K", kXev, "-iv", iv, "-in", File("token")}));
  // The explicit length keeps the three zero bytes, where a plain literal would end after the
  // first byte.
  Bytes record = std::string("\x01\x00\x00\x00", 4);
  // The same bytes 00 to 0f that the iv text above gives to openssl.
  for (size_t i = 0; i < 16; ++i) {
    record += static_cast<char>(i);
  }
  record += std::string(4, '\0');
  // The clear length, 24, with its low byte first. One byte is enough for a token below 256 bytes,
  // and the seven zeros after it bring the record to offset 32.
  record += static_cast<char>(token.size());
  record += std::string(7, '\0');
  // The HMAC covers the encrypted file, which must therefore be written before this step.
  record += HmacOf(Store("xev/devtoken"), kXev);
  ASSERT_EQ(record.size(), 64u);
  Write(Store("xev/devtoken.hmcd"), record);

  unsigned char buffer[64];
  // Goes in as the room in the buffer and comes back as the length of the token.
  int length = sizeof buffer;
  ASSERT_EQ(getDeviceToken(buffer, &length), QV_CERT_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(length)), token);

  // The root and the callback are set for the whole process, so they are cleared for whatever runs
  // after this test.
  qvcertSetStoreRoot(nullptr);
  qvcertSetCsiGet(nullptr);
}

}  // namespace
