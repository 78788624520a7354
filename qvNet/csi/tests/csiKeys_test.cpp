/*
 * Checks the CSI key table and the conversions that work on it: byte values to stored text and
 * back, default values, the secret mask and the record header. The tests call these functions
 * directly, without a store or a daemon. Two small wrappers turn an output buffer and the returned
 * count into a vector, so one comparison covers both length and content. One test overrides a
 * default, which is shared state, and clears it again before it ends.
 */
#include "csiKeys.h"
#include "qvSecret.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Default(int id) {
  uint8_t buf[CSI_REC_MAX];
  int n = csi_default_value(id, buf, sizeof buf);
  // The returned count bounds the copy, so an id without a default must give 0 and not a negative
  // number.
  return Bytes(buf, buf + n);
}

Bytes Decode(CsiType type, const char* text, int cap = CSI_REC_MAX) {
  // The buffer holds exactly cap bytes, so the limit given to csi_decode is also the real end of
  // the memory.
  std::vector<uint8_t> buf(static_cast<size_t>(cap));
  int n = csi_decode(type, text, buf.data(), cap);
  return Bytes(buf.begin(), buf.begin() + n);
}

TEST(CsiKeys, TableHasOneRowPerIdWithUniqueNames) {
  std::set<std::string> names;
  for (int id = 0; id < CSI_KEYS; ++id) {
    ASSERT_NE(nullptr, csi_key(id));
    EXPECT_NE(CSI_UNSTORED, csi_key_def[id].storage) << id;
    names.insert(csi_key_def[id].name);
  }
  // A set drops duplicates, so it reaches CSI_KEYS entries only if no two rows share a name.
  EXPECT_EQ(static_cast<size_t>(CSI_KEYS), names.size());
  EXPECT_EQ(nullptr, csi_key(-1));
  // Row 132 has a name and 133 has no key, so the valid ids end at 132.
  EXPECT_EQ(nullptr, csi_key(133));
  EXPECT_STREQ("CSI_AP_MAC", csi_key_def[CSI_AP_MAC].name);
  EXPECT_EQ(90, CSI_AP_MAC);
  EXPECT_STREQ("CSI_CNT_THIS_BOOT_AP", csi_key_def[132].name);
  EXPECT_EQ(CSI_CRITICAL, csi_key_def[CSI_WIRELESS_ANALYTICS_COUNTERS].storage);
  EXPECT_EQ(CSI_READONLY, csi_key_def[WIFIMAC].storage);
}

TEST(CsiKeys, SecretsAreThePasswordsCodesAndClientSecrets) {
  std::set<int> secret;
  for (int id = 0; id < CSI_KEYS; ++id) {
    if (csi_key_secret(id)) {
      secret.insert(id);
    }
  }
  EXPECT_EQ((std::set<int>{CSI_APP_PASSPHRASE, CSI_ORVANTA_OAUTH2_CLIENT_SECRET, CSI_ORVANTA_OAUTH2_AUTH_CODE,
                           CSI_HTTP_PASSWORD, CSI_APP_PW_SSID, CSI_XEV_CLIENT_SECRET, CSI_XEV_AUTH_CODE}),
            secret);
  EXPECT_FALSE(csi_key_secret(200));
  // The common mask hides the values of the same keys in every program's
  // message dumps.
  for (int id = 0; id < 256; ++id) {
    // The loop covers each value a one-byte key can take, so both functions must also agree on ids
    // beyond the table.
    EXPECT_EQ(csi_key_secret(id), qvCsiKeySecret(id)) << id;
  }
}

TEST(CsiKeys, Encoding) {
  struct Case {
    const char* name;
    CsiType type;
    Bytes value;
    std::string text;
  } cases[] = {
      {"four-byte number", CSI_NUM, {1, 0, 0, 0}, "0x01,0x00,0x00,0x00"},
      {"one byte", CSI_NUM, {0xff}, "0xff"},
      {"empty number", CSI_NUM, {}, ""},
      {"text", CSI_STR, {'a', 'b', 'c'}, "abc"},
      {"text cut at NUL", CSI_STR, {'a', 'b', 0, 'c'}, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, csi_encode(c.type, c.value.data(), static_cast<uint32_t>(c.value.size())));
  }
}

// Decoding is not the exact inverse of encoding: a text gains a NUL, and an empty number comes
// back as one zero byte. Items are hexadecimal with or without the prefix, and an item keeps its
// low byte, so 0x1234 gives 0x34.
TEST(CsiKeys, Decoding) {
  struct Case {
    const char* name;
    CsiType type;
    const char* text;
    Bytes value;
  } cases[] = {
      {"byte list", CSI_NUM, "0x01,0x00,0x00,0x00", {1, 0, 0, 0}},
      {"empty list is one zero byte", CSI_NUM, "", {0}},
      {"low byte of a big item", CSI_NUM, "0x1234", {0x34}},
      {"no prefix", CSI_NUM, "ff,7", {0xff, 7}},
      {"trailing separator", CSI_NUM, "0x05,", {5}},
      {"text with NUL", CSI_STR, "abc", {'a', 'b', 'c', 0}},
      {"empty text", CSI_STR, "", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, Decode(c.type, c.text));
  }
  // The NUL counts towards the cap: with room for 3 bytes, two characters and the NUL remain.
  EXPECT_EQ((Bytes{'a', 'b', 0}), Decode(CSI_STR, "abcdef", 3));
  EXPECT_EQ((Bytes{1, 2}), Decode(CSI_NUM, "1,2,3,4", 2));
  // Garbage still advances: every character is at most one item.
  EXPECT_EQ(3u, Decode(CSI_NUM, "x,y").size());
}

TEST(CsiKeys, Defaults) {
  EXPECT_EQ((Bytes{0xff}), Default(CSI_ANALYTICS_SOURCE));
  EXPECT_EQ((Bytes{0x71}), Default(CSI_XEV_ACTIVATE_LOG));
  EXPECT_EQ((Bytes{0, 0, 0, 0}), Default(CSI_RECORDING));
  EXPECT_EQ((Bytes{0xff}), Default(CSI_SD_CARD_STATE));
  Bytes placeholder = Default(CAMERASN);
  // A default text has no NUL at its end, unlike a decoded one.
  EXPECT_EQ("TEMP_PLACEHOLDER", std::string(placeholder.begin(), placeholder.end()));
  EXPECT_TRUE(Default(CSI_APP_SSID).empty());
  EXPECT_EQ(64u, Default(CSI_XEV_CLIENT_SECRET).size());
  EXPECT_TRUE(Default(133).empty());
}

TEST(CsiKeys, OverriddenDefaultsComeFromSettings) {
  csi_override_default(CSI_XEV_CLIENT_ID, "abc");
  EXPECT_EQ((Bytes{'a', 'b', 'c'}), Default(CSI_XEV_CLIENT_ID));
  // Passing nullptr drops the override; without this, "abc" would stay the default for tests that
  // run later in the process.
  csi_override_default(CSI_XEV_CLIENT_ID, nullptr);
  EXPECT_EQ(64u, Default(CSI_XEV_CLIENT_ID).size());
}

TEST(CsiKeys, RecordHeaderIsLittleEndian) {
  uint8_t rec[5];
  csi_rec_put(rec, 7, 0x01020304);
  EXPECT_EQ((Bytes{7, 4, 3, 2, 1}), Bytes(rec, rec + 5));
  EXPECT_EQ(0x01020304u, csi_rec_len(rec));
}

}  // namespace
