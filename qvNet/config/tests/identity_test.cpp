// What the identity derives without files: the feature words of each camera
// model, the LED style, and the random passphrases.
#include "identity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "csiKeys.h"
#include "csiStore.h"
#include "csiTestMsg.h"
#include "jsonFile.h"
#include "qvLog.h"

namespace {

void SetModel(const char* text) {
  // Clears the feature word as well as the identity, so a test that needs a starting value in feat
  // has to set it after this call.
  identity_reset();
  std::snprintf(g_identity.camera_model, sizeof g_identity.camera_model, "%s", text);
}

TEST(Identity, FeatureWordsByModel) {
  // The starting value shows whether a model replaces the word or leaves it: 0x10 turns 0x7 into
  // 0x10, while the unlisted 0x11 keeps its 0x5. The text is read as hexadecimal, so "115" is
  // 0x115 and its low byte 0x15 selects the same features as "0x15".
  struct Case {
    const char* model;
    uint32_t before;
    uint32_t feat;
    uint32_t common;
  } cases[] = {
      {"0x0f", 0, 0x10, 0},  {"0x10", 0x7, 0x10, 0}, {"0x12", 0, 0x380, 3},
      {"0x13", 0, 0x380, 3}, {"0x16", 0, 0x380, 3},  {"0x15", 0, 0x780, 3},
      {"0x11", 0x5, 0x5, 0}, {"", 0x1, 0x1, 0},      {"115", 0, 0x780, 3} /* the low byte counts */,
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SetModel(c.model);
    feat = c.before;
    apply_model_features();
    EXPECT_EQ(c.feat, feat);
    EXPECT_EQ(c.common, common_features);
  }
}

class LedStyle : public ::testing::Test {
 protected:
  void SetUp() override { csitest::FreshStore(); }
  void TearDown() override { csi_set_send(nullptr); }
};

TEST_F(LedStyle, Model16TakesTheStyleFromTheConfiguration) {
  // Style 1 sets 0x2 and clears 0x4, style 2 does the reverse, and style 0 clears both. An unknown
  // style or none leaves the word as it was.
  struct Case {
    const char* style;
    uint32_t before;
    uint32_t after;
  } cases[] = {
      {"1", 0x4, 0x2}, {"2", 0x2, 0x4}, {"0", 0x6, 0x0}, {"7", 0x6, 0x6}, {nullptr, 0x2, 0x2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style != nullptr ? c.style : "none");
    SetModel("0x10");
    // A null style removes the item, so the last case does not see the "7" of the case before.
    json_set_string(json_section(SEC_USER), "led_style", c.style);
    json_set_string(json_section(SEC_USER), "sticky_net", "1");
    feat = c.before;
    apply_led_style();
    EXPECT_EQ(c.after, feat) << "model 16 never takes the sticky network";
  }
}

TEST_F(LedStyle, NewerModelsPublishTheirFeaturesAndStickyNetwork) {
  SetModel("0x15");
  apply_model_features();
  json_set_string(json_section(SEC_USER), "sticky_net", "");
  apply_led_style();
  EXPECT_TRUE(feat & (1u << FEAT_STICKY_NET));
  uint8_t rec[CSI_REC_MAX];
  int n = get_csi_struct(rec, sizeof rec, CSI_COMMON_CAMERA_FEATURES);
  // The word 3 is published as four bytes, lowest first.
  EXPECT_EQ(csitest::Record(CSI_COMMON_CAMERA_FEATURES, {3, 0, 0, 0}), std::vector<uint8_t>(rec, rec + n));

  SetModel("0x0f");
  json_set_string(json_section(SEC_USER), "sticky_net", "1");
  apply_led_style();
  // The newer model had left bits in the word. SetModel cleared them, and neither the style nor
  // the sticky network sets one for model 15.
  EXPECT_EQ(0u, feat) << "model 15 keeps its word";
}

TEST(Passphrase, FormatAndSpread) {
  std::map<std::string, int> words;
  std::map<char, int> digits;
  for (int i = 0; i < 3000; ++i) {
    char out[32];
    ASSERT_EQ(0, generate_ap_passphrase(out, sizeof out, "varadorav"));
    std::string p = out;
    ASSERT_EQ(13u, p.size()) << p;
    for (int k = 0; k < 7; ++k) {
      // The cast is needed because islower and isdigit are undefined for negative char values.
      ASSERT_TRUE(std::islower(static_cast<unsigned char>(p[k]))) << p;
    }
    ASSERT_EQ("av", p.substr(7, 2)) << p;
    for (int k = 9; k < 13; ++k) {
      ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(p[k]))) << p;
      ++digits[p[k]];
    }
    ++words[p.substr(0, 7)];
  }
  // With 3000 draws a word comes up about 103 times, so one that is missing here is practically
  // out of reach of the generator.
  EXPECT_EQ(29u, words.size());
  EXPECT_EQ(10u, digits.size());
  // 12000 digits, each a random byte modulo 10: 0 to 5 near 1219, 6 to 9
  // near 1172.
  for (const auto& d : digits) {
    // 256 is no multiple of 10, so 0 to 5 have 26 byte values each and the others 25. The limits
    // lie more than five standard deviations from the expected counts, so chance alone will hardly
    // fail this.
    EXPECT_GT(d.second, 1000) << d.first;
    EXPECT_LT(d.second, 1400) << d.first;
  }
}

TEST(Passphrase, KeepsTheDefaultWhenItCannotGenerate) {
  char out[32];
  // The default must reach position 8 to supply the middle pair, and "short" has five characters.
  // It is copied unchanged.
  EXPECT_EQ(-1, generate_ap_passphrase(out, sizeof out, "short"));
  EXPECT_STREQ("short", out);
  char small[8];
  EXPECT_EQ(-1, generate_ap_passphrase(small, sizeof small, "varadorav"));
  // Eight bytes cannot hold 13 characters and the terminator. The default is cut to seven
  // characters and still terminated.
  EXPECT_STREQ("varador", small);
  char tail[32];
  ASSERT_EQ(0, generate_ap_passphrase(tail, sizeof tail, "abcdefghijkl"));
  // A longer default supplies positions 7 and 8 too, not its last two characters.
  EXPECT_EQ("hi", std::string(tail).substr(7, 2));
}

TEST(Passphrase, NeverLogged) {
  uint32_t level = g_debug_level;
  // The log must go to standard output for the capture to see it. The old level is put back below,
  // as the variable is shared by all tests of the program.
  g_debug_level = 32 | QV_DBG_STDOUT;
  testing::internal::CaptureStdout();
  char out[32];
  generate_ap_passphrase(out, sizeof out, "varadorav");
  std::string log = testing::internal::GetCapturedStdout();
  g_debug_level = level;
  EXPECT_NE(std::string::npos, log.find("Generate RANDOM Password: <password>")) << log;
  EXPECT_EQ(std::string::npos, log.find(out)) << log;
}

}  // namespace
