// The HTTP digest password: the alphabet, generation from given random
// bytes, the HA1 rules and the credentials file, which is written whole,
// 0600, and never shows the password in a log line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "plaCsi.h"
#include "plaDigest.h"
#include "plaTest.h"
#include "qvCsiKeys.h"
#include "qvLog.h"

namespace {

using platest::Bytes;
using platest::csi;
using platest::Text;

// The callback's signature has no room for a context, so the bytes it hands out sit in a global
// that a test sets before the call.
Bytes g_random;
// Copies from the front on each call, so repeated starts see the same bytes. When fewer bytes are
// held than asked for, it returns the smaller count, which is how the tests play a random source
// that runs short.
size_t fixedRandom(uint8_t* out, size_t length) {
  size_t n = g_random.size() < length ? g_random.size() : length;
  std::memcpy(out, g_random.data(), n);
  return n;
}

std::string md5Line(const char* ha1) {
  return std::string("zelkoUser:zelkoRealm:") + ha1;
}

// The expected alphabet is 13 digits and signs, then 22 capitals without E, I, O and U, then 22
// small letters without e, i, o and u: 57 in all. The order matters as much as the set, since a
// random byte picks by position.
TEST(DigestTest, AlphabetOrder) {
  std::string expected = "0123456789@_-";
  for (char c = 'A'; c <= 'Z'; ++c) {
    if (std::strchr("EIOU", c) == nullptr) {
      expected += c;
    }
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    if (std::strchr("eiou", c) == nullptr) {
      expected += c;
    }
  }
  ASSERT_EQ(expected.size(), 57u);
  EXPECT_EQ(std::string(pla_password_alphabet), expected);
}

// Byte 255 gives 255 - 4 * 57 = 27, which is 'R'; 57 and 114 wrap to 0 and give '0'; 200 gives 29,
// which is 'T'. The values 56, 57 and 58 test both sides of the wrap.
TEST(DigestTest, PasswordFromRandomBytes) {
  // Bytes 0-15 pick characters modulo 57; byte 16 is read but not used.
  g_random = {0, 1, 56, 57, 58, 255, 12, 13, 113, 200, 100, 36, 37, 45, 46, 114, 77};
  char pw[PLA_PASSWORD_LEN + 1];
  ASSERT_EQ(genPassword(pw, fixedRandom), 0);
  EXPECT_STREQ(pw, "01z01R-AzTkbcmn0");

  g_random.assign(16, 0);  // one byte short
  EXPECT_EQ(genPassword(pw, fixedRandom), -1);
  // The buffer still held the password of the successful call, so the empty string proves that a
  // failed call clears it.
  EXPECT_STREQ(pw, "");
}

// A refusal is 1 with an empty result, a success 0 with 32 hex digits. An empty password is
// accepted here, although pla_digest_init replaces an empty stored one. Twenty characters is the
// longest password taken.
TEST(DigestTest, Ha1Rules) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    int rc;
    const char* ha1;
  };
  const Case cases[] = {
      {"password", "zelkoUser", "secret", 0, "f6651d083e4473939a92ff03dd0ba2de"},
      {"empty password", "zelkoUser", "", 0, "955c0a00ea6a2c8eda7caf3c2940c21a"},
      {"20 characters", "zelkoUser", "abcdefghijklmnopqrst", 0, "c5193420ec219ae966dc1fae92f0322b"},
      {"21 characters", "zelkoUser", "abcdefghijklmnopqrstu", 1, ""},
      {"control character", "zelkoUser", "sec\tret", 1, ""},
      {"delete character", "zelkoUser", "sec\x7fret", 1, ""},
      {"user of 21 characters", "zelkoUserzelkoUserzel", "secret", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as "x" so that the empty string expected on a refusal must have been written by
    // pla_ha1.
    char ha1[PLA_HA1_LEN + 1] = "x";
    EXPECT_EQ(pla_ha1(c.user, "zelkoRealm", c.password, ha1), c.rc);
    EXPECT_STREQ(ha1, c.ha1);
  }
}

class DigestFileTest : public testing::Test {
 protected:
  void SetUp() override {
    platest::csiReset();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/pladigestXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/auth.digest";
    g_random = {0, 1, 56, 57, 58, 255, 12, 13, 113, 200, 100, 36, 37, 45, 46, 114, 77};
  }
  // rmdir removes only an empty directory, so both possible files go first. Results are ignored
  // because some tests leave no file.
  void TearDown() override {
    std::remove(path_.c_str());
    std::remove((path_ + ".tmp").c_str());
    rmdir(dir_.c_str());
  }
  // Reads in binary so that a line end would show up in the comparison. A file that cannot be
  // opened gives an empty string.
  std::string file() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string path_;
};

// With no password in the store, init must write the generated one back exactly once and derive
// the file from that same password. The last check makes sure that no ".tmp" file stays beside the
// result.
TEST_F(DigestFileTest, FirstStartGeneratesAndStoresAPassword) {
  ASSERT_EQ(pla_digest_init(path_.c_str(), fixedRandom), 0);
  ASSERT_EQ(csi().writes.size(), 1u);
  EXPECT_EQ(csi().writes[0].first, CSI_HTTP_PASSWORD);
  EXPECT_EQ(csi().writes[0].second, Text("01z01R-AzTkbcmn0"));
  char ha1[PLA_HA1_LEN + 1];
  ASSERT_EQ(pla_ha1("zelkoUser", "zelkoRealm", "01z01R-AzTkbcmn0", ha1), 0);
  EXPECT_EQ(file(), md5Line(ha1));  // no line end
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(access((path_ + ".tmp").c_str(), F_OK), 0);
}

TEST_F(DigestFileTest, StoredPasswordIsKept) {
  csi().values[CSI_HTTP_PASSWORD] = Text("secret");
  std::ofstream(path_) << "stale content\n";
  // The old file starts with wider rights, so the 0600 found afterwards shows that a start does
  // not keep the mode of the file it replaces.
  chmod(path_.c_str(), 0644);
  ASSERT_EQ(pla_digest_init(path_.c_str(), fixedRandom), 0);
  EXPECT_TRUE(csi().writes.empty());
  EXPECT_EQ(file(), md5Line("f6651d083e4473939a92ff03dd0ba2de"));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A later start writes the same.
  ASSERT_EQ(pla_digest_init(path_.c_str(), fixedRandom), 0);
  EXPECT_EQ(file(), md5Line("f6651d083e4473939a92ff03dd0ba2de"));
}

// A password that was read but breaks the length rule is not treated as absent. Init fails with
// -1, generates nothing and leaves the file as it was, unlike the cases of the next test, where a
// new password is stored.
TEST_F(DigestFileTest, RefusedPasswordLeavesTheOldFile) {
  csi().values[CSI_HTTP_PASSWORD] = Text("abcdefghijklmnopqrstu");  // 21 characters
  std::ofstream(path_) << "old";
  EXPECT_EQ(pla_digest_init(path_.c_str(), fixedRandom), -1);
  EXPECT_EQ(file(), "old");
  EXPECT_TRUE(csi().writes.empty());
}

TEST_F(DigestFileTest, MissingEmptyOrOversizedPasswordIsReplaced) {
  struct Case {
    const char* name;
    bool present;
    Bytes stored;
    int readResult;
  };
  const Case cases[] = {
      {"empty", true, {}, 0},
      {"unreadable", true, Text("secret"), 5},
      {"longer than the buffer", true, Bytes(1500, 'a'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset empties the list of writes, so the count of one below belongs to this case alone.
    // The digest file of the previous case stays in place.
    platest::csiReset();
    csi().values[CSI_HTTP_PASSWORD] = c.stored;
    if (c.readResult != 0) {
      // The value is present but reading it returns an error, which must lead to a new password
      // just as an empty value does.
      csi().failGet[CSI_HTTP_PASSWORD] = c.readResult;
    }
    ASSERT_EQ(pla_digest_init(path_.c_str(), fixedRandom), 0);
    ASSERT_EQ(csi().writes.size(), 1u);
    EXPECT_EQ(csi().writes[0].second, Text("01z01R-AzTkbcmn0"));
  }
}

// An empty g_random makes fixedRandom return 0. The failure has to come before both outputs, so
// neither the store nor the file is touched.
TEST_F(DigestFileTest, NoRandomNoFile) {
  g_random.clear();
  EXPECT_EQ(pla_digest_init(path_.c_str(), fixedRandom), -1);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
  EXPECT_TRUE(csi().writes.empty());
}

TEST_F(DigestFileTest, PasswordNeverReachesTheLog) {
  csi().values[CSI_HTTP_PASSWORD] = Text("secret");
  const uint32_t level = g_debug_level;
  g_debug_level = QV_DBG_STDOUT | 0x1000 | 0xff;
  testing::internal::CaptureStdout();
  pla_digest_init(path_.c_str(), fixedRandom);
  // The first run used the stored "secret"; after this reset the second one finds no password and
  // generates one. Both paths are thus captured in one output.
  platest::csiReset();
  pla_digest_init(path_.c_str(), fixedRandom);
  std::string out = testing::internal::GetCapturedStdout();
  g_debug_level = level;
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("01z01R-AzTkbcmn0"), std::string::npos) << out;
  EXPECT_EQ(out.find("f6cba910"), std::string::npos) << out;
  // Guards the three checks above against passing on silence: this line shows that logging was on
  // and that the second run did generate.
  EXPECT_NE(out.find("CSI password not found, generating."), std::string::npos) << out;
}

}  // namespace
