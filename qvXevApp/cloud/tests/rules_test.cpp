// The derivative rules: the criterion grammar, the rule reader, the rule
// test against items, and the plug-in's pure helpers (result mapping,
// capture dates, the part transfer's progress callback).
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "TranscodeRules.h"
#include "ZelkoSharePluginImpl.h"
#include "restclient/qvsdk_orvanta.h"
#include "share/MediaFile.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

namespace {

// The caller owns the returned item and must delete it. Only the type, the file count and the size
// are chosen by the caller; a bitrate or frame rate has to be set on the item afterwards.
ZelkoUploadItem* MakeItem(uint32_t type, uint32_t files, uint32_t width, uint32_t height) {
  MediaShareInfo info;
  // The number of names is what makes an item of several files: four names exceed a limit such as
  // "number_of_items": "<= 3". The index keeps the names distinct.
  for (uint32_t i = 0; i < files; ++i)
    info.fileNames.push_back("/DCIM/100ZELKO/ZELK000" + std::to_string(i) + ".MP4");
  info.mediaType = type;
  info.zumi = "0123456789abcdef0123456789abcdef";
  auto* item = new ZelkoUploadItem(0, "t", "d", "a", "l", "e", 2, info);
  item->setWidth(width);
  item->setHeight(height);
  return item;
}

TEST(RuleMatch, CriterionGrammar) {
  // The values in match must pass and those in miss must fail. A rejected criterion has no misses,
  // because it then places no condition.
  struct Case {
    const char* text;
    int result;
    bool set;
    std::vector<int32_t> match;
    std::vector<int32_t> miss;
  };
  // Words are split at blanks, so "< 1080" is read but "<1080" is not. In the two-sided form the
  // word between the operators is free: x and height both work. Bounds may be equal, as in 1080 to
  // 1080, but a lower bound above the upper one is rejected.
  const Case cases[] = {
      {"any", 0, true, {0, -5, 100000}, {}},
      {"< 1080", 0, true, {0, 1079}, {1080, 2160}},
      {"<= 1080", 0, true, {1080}, {1081}},
      {"= 720", 0, true, {720}, {719, 721}},
      {"> 720", 0, true, {721}, {720}},
      {">= 720", 0, true, {720, 721}, {719}},
      {"720 <= x < 1080", 0, true, {720, 1079}, {719, 1080}},
      {"1080 <= height <= 1080", 0, true, {1080}, {1079, 1081}},
      {"< abc", 0, true, {-1}, {0}},  // no digits reads as 0
      // Rejected criteria are logged and place no condition.
      {"1080", -1, false, {0, 5000}, {}},
      {"<1080", -1, false, {0, 5000}, {}},
      {"720 > x < 1080", -1, false, {0, 5000}, {}},
      {"720 <= x = 1080", -1, false, {0, 5000}, {}},
      {"1080 <= x < 720", -1, false, {0, 5000}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh object for each case keeps a condition from an earlier row from hiding a rejected
    // one.
    RuleMatch m;
    EXPECT_EQ(c.result, m.set(c.text));
    EXPECT_EQ(c.set, m.isSet());
    // The int32_t values select the integer comparison; a float argument goes through the
    // fractional one, which has its own rules.
    for (int32_t v : c.match)
      EXPECT_TRUE(m.matches(v)) << v;
    for (int32_t v : c.miss)
      EXPECT_FALSE(m.matches(v)) << v;
  }
}

// The way the number is written fixes the kind: ">= 30" holds an integer and ">= 29.97" a
// fraction. A value of the other kind fails even when it is large enough, so 60.0f does not
// satisfy ">= 30".
TEST(RuleMatch, FractionalAndIntegerKindsNeverMix) {
  RuleMatch fps;
  ASSERT_EQ(0, fps.set(">= 30"));
  EXPECT_FALSE(fps.matches(60.0f));
  RuleMatch fps2;
  ASSERT_EQ(0, fps2.set(">= 29.97"));
  EXPECT_TRUE(fps2.matches(59.94f));
  EXPECT_FALSE(fps2.matches(25.0f));
  // NaN fails the bound like a value that is too small, so an item with an undefined rate is not
  // matched by accident.
  EXPECT_FALSE(fps2.matches(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(fps2.matches(30));
  RuleMatch any;
  ASSERT_EQ(0, any.set("any"));
  // "any" compares nothing, so even NaN passes, and the same word accepts integers in the grammar
  // test.
  EXPECT_TRUE(any.matches(std::numeric_limits<float>::quiet_NaN()));
}

// The whole word has to be an operator: "==" is not taken as "=" with something after it, and an
// empty word gives None as well.
TEST(MatchOperatorWords, ExactAndCaseSensitive) {
  EXPECT_EQ(kMatchOperator_LessThan, parseMatchOperator("<"));
  EXPECT_EQ(kMatchOperator_GreaterOrEqual, parseMatchOperator(">="));
  EXPECT_EQ(kMatchOperator_None, parseMatchOperator("=="));
  EXPECT_EQ(kMatchOperator_None, parseMatchOperator(""));
}

// Numbers are written as strings here, and "source" stands in for a size or a sample rate. The
// media type list mixes two known names with an unknown name, a number and a null to show that bad
// entries are skipped singly.
const char kFullRule[] = R"({
  "rule_name": "proxy720", "labels": {"upload": "720p"},
  "match_criteria": {"media_types": ["video", "bogus", 7, null, "timelapse"], "v_res": "> 720",
                     "fps": ">= 29.97", "bitrate": "< 20000", "number_of_items": "any"},
  "task": {"task_type": "transcode", "preset": {
    "derivative_type": "proxy", "container": "mp4",
    "video": {"action": "transcode", "codec": "H.264", "bitrate": "4000", "width": "source", "height": "720",
              "frame_rate": {"numerator": "60000", "denominator": "1001"}, "sizing_policy": "shrink_to_fit",
              "codec_options": {"profile": "high"}},
    "audio": {"action": "passthru", "codec": "AAC", "sample_rate": "source", "bitrate": "128", "channels": "2"},
    "image": {"action": "remove", "width": "640", "height": "source", "sizing_policy": "resize_to_limit"}}}})";

TEST(ParseRule, ReadsEveryField) {
  cJSON* json = cJSON_Parse(kFullRule);
  ASSERT_NE(nullptr, json);
  TranscodeRule r;
  ASSERT_EQ(0, parseRule(&r, json));
  // The tree is freed before any field is checked, so the rule must hold its own copies; a pointer
  // kept into the JSON would dangle here.
  cJSON_Delete(json);
  EXPECT_EQ("proxy720", r.mRuleName);
  EXPECT_EQ("720p", r.mLabel);
  // The three bad entries are gone, and the two good ones keep their order.
  EXPECT_EQ((std::vector<RuleMediaType>{kRuleMediaType_Video, kRuleMediaType_TimeLapse}), r.mMediaTypes);
  EXPECT_TRUE(r.mVRes.isSet());
  EXPECT_TRUE(r.mFps.mIsFloat);
  EXPECT_EQ("transcode", r.mTaskType);
  EXPECT_EQ("proxy", r.mDerivativeType);
  EXPECT_EQ(1u, r.mTranscodeInto);
  EXPECT_EQ(kRuleContainer_Mp4, r.mContainer);
  EXPECT_EQ(kRuleAction_Transcode, r.mVideoAction);
  EXPECT_EQ(kRuleVideoCodec_H264, r.mVideoCodec);
  // Bitrates are written in thousands and stored in units: "4000" becomes 4000000, and the audio's
  // "128" becomes 128000.
  EXPECT_EQ(4000000, r.mVideoBitrate);
  // "source" is stored as -1, so code that uses a width, height or sample rate must test for it
  // before calculating.
  EXPECT_EQ(-1, r.mVideoWidth);
  EXPECT_EQ(720, r.mVideoHeight);
  // The rate stays a fraction, 60000/1001 or about 59.94, so no precision is lost by rounding.
  EXPECT_EQ(60000, r.mFrameRateNumerator);
  EXPECT_EQ(1001, r.mFrameRateDenominator);
  EXPECT_EQ(kRuleSizingPolicy_ShrinkToFit, r.mVideoSizingPolicy);
  // The codec options are not broken into fields; the object is kept as JSON text without blanks.
  EXPECT_EQ(R"({"profile":"high"})", r.mVideoCodecOptions);
  EXPECT_EQ(kRuleAction_Passthru, r.mAudioAction);
  EXPECT_EQ(kRuleAudioCodec_AAC, r.mAudioCodec);
  EXPECT_EQ(-1, r.mAudioSampleRate);
  EXPECT_EQ(128000, r.mAudioBitrate);
  EXPECT_EQ(2, r.mAudioChannels);
  EXPECT_EQ(kRuleAction_Remove, r.mImageAction);
  EXPECT_EQ(640, r.mImageWidth);
  EXPECT_EQ(-1, r.mImageHeight);
  EXPECT_EQ(kRuleSizingPolicy_ResizeToLimit, r.mImageSizingPolicy);
  // A copy is deep and independent.
  TranscodeRule copy = r;
  r.mLabel = "changed";
  EXPECT_EQ("720p", copy.mLabel);
}

// criteria and preset are member lists without their outer braces. extra lands after the task
// object has closed, as a further member of the rule, so it must begin with a comma.
std::string Rule(const std::string& criteria, const std::string& preset, const std::string& extra = "") {
  return R"({"rule_name": "r", "match_criteria": {)" + criteria +
         R"(}, "task": {"task_type": "t", "preset": {)" + preset + "}}" + extra + "}";
}

TEST(ParseRuleset, DropsOnlyStructurallyBrokenRules) {
  struct Case {
    std::string rule;
    bool kept;
  };
  const std::string types = R"("media_types": ["photo"])";
  const std::string proxy = R"("derivative_type": "proxy")";
  // Keys are found whatever their case, but values must match exactly: "DERIVATIVE_TYPE" is
  // accepted and "Proxy" is not. An unknown container, a numeric width or an unreadable criterion
  // leaves the rule in place, while a section of the wrong type, an unusable action or a missing
  // media type list drops it.
  const Case cases[] = {
      {Rule(types, proxy), true},
      {Rule(types, proxy, R"(, "labels": "x")"), false},
      {Rule(types, proxy, R"(, "labels": {})"), true},
      {Rule(types, R"("derivative_type": "Proxy")"), false},
      {Rule(types, R"("DERIVATIVE_TYPE": "proxy")"), true},
      {Rule(types, R"("derivative_type": 1)"), false},
      {Rule(types, proxy + R"(, "video": {"width": 1280})"), true},
      {Rule(types, proxy + R"(, "video": "x")"), false},
      {Rule(types, proxy + R"(, "video": {"action": "dance"})"), false},
      {Rule(types, proxy + R"(, "video": {"frame_rate": 30})"), false},
      {Rule(types, proxy + R"(, "audio": {"action": "extract_image"})"), false},
      {Rule(types, proxy + R"(, "image": {"action": "extract_image"})"), false},
      {Rule(types, proxy + R"(, "container": "avi")"), true},
      {Rule(R"("media_types": "photo")", proxy), false},
      {Rule(R"("v_res": "< 10")", proxy), false},
      {Rule(R"("media_types": [], "v_res": "<10")", proxy), true},
      {R"({"match_criteria": {"media_types": []}, "task": {"preset": {"derivative_type": "proxy"}}})", false},
      {R"({"rule_name": "r", "match_criteria": {"media_types": []}})", false},
      {R"({"rule_name": "r", "match_criteria": {"media_types": []}, "task": {}})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<TranscodeRule> rules(1);  // appended to, never cleared
    // The call succeeds even if its only rule is dropped, so a caller learns of the loss from the
    // size alone: two with the element put in beforehand, one without.
    ASSERT_EQ(0, parseRuleset(R"({"rules": [)" + c.rule + "]}", &rules));
    EXPECT_EQ(c.kept ? 2u : 1u, rules.size());
  }
  std::vector<TranscodeRule> rules;
  // The call as a whole fails only for text that is not JSON or whose root has no "rules" array.
  // Entries that are not objects are passed over and the result is still 0.
  EXPECT_EQ(-1, parseRuleset("not json", &rules));
  EXPECT_EQ(-1, parseRuleset("[]", &rules));
  EXPECT_EQ(-1, parseRuleset("{}", &rules));
  EXPECT_EQ(-1, parseRuleset(R"({"rules": {}})", &rules));
  EXPECT_EQ(0, parseRuleset(R"({"rules": [1, "x"]})", &rules));
  EXPECT_TRUE(rules.empty());
}

TEST(RuleTest, EntryAppliesByMediaTypeAndCriteria) {
  std::vector<TranscodeRule> rules;
  ASSERT_EQ(0, parseRuleset(
                   R"({"rules": [)" +
                       Rule(R"("media_types": ["video"], "v_res": "720 <= x < 1080", "aspect_ratio": "> 1.5",
                                        "bitrate": "< 20000", "fps": ">= 29.97", "number_of_items": "<= 3")",
                            R"("derivative_type": "proxy")") +
                       "]}",
                   &rules));
  ASSERT_EQ(1u, rules.size());
  // This reference points into the vector, so nothing may be added to rules while it is in use.
  const TranscodeRule& rule = rules[0];
  struct Case {
    uint32_t type, files, width, height, bitrate, num, den;
    bool applies;
  };
  // The first row meets each criterion: 1280/720 is about 1.78, 30000/1001 about 29.97, and
  // 19999999 b/s is just under 20000 kb/s. Most later rows break one of them, such as 960/720,
  // about 1.33, against "> 1.5". A looped video counts as video for the rule.
  const Case cases[] = {
      {kMediaType_Video, 1, 1280, 720, 19999999, 30000, 1001, true},
      {kMediaType_LoopedVideo, 3, 1280, 720, 1000, 60, 1, true},
      {kMediaType_Video, 1, 1280, 720, 20000000, 30000, 1001, false},  // bitrate in kb/s
      {kMediaType_Video, 1, 1920, 1080, 1000, 30000, 1001, false},     // v_res range
      {kMediaType_Video, 1, 960, 720, 1000, 30000, 1001, false},       // 4:3
      {kMediaType_Video, 1, 1280, 720, 1000, 25, 1, false},            // fps
      {kMediaType_Video, 4, 1280, 720, 1000, 30, 1, false},            // items
      {kMediaType_Photo, 1, 1280, 720, 0, 0, 1, false},                // not covered
      {kMediaType_SessionFile, 1, 1280, 720, 0, 30, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.height << " " << c.bitrate);
    ZelkoUploadItem* item = MakeItem(c.type, c.files, c.width, c.height);
    item->setBitrate(c.bitrate);
    item->setFrameRate(c.num, c.den);
    // The rule's media type is passed as video for each row, so for the photo and the session file
    // it is the item's own type that makes the entry not apply.
    EXPECT_EQ(c.applies, ruleEntryApplies(rule, kRuleMediaType_Video, item));
    delete item;
  }
}

TEST(CloudHelpers, RestResultsMapToUploadErrors) {
  // Several codes share an error, such as -35 and -34. The rows -36, -38 and 5 lie beside or
  // outside the mapped codes and show that unlisted values fall back to Unknown.
  const std::pair<int, UploadError> table[] = {
      {0, kUploadError_None},
      {-37, kUploadError_Network},
      {-35, kUploadError_InternalServerError},
      {-34, kUploadError_InternalServerError},
      {-21, kUploadError_Timeout},
      {-19, kUploadError_Network},
      {-18, kUploadError_Unknown},
      {-17, kUploadError_Authentication},
      {-3, kUploadError_InvalidServerParam},
      {-2, kUploadError_OutOfMem},
      {-1, kUploadError_Unknown},
      {-36, kUploadError_Unknown},
      {-38, kUploadError_Unknown},
      {5, kUploadError_Unknown},
  };
  for (const auto& row : table)
    EXPECT_EQ(row.second, toUploadError(row.first)) << row.first;
}

TEST(CloudHelpers, CaptureDatesAreNormalised) {
  // Each field is limited by itself: in the first row day 30 becomes 28, hour 25 becomes 23 and
  // minute 61 becomes 59, while the seconds stay 07. Day 0 becomes 1 under month 13, yet a date of
  // zeros and an empty string pass through.
  const std::pair<const char*, const char*> table[] = {
      {"2017:02:30 25:61:07", "2017-02-28T23:59:07"},
      {"2017:04:31 10:00:00", "2017-04-30T10:00:00"},
      {"2016:02:29 10:00:00", "2016-02-29T10:00:00"},
      // February 29 of a year that has none.
      {"2017:02:29 10:00:00", "2017-02-28T10:00:00"},
      {"1900:02:29 10:00:00", "1900-02-28T10:00:00"},
      {"2000:02:29 10:00:00", "2000-02-29T10:00:00"},
      {"2017:13:00 10:00:00", "2017-12-01T10:00:00"},
      {"0000:00:00 00:00:00", "0000-00-00T00:00:00"},
      {"", ""},
  };
  for (const auto& row : table)
    EXPECT_EQ(row.second, normaliseCaptureDate(row.first)) << row.first;
  // The explicit length of 21 keeps the two trailing NULs, which a plain literal would lose. They
  // must not appear in the result.
  EXPECT_EQ("2018-01-02T03:04:05", normaliseCaptureDate(std::string("2018:01:02 03:04:05\0\0", 21)));
  // Movie times count seconds from 1904, and 2082844800 of them lead to 1970. An earlier time such
  // as 5 is raised to the start of 1970 instead of wrapping below zero.
  EXPECT_EQ("1970-01-01T00:00:00", movieTimeToCaptureDate(5));
  EXPECT_EQ("1970-01-01T00:00:00", movieTimeToCaptureDate(2082844800u));
  EXPECT_EQ("2017-01-01T00:00:00", movieTimeToCaptureDate(2082844800u + 1483228800u));
  // The last 1904 seconds lie past 2038, where a 32-bit time_t ends.
  EXPECT_EQ("2039-06-01T00:00:00", movieTimeToCaptureDate(4273344000u));
  // The largest 32-bit movie time leaves 2212122495 seconds after 1970, more than a signed 32-bit
  // value holds.
  EXPECT_EQ("2040-02-06T06:28:15", movieTimeToCaptureDate(0xFFFFFFFFu));
}

TEST(CloudHelpers, SupportedMediaTypes) {
  for (uint32_t t = 0; t <= 10; ++t)
    EXPECT_EQ(t != kMediaType_SessionFile, isSupportedMediaType(t)) << t;
  EXPECT_FALSE(isSupportedMediaType(11));
}

TEST(CloudHelpers, RemovingAPartialVideoSaysItIsNotImplemented) {
  std::vector<std::string> logged;
  // The log takes a plain function, so the lambda can capture nothing; a static pointer gives it a
  // way to this test's vector.
  static std::vector<std::string>* sink = nullptr;
  sink = &logged;
  zcore::Logger::init(63, 0xff, 0xffffffffu, 8, "");
  auto collect = [](const char* line) {
    sink->push_back(line);
    return 0;
  };
  zcore_log_add_callback(zcore::Logger::getDebugLog()->getHandle(), collect);
  testing::internal::CaptureStdout();
  const int result = removePartiallyUploadedVideo();
  const std::string printed = testing::internal::GetCapturedStdout();
  // The callback goes before the assertions, since one of them may leave the test early and a
  // later log line would then write to a destroyed vector.
  zcore_log_remove_callback(zcore::Logger::getDebugLog()->getHandle(), collect);
  EXPECT_EQ(0, result);
  EXPECT_EQ("removePartiallyUploadedVideo not implemented yet\n", printed);
  // This has to stop the test on failure, because the next check reads the first element.
  ASSERT_EQ(1u, logged.size());
  EXPECT_NE(std::string::npos, logged[0].find("  [ERROR]: removePartiallyUploadedVideo: not implemented yet"))
      << logged[0];
}

TEST(CloudHelpers, FlagsOfCancelAndPause) {
  ZelkoSharePluginImpl plugin;
  EXPECT_TRUE(plugin.cancelUpload());
  EXPECT_TRUE(plugin.isAbortRequested());
  EXPECT_FALSE(plugin.isStopRequested());
  plugin.pauseUploads();
  // The cancel had already raised the abort flag, so this shows only that a pause leaves it up.
  // Clearing afterwards lowers both flags.
  EXPECT_TRUE(plugin.isAbortRequested());
  EXPECT_TRUE(plugin.isStopRequested());
  plugin.clearStopRequests();
  EXPECT_FALSE(plugin.isAbortRequested());
  EXPECT_FALSE(plugin.isStopRequested());
}

// Keeps the bytes of every progress report of a file.
class ProgressLog : public GlobalCallerCallType_double_double_string {
 public:
  explicit ProgressLog(std::vector<double>* seen) : seen_(seen) {}
  void Call() override { seen_->push_back(first); }
  // A clone shares the vector but not the current value, so reports arrive in one list whichever
  // copy is called. The vector must outlive all copies.
  GlobalCallerCallType* clone() const override { return new ProgressLog(seen_); }

 private:
  std::vector<double>* seen_;
};

// A part's progress is the file's bytes confirmed before it plus the bytes
// sent of it. The callback answers 0 whatever the abort flag says: a cancel
// or a stop waits for the part in flight.
TEST(CloudHelpers, TheProgressCallbackReportsAndNeverAborts) {
  MediaFile file(kDerivativeType_Video, 1920, 1080, 0, MediaFile::MediumFormat_Source);
  // One full part counts as confirmed, which is the base that the callback adds to: 1000 bytes
  // sent of the next part are reported as kZelkoPartSize + 1000.
  file.setBytesUploaded(kZelkoPartSize);
  std::vector<double> seen;
  ProgressLog log(&seen);
  UploadCallbacks callbacks;
  callbacks.progress = &log;
  file.setCallbacks(callbacks);
  std::atomic<bool> abort{false};
  // The context holds pointers to the file and the flag, so raising the flag later is visible to
  // the callback without building a new context.
  ZelkoTransferContext context = {&file, &abort, static_cast<int32_t>(kZelkoPartSize), 0};
  EXPECT_EQ(0, uploadProgressCallback(&context, 0.0, 0.0, kZelkoPartSize, 1000.0));
  EXPECT_EQ(0, uploadProgressCallback(&context, 0.0, 0.0, kZelkoPartSize, kZelkoPartSize));
  abort = true;
  EXPECT_EQ(0, uploadProgressCallback(&context, 0.0, 0.0, kZelkoPartSize, kZelkoPartSize));
  // The last two reports are equal and both are kept: a repeated value is not filtered, and the
  // raised abort flag does not silence the report.
  EXPECT_EQ((std::vector<double>{kZelkoPartSize + 1000.0, 2.0 * kZelkoPartSize, 2.0 * kZelkoPartSize}), seen);
  EXPECT_EQ(0, uploadProgressCallback(nullptr, 0.0, 0.0, 0.0, 0.0));
}

}  // namespace

namespace {

// The buffers start as empty strings, so a token that was not set shows as nothing between two
// bars, as in "at-1|rt-1||cam-7".
std::string Tokens(qvsdk_orvanta_settings* s) {
  char access[64] = "";
  char refresh[64] = "";
  qvsdk_orvanta_settings_get_oauth2_tokens(s, access, sizeof access, refresh, sizeof refresh, nullptr);
  char device[64] = "";
  char id[64] = "";
  qvsdk_orvanta_settings_get_device_token(s, device, sizeof device, id, sizeof id);
  return std::string(access) + "|" + refresh + "|" + device + "|" + id;
}

TEST(PluginCredentials, KeptUntilTheClientInfoMakesTheSettings) {
  ZelkoSharePluginImpl plugin;
  plugin.setCredentials("at-1", "rt-1", false);
  EXPECT_EQ(nullptr, plugin.getSettings());
  plugin.setClientInfo({"https://cloud.test", "id", "secret", "cam-7", "qvcam"});
  ASSERT_NE(nullptr, plugin.getSettings());
  EXPECT_EQ("at-1|rt-1||cam-7", Tokens(plugin.getSettings()));
  EXPECT_EQ("qvcam:cam-7", plugin.getTranscodeSource());
  // With true, the second string is stored as the device token and the earlier refresh token
  // stays; with false it is the refresh token.
  plugin.setCredentials("at-2", "dt-2", true);
  EXPECT_EQ("at-2|rt-1|dt-2|cam-7", Tokens(plugin.getSettings()));

  // A borrowed handle replaces the own one and survives the plug-in.
  qvsdk_orvanta_settings* borrowed = nullptr;
  ASSERT_EQ(0, qvsdk_orvanta_settings_create(&borrowed, "https://cloud.test", "id", "secret", "ua"));
  {
    ZelkoSharePluginImpl other;
    other.setClientInfo({"https://cloud.test", "id", "secret", "cam-7", "qvcam"});
    other.setClientOpaqueSettings(borrowed);
    other.setCredentials("at-3", "rt-3", false);
    // Once a handle is borrowed, new client info updates it in place: the device id becomes cam-8,
    // the tokens stay, and no settings of the plug-in's own take its place.
    other.setClientInfo({"https://cloud.test", "id", "secret", "cam-8", "qvcam"});
    EXPECT_EQ(borrowed, other.getSettings());
  }
  // The plug-in is already destroyed here, so this read works only because it did not free the
  // borrowed handle. Destroying it is left to whoever created it.
  EXPECT_EQ("at-3|rt-3||cam-8", Tokens(borrowed));
  qvsdk_orvanta_settings_destroy(borrowed);
}

}  // namespace
