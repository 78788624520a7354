// The cloud's device settings turned into upload rules and sort rules, and
// the companion lookup of chaptered videos on a card folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "XevUploadRules.h"

namespace {

// One row's expected rule. Bounds are written as {min, max}, so {5, 20000} in the last place means
// at least 5 and at most 20000 photo items.
struct Expected {
  int32_t kind;
  const char* name;
  UploadRule::Bounds confidence;
  UploadRule::Bounds duration;
  UploadRule::Bounds photoItems;
};

// Uses EXPECT rather than ASSERT, so one run reports all the fields that differ. The caller's
// SCOPED_TRACE tells which table row they belong to.
void ExpectRule(const UploadRule& rule, const Expected& want) {
  EXPECT_EQ(0, rule.isStatusRule);
  EXPECT_EQ(want.kind, rule.kind);
  EXPECT_EQ(want.name, rule.name);
  EXPECT_EQ(want.confidence.min, rule.confidence.min);
  EXPECT_EQ(want.confidence.max, rule.confidence.max);
  EXPECT_EQ(want.duration.min, rule.duration.min);
  EXPECT_EQ(want.duration.max, rule.duration.max);
  EXPECT_EQ(want.photoItems.min, rule.photoItems.min);
  EXPECT_EQ(want.photoItems.max, rule.photoItems.max);
}

// The argument is pasted in unescaped, so it has to be valid JSON for the inside of an array: one
// element, or several with commas between them.
std::string Settings(const std::string& inclusion) {
  return R"({"upload_settings": {"media_type_inclusion": [)" + inclusion + "]}}";
}

// Where a row names no bound, the expected values are the defaults: confidence 0 to 100, duration
// 0 to 50000 and photo items 0 to 100, or 0 to 20000 for a time lapse. The duration of a time
// lapse is read from "video_duration", that of a video from "duration".
TEST(UploadRules, EachElementBecomesOneRuleWithItsBounds) {
  const struct {
    const char* name;
    std::string element;
    Expected want;
  } table[] = {
      {"photo with confidence",
       R"({"photo": {"confidence": {"min": 20, "max": 90}}})",
       {1, "photo", {20, 90}, {0, 50000}, {0, 100}}},
      {"time lapse defaults", R"({"time_lapse": {}})", {6, "time_lapse", {0, 100}, {0, 50000}, {0, 20000}}},
      {"time lapse bounds",
       R"({"time_lapse": {"photo_items": {"min": 5}, "video_duration": {"max": 30}}})",
       {6, "time_lapse", {0, 100}, {0, 30}, {5, 20000}}},
      {"video duration and confidence",
       R"({"video": {"duration": {"min": 2, "max": 600}, "confidence": {"min": 1, "max": 2}}})",
       {2, "video", {1, 2}, {2, 600}, {0, 100}}},
      {"photo is tested before video",
       R"({"video": {"duration": {"min": 9}}, "photo": {}})",
       {1, "photo", {0, 100}, {0, 50000}, {0, 100}}},
      {"continuous",
       R"({"continuous": {"photo_items": {"max": 7}}})",
       {8, "continuous", {0, 100}, {0, 50000}, {0, 7}}},
      {"burst reads no bounds",
       R"({"burst": {"confidence": {"min": 50}}})",
       {7, "burst", {0, 100}, {0, 50000}, {0, 100}}},
      {"keymarks",
       R"({"keymarks": {"confidence": {"min": 3}}})",
       {10, "keymarks", {3, 100}, {0, 50000}, {0, 100}}},
      {"session", R"({"session": {}})", {9, "session", {0, 100}, {0, 50000}, {0, 100}}},
      {"quick edit", R"({"quick_edit": {}})", {5, "quick_edit", {0, 100}, {0, 50000}, {0, 100}}},
      {"user clip", R"({"user_video_clip": {}})", {3, "user_video_clip", {0, 100}, {0, 50000}, {0, 100}}},
      {"auto clip", R"({"auto_video_clip": {}})", {4, "auto_video_clip", {0, 100}, {0, 50000}, {0, 100}}},
      // Bounds that are no numbers keep their defaults; a number keeps the
      // low 32 bits of its integer value.
      {"bounds of the wrong type",
       R"({"photo": {"confidence": {"min": "20", "max": null}}})",
       {1, "photo", {0, 100}, {0, 50000}, {0, 100}}},
      {"bound object not an object",
       R"({"photo": {"confidence": [1, 2]}})",
       {1, "photo", {0, 100}, {0, 50000}, {0, 100}}},
      {"low 32 bits",
       R"({"photo": {"confidence": {"min": 4294967297, "max": -1}}})",
       {1, "photo", {1, -1}, {0, 50000}, {0, 100}}},
      {"huge number keeps the default",
       R"({"photo": {"confidence": {"min": 1e300, "max": 12.9}}})",
       {1, "photo", {0, 12}, {0, 50000}, {0, 100}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    std::vector<UploadRule> rules;
    // A marker instead of an empty string, so that a call that clears the output is told apart
    // from one that leaves it alone.
    std::string sort = "untouched";
    EXPECT_EQ(1, ParseUploadRules(Settings(row.element).c_str(), &rules, &sort));
    // ASSERT stops the test here, because rules[0] must not be read from an empty vector.
    ASSERT_EQ(1u, rules.size());
    ExpectRule(rules[0], row.want);
    EXPECT_EQ("untouched", sort);
  }
}

// Well-formed JSON without a usable element counts as zero rules, not as an error: an unknown key,
// a number, a bare string and null inside the list, an object in place of the list, or no list at
// all.
TEST(UploadRules, ElementsWithoutAKnownKindAddNothing) {
  const char* const texts[] = {
      R"({"upload_settings": {"media_type_inclusion": [{"hologram": {}}, 5, "photo", null]}})",
      R"({"upload_settings": {"media_type_inclusion": {"photo": {}}}})",
      R"({"upload_settings": {}})",
      R"({"other": 1})",
      R"([1, 2])",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    std::vector<UploadRule> rules;
    std::string sort = "untouched";
    EXPECT_EQ(0, ParseUploadRules(text, &rules, &sort));
    EXPECT_TRUE(rules.empty());
    EXPECT_EQ("untouched", sort);
  }
  // Text that can't be parsed, here cut off after the colon, and a null pointer give -1, which a
  // caller can tell from the 0 above.
  std::vector<UploadRule> rules;
  std::string sort;
  EXPECT_EQ(-1, ParseUploadRules("{\"upload_settings\": ", &rules, &sort));
  EXPECT_EQ(-1, ParseUploadRules(nullptr, &rules, &sort));
}

TEST(UploadRules, SortRulesCarryTheCloudsOrderAndTheNamesOfEveryRule) {
  // A rule already in the list (rules are appended) is named first; an
  // element of no known kind is not named; a sort rule that is no text is
  // skipped.
  std::vector<UploadRule> rules(1);
  rules[0].kind = 2;
  rules[0].name = "video";
  std::string sort;
  const char* text = R"({"upload_settings": {
      "media_type_inclusion": [{"photo": {}}, {"hologram": {}}, {"video": {}}],
      "sort_rules": ["date_by_day_newest_first", 7, "media_type"]}})";
  // The return value counts the two rules this call added, while the vector holds three with the
  // one put there before.
  EXPECT_EQ(2, ParseUploadRules(text, &rules, &sort));
  ASSERT_EQ(3u, rules.size());
  // "video" appears twice because the order has one entry per rule and duplicates are not merged.
  EXPECT_EQ(
      R"({"sort_rules":["date_by_day_newest_first","media_type"],"media_type_order":["video","photo","video"]})",
      sort);

  // Sort rules without any rule: an empty order.
  std::vector<UploadRule> none;
  // sort still holds the text of the call above, so this also checks that the output is replaced
  // and not appended to.
  EXPECT_EQ(0, ParseUploadRules(R"({"upload_settings": {"sort_rules": []}})", &none, &sort));
  EXPECT_EQ(R"({"sort_rules":[],"media_type_order":[]})", sort);
}

TEST(UploadRules, ReadMinMaxLeavesMissingKeysAlone) {
  cJSON* object = cJSON_Parse(R"({"confidence": {"max": 70}})");
  ASSERT_NE(nullptr, object);
  // Neither 3 nor 4 is a default bound, so a reset to the defaults would show.
  UploadRule::Bounds bounds = {3, 4};
  ReadMinMax(object, "duration", &bounds);
  EXPECT_EQ(3, bounds.min);
  EXPECT_EQ(4, bounds.max);
  ReadMinMax(object, "confidence", &bounds);
  // The object has only "max", so min keeps its 3 while max moves from 4 to 70.
  EXPECT_EQ(3, bounds.min);
  EXPECT_EQ(70, bounds.max);
  cJSON_Delete(object);
}

// Gives each test a fresh folder under /tmp and removes it afterwards, so files of one test can't
// serve as companions in another.
class Companions : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so this has to be a writable array, and root_ may be
    // taken from it only after the call.
    char pattern[] = "/tmp/xevcompanionXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    folder_ = root_ + "/100ZELKO/";
    ASSERT_EQ(0, mkdir(folder_.c_str(), 0700));
  }
  // rmdir removes only empty directories, hence the order: files, then the inner folder, then the
  // root.
  void TearDown() override {
    for (const std::string& f : made_) {
      unlink(f.c_str());
    }
    rmdir(folder_.c_str());
    rmdir(root_.c_str());
  }
  // The temporary stream is closed at the end of its statement, so the file is on disk before any
  // lookup.
  void Make(const std::string& name) {
    std::ofstream(folder_ + name) << "x";
    made_.push_back(folder_ + name);
  }

  std::string root_;
  std::string folder_;
  std::vector<std::string> made_;
};

TEST_F(Companions, EveryChapterNeedsItsCompanion) {
  Make("ZM010001.MP4");
  Make("ZM020001.mp4");
  const std::vector<std::string> chapters = {folder_ + "ZX010001.MP4", folder_ + "ZX020001.mp4"};
  // The companion's name has 'M' as its second letter and keeps the rest, including the case of
  // the extension. Results follow the order of the chapters.
  EXPECT_EQ((std::vector<std::string>{folder_ + "ZM010001.MP4", folder_ + "ZM020001.mp4"}),
            FindCompanionFiles(chapters));
  // 'H' in second place qualifies as well.
  Make("ZM030001.MP4");
  EXPECT_EQ((std::vector<std::string>{folder_ + "ZM030001.MP4"}),
            FindCompanionFiles({folder_ + "ZH030001.MP4"}));

  const struct {
    const char* name;
    std::vector<std::string> paths;
  } empty[] = {
      {"no paths", {}},
      {"second companion missing", {folder_ + "ZX010001.MP4", folder_ + "ZX040001.MP4"}},
      {"nine-character base", {folder_ + "ZX0100011.MP4"}},
      {"a photo", {folder_ + "ZX010001.JPG"}},
      {"no extension", {folder_ + "ZX010001"}},
      {"wrong first letter", {folder_ + "AX010001.MP4"}},
      {"wrong second letter", {folder_ + "ZQ010001.MP4"}},
      {"already a companion", {folder_ + "ZM010001.MP4"}},
  };
  // With these two files in place, the nine-character and photo rows would find a companion if
  // only existence were checked; their empty result must come from the name.
  Make("ZM0100011.MP4");
  Make("ZM010001.JPG");
  for (const auto& row : empty) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(FindCompanionFiles(row.paths).empty());
  }
}

TEST_F(Companions, APathWithoutAFolderLooksInTheCurrentOne) {
  Make("ZM050001.MP4");
  char previous[4096];
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the result is compared.
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(folder_.c_str()));
  const std::vector<std::string> found = FindCompanionFiles({"ZX050001.MP4"});
  ASSERT_EQ(0, chdir(previous));
  EXPECT_EQ((std::vector<std::string>{"ZM050001.MP4"}), found);
}

}  // namespace
