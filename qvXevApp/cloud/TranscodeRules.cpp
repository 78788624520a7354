/*
 * Turns the cloud's JSON ruleset into TranscodeRule objects and tests upload items against them.
 * parseRuleset walks the "rules" array and hands each element to parseRule, which fills a rule in
 * place through the video, audio and image helpers; a rule is kept only if that returns 0.
 * Criteria such as "720 <= x <= 1080" are parsed once by RuleMatch::set and evaluated later by
 * RuleMatch::matches, when ruleEntryApplies compares a rule with an item. A structural error drops
 * the rule, whereas many unknown words are only logged and leave their field as it was.
 */
#include "TranscodeRules.h"

#include <cjson/cJSON.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "qvLog.h"
#include "restclient/qvsdk_json.h"
#include "share/UploadItem.h"
#include "zcore/Logger.h"

// Variadic front for the logger's va_list call. The list has to be closed with va_end in this same
// function.
void cloudLog(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  zcore::Logger::vdebug(3, level, format, args);
  va_end(args);
}

// The word must match exactly. None doubles as the answer "not an operator", by which
// RuleMatch::set tells "<= 30" from a range that begins with a number.
MatchOperator parseMatchOperator(const std::string& word) {
  if (word == "<")
    return kMatchOperator_LessThan;
  if (word == "<=")
    return kMatchOperator_LessOrEqual;
  if (word == "=")
    return kMatchOperator_Equal;
  if (word == ">")
    return kMatchOperator_GreaterThan;
  if (word == ">=")
    return kMatchOperator_GreaterOrEqual;
  return kMatchOperator_None;
}

namespace {

// a stands to the left of the operator, so the order of the arguments matters. Without a valid
// operator nothing matches.
template <typename T>
bool compare(MatchOperator op, T a, T b) {
  switch (op) {
    case kMatchOperator_LessThan:
      return a < b;
    case kMatchOperator_LessOrEqual:
      return a <= b;
    case kMatchOperator_Equal:
      return a == b;
    case kMatchOperator_GreaterThan:
      return a > b;
    case kMatchOperator_GreaterOrEqual:
      return a >= b;
    default:
      return false;
  }
}

// A range is written from low to high, so only these two operators can stand on either side of its
// middle word.
bool isRangeOperator(MatchOperator op) {
  return op == kMatchOperator_LessThan || op == kMatchOperator_LessOrEqual;
}

// Reads leading digits and ignores what follows: "12.9" gives 12, and text that does not start
// with a number gives 0.
int32_t toInt(const std::string& text) {
  return static_cast<int32_t>(strtol(text.c_str(), nullptr, 10));
}

}  // namespace

// Accepts "any", a one-sided form such as ">= 1080", or a range such as "720 <= x < 1080". Words
// are split at white space, so operators need blanks around them. Returns -1 for a malformed
// range, without setting mIsSet.
int RuleMatch::set(const std::string& text) {
  if (text == "any") {
    mIsAny = true;
    mIsSet = true;
    return 0;
  }
  std::istringstream in(text);
  std::string t1, t2, t3, t4, t5;
  in >> t1 >> t2;
  // One dot anywhere makes the whole criterion a float one: "1 <= x < 2.5" stores 1.0 and 2.5.
  // This has to be known before store is called.
  mIsFloat = text.find('.') != std::string::npos;
  auto store = [this](const std::string& value, int32_t* i, float* f) {
    if (mIsFloat) {
      *f = static_cast<float>(strtod(value.c_str(), nullptr));
    } else {
      *i = toInt(value);
    }
  };
  const MatchOperator first = parseMatchOperator(t1);
  // An operator in first place means the one-sided form, with its limit in the second word.
  if (first != kMatchOperator_None) {
    mOp = first;
    store(t2, &mIntValue, &mFloatValue);
    mIsSet = true;
    return 0;
  }
  mIsRange = true;
  mOp = parseMatchOperator(t2);
  if (!isRangeOperator(mOp)) {
    cloudLog(1, "  [ERROR]: %s: invalid rule match %s\n", "set", qvLogEscape(text).c_str());
    mOp = kMatchOperator_None;
    return -1;
  }
  in >> t3 >> t4 >> t5;
  // The first and fifth words are the limits and the second and fourth the operators. The third is
  // a placeholder whose text is not checked.
  store(t1, &mIntValue, &mFloatValue);
  store(t5, &mIntValue2, &mFloatValue2);
  mOp2 = parseMatchOperator(t4);
  if (!isRangeOperator(mOp2)) {
    cloudLog(1, "  [ERROR]: %s: invalid rule match %s\n", "set", qvLogEscape(text).c_str());
    mOp2 = kMatchOperator_None;
    return -1;
  }
  // Equal limits pass, so "30 <= x <= 30" is a valid way to ask for exactly 30.
  if (mIsFloat ? mFloatValue2 < mFloatValue : mIntValue2 < mIntValue) {
    cloudLog(1, "  [ERROR]: %s: invalid rule match %s\n", "set", qvLogEscape(text).c_str());
    mOp = kMatchOperator_None;
    mOp2 = kMatchOperator_None;
    return -1;
  }
  // Set only after both operators and the order of the limits have been checked.
  mIsSet = true;
  return 0;
}

// A criterion that was not set puts no restriction on the item, and "any" does the same. This
// comes before the type check, so both overloads agree on it.
bool RuleMatch::matches(int32_t value) const {
  if (!mIsSet || mIsAny)
    return true;
  if (mIsFloat)
    return false;
  if (!mIsRange)
    return compare(mOp, value, mIntValue);
  // The lower limit stands to the left of the value and the value to the left of the upper one, as
  // in the text: "720 <= x < 1080" takes 720 and refuses 1080.
  return compare(mOp, mIntValue, value) && compare(mOp2, value, mIntValue2);
}

// Mirror of the integer overload: a criterion whose text has no dot is held as an integer and does
// not match here, so ">= 1.5" can match 1.78 but ">= 1" can't.
bool RuleMatch::matches(float value) const {
  if (!mIsSet || mIsAny)
    return true;
  if (!mIsFloat)
    return false;
  if (!mIsRange)
    return compare(mOp, value, mFloatValue);
  return compare(mOp, mFloatValue, value) && compare(mOp2, value, mFloatValue2);
}

namespace {

// Shared by the helpers below, so their messages carry the name of the entry point and not their
// own.
const char kParseRule[] = "parseRule";

// A leaf member as text; numbers, booleans, null, arrays and objects count
// as missing.
const char* leaf(const cJSON* object, const char* name) {
  const char* out = nullptr;
  if (json_get_string(object, name, &out, 0) != 0) {
    return nullptr;
  }
  return out;
}

// A number from the cloud times its unit (kbit/s -> bit/s), in 64 bits and
// held to the 32-bit range the rule keeps: a huge value stays huge instead of
// wrapping to a small or negative one.
int32_t sourceOrInt(const char* text, int32_t sourceValue, int32_t scale) {
  // The word "source" selects the value the caller passes for "same as the source"; it is returned
  // unscaled.
  if (std::string(text) == "source")
    return sourceValue;
  // Widened before the multiplication: "3000000" with scale 1000 is 3,000,000,000, which overflows
  // 32 bits and is then held at INT32_MAX.
  const int64_t value = static_cast<int64_t>(toInt(text)) * scale;
  if (value > INT32_MAX)
    return INT32_MAX;
  if (value < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads an optional sub-object: 1 present and an object, 0 absent, -1 not an
// object (logged).
int subObject(const cJSON* parent, const char* name, const char* notObjectMessage, const cJSON** out) {
  *out = cJSON_GetObjectItem(parent, name);
  if (!*out)
    return 0;
  if (!cJSON_IsObject(*out)) {
    // The message is used as a format string, so the caller's text must contain exactly one %s.
    cloudLog(1, notObjectMessage, kParseRule);
    return -1;
  }
  return 1;
}

// Keeps a nested value as JSON text without interpreting it. A missing member gives an empty
// string.
std::string compactJson(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!item)
    return "";
  char* text = cJSON_PrintUnformatted(item);
  std::string out = text ? text : "";
  // The printed text is allocated by cJSON and has been copied above, so it is released here with
  // cJSON's own function.
  cJSON_free(text);
  return out;
}

// allowExtract is true for video only, so "extract_image" is an invalid action for audio and
// images. On an unknown word *out is left untouched.
bool parseAction(const char* word, bool allowExtract, RuleAction* out) {
  const std::string w = word;
  if (w == "transcode")
    *out = kRuleAction_Transcode;
  else if (w == "passthru")
    *out = kRuleAction_Passthru;
  else if (w == "remove")
    *out = kRuleAction_Remove;
  else if (allowExtract && w == "extract_image")
    *out = kRuleAction_ExtractImage;
  else
    return false;
  return true;
}

bool parseSizing(const char* word, RuleSizingPolicy* out) {
  const std::string w = word;
  if (w == "shrink_to_fit")
    *out = kRuleSizingPolicy_ShrinkToFit;
  else if (w == "resize_to_limit")
    *out = kRuleSizingPolicy_ResizeToLimit;
  else
    return false;
  return true;
}

// Only an invalid action or a frame rate that is not an object rejects the rule. A missing action
// brings a warning, and an unknown codec or sizing policy is logged while the field keeps its
// value.
int parseVideo(TranscodeRule* rule, const cJSON* video) {
  if (const char* action = leaf(video, "action")) {
    if (!parseAction(action, true, &rule->mVideoAction)) {
      cloudLog(1, "  [ERROR]: %s: video action invalid '%s'\n", kParseRule, qvLogEscape(action).c_str());
      return -1;
    }
  } else {
    cloudLog(2, "[WARNING]: %s: action missing\n", kParseRule);
  }
  if (const char* codec = leaf(video, "codec")) {
    if (std::string(codec) == "H.264") {
      rule->mVideoCodec = kRuleVideoCodec_H264;
    } else {
      cloudLog(1, "  [ERROR]: %s: video codec invalid '%s'\n", kParseRule, qvLogEscape(codec).c_str());
    }
  }
  // -1 marks "take it from the source" for bitrate, width and height. The bitrate arrives in
  // kbit/s, so "8000" is stored as 8000000.
  if (const char* v = leaf(video, "bitrate"))
    rule->mVideoBitrate = sourceOrInt(v, -1, 1000);
  if (const char* v = leaf(video, "width"))
    rule->mVideoWidth = sourceOrInt(v, -1, 1);
  if (const char* v = leaf(video, "height"))
    rule->mVideoHeight = sourceOrInt(v, -1, 1);
  const cJSON* rate = nullptr;
  const int hasRate = subObject(video, "frame_rate", "  [ERROR]: %s: framerate not an object\n", &rate);
  if (hasRate < 0)
    return -1;
  if (hasRate == 0) {
    cloudLog(8, "   [INFO]: %s: No framerate obj\n", kParseRule);
  } else {
    // A frame rate is a fraction, which lets "30000" over "1001" stand for 29.97. "source" in both
    // places gives 0 over 1.
    if (const char* v = leaf(rate, "numerator")) {
      rule->mFrameRateNumerator = sourceOrInt(v, 0, 1);
    } else {
      cloudLog(1, "  [ERROR]: %s: framerate numerator missing\n", kParseRule);
    }
    if (const char* v = leaf(rate, "denominator")) {
      rule->mFrameRateDenominator = sourceOrInt(v, 1, 1);
    } else {
      cloudLog(1, "  [ERROR]: %s: framerate denominator missing\n", kParseRule);
      // With no denominator the numerator is taken as whole frames per second, and a later
      // division can't hit zero from a missing value.
      rule->mFrameRateDenominator = 1;
    }
  }
  if (const char* v = leaf(video, "sizing_policy")) {
    if (!parseSizing(v, &rule->mVideoSizingPolicy)) {
      cloudLog(1, "  [ERROR]: %s: video sizing_policy invalid '%s'\n", kParseRule, qvLogEscape(v).c_str());
    }
  }
  rule->mVideoCodecOptions = compactJson(video, "codec_options");
  return 0;
}

// Follows parseVideo: an invalid action rejects the rule, an unknown codec is logged and leaves
// the field alone.
int parseAudio(TranscodeRule* rule, const cJSON* audio) {
  if (const char* action = leaf(audio, "action")) {
    if (!parseAction(action, false, &rule->mAudioAction)) {
      cloudLog(1, "  [ERROR]: %s: audio action invalid '%s'\n", kParseRule, qvLogEscape(action).c_str());
      return -1;
    }
  } else {
    cloudLog(2, "[WARNING]: %s: action missing\n", kParseRule);
  }
  if (const char* codec = leaf(audio, "codec")) {
    const std::string c = codec;
    if (c == "AAC") {
      rule->mAudioCodec = kRuleAudioCodec_AAC;
    } else if (c == "MP3") {
      rule->mAudioCodec = kRuleAudioCodec_MP3;
    } else {
      cloudLog(1, "  [ERROR]: %s: audio codec invalid '%s'\n", kParseRule, qvLogEscape(codec).c_str());
    }
  }
  // The sample rate is taken as it stands, while the bitrate is scaled from kbit/s like that of
  // video.
  if (const char* v = leaf(audio, "sample_rate"))
    rule->mAudioSampleRate = sourceOrInt(v, -1, 1);
  if (const char* v = leaf(audio, "bitrate"))
    rule->mAudioBitrate = sourceOrInt(v, -1, 1000);
  if (const char* v = leaf(audio, "channels"))
    rule->mAudioChannels = sourceOrInt(v, -1, 1);
  rule->mAudioCodecOptions = compactJson(audio, "codec_options");
  return 0;
}

// Like the other two but without codec or bitrate. Here too, only an invalid action gives -1.
int parseImage(TranscodeRule* rule, const cJSON* image) {
  if (const char* action = leaf(image, "action")) {
    if (!parseAction(action, false, &rule->mImageAction)) {
      cloudLog(1, "  [ERROR]: %s: Image action invalid '%s'\n", kParseRule, qvLogEscape(action).c_str());
      return -1;
    }
  } else {
    cloudLog(2, "[WARNING]: %s: Image action missing\n", kParseRule);
  }
  if (const char* v = leaf(image, "width"))
    rule->mImageWidth = sourceOrInt(v, -1, 1);
  if (const char* v = leaf(image, "height"))
    rule->mImageHeight = sourceOrInt(v, -1, 1);
  if (const char* v = leaf(image, "sizing_policy")) {
    if (!parseSizing(v, &rule->mImageSizingPolicy)) {
      cloudLog(1, "  [ERROR]: %s: Image sizing_policy invalid '%s'\n", kParseRule, qvLogEscape(v).c_str());
    }
  }
  rule->mImageCodecOptions = compactJson(image, "codec_options");
  return 0;
}

// The list has to be present and an array, but its elements are judged one by one: null is skipped
// silently, other unusable ones are logged and skipped. A list without a usable word still returns
// 0 and adds no type.
int parseMediaTypes(TranscodeRule* rule, const cJSON* criteria) {
  const cJSON* types = cJSON_GetObjectItem(criteria, "media_types");
  if (!types) {
    cloudLog(1, "  [ERROR]: %s: No media_types\n", kParseRule);
    return -1;
  }
  if (!cJSON_IsArray(types)) {
    cloudLog(1, "  [ERROR]: %s: media_types array not an array\n", kParseRule);
    return -1;
  }
  int index = 0;
  // The index advances in the loop header, so it keeps step with the array even when an element is
  // skipped, and the log shows the true position.
  for (const cJSON* item = types->child; item; item = item->next, ++index) {
    if (cJSON_IsNull(item))
      continue;
    if (!cJSON_IsString(item)) {
      cloudLog(1, "  [ERROR]: %s: media_types item not a string %d\n", kParseRule, index);
      continue;
    }
    const std::string word = item->valuestring;
    if (word == "video")
      rule->mMediaTypes.push_back(kRuleMediaType_Video);
    else if (word == "photo")
      rule->mMediaTypes.push_back(kRuleMediaType_Photo);
    else if (word == "burst")
      rule->mMediaTypes.push_back(kRuleMediaType_Burst);
    else if (word == "timelapse")
      rule->mMediaTypes.push_back(kRuleMediaType_TimeLapse);
    else
      cloudLog(1, "  [ERROR]: %s: media_types item not a valid string %d\n", kParseRule, index);
  }
  return 0;
}

}  // namespace

// Fills the rule step by step, so after -1 it may be half filled and has to be thrown away, as
// parseRuleset does.
int parseRule(TranscodeRule* rule, const cJSON* object) {
  if (!rule || !object) {
    cloudLog(1, "  [ERROR]: %s: Invalid param\n", kParseRule);
    return -1;
  }
  const char* name = leaf(object, "rule_name");
  if (!name) {
    cloudLog(1, "  [ERROR]: %s: can't parse rule_name\n", kParseRule);
    return -1;
  }
  rule->mRuleName = name;
  const cJSON* criteria = cJSON_GetObjectItem(object, "match_criteria");
  if (!criteria) {
    cloudLog(1, "  [ERROR]: %s: No match_criteria object\n", kParseRule);
    return -1;
  }
  if (!cJSON_IsObject(criteria)) {
    cloudLog(1, "  [ERROR]: %s: match_criteria not an object\n", kParseRule);
    return -1;
  }
  if (parseMediaTypes(rule, criteria) != 0)
    return -1;
  // Pairs each JSON key with the matcher it fills. The values must be JSON strings, since leaf
  // treats numbers as missing. An absent key leaves its matcher unset, which accepts everything.
  const std::pair<const char*, RuleMatch*> matches[] = {{"v_res", &rule->mVRes},
                                                        {"aspect_ratio", &rule->mAspectRatio},
                                                        {"bitrate", &rule->mBitrate},
                                                        {"fps", &rule->mFps},
                                                        {"number_of_items", &rule->mNumberOfItems}};
  for (const auto& m : matches) {
    if (const char* text = leaf(criteria, m.first)) {
      m.second->set(text);
    }
  }
  const cJSON* task = cJSON_GetObjectItem(object, "task");
  if (!task) {
    cloudLog(1, "  [ERROR]: %s: No task obj\n", kParseRule);
    return -1;
  }
  if (!cJSON_IsObject(task)) {
    cloudLog(1, "  [ERROR]: %s: task not an object\n", kParseRule);
    return -1;
  }
  // A missing task_type is logged and the rule goes on, unlike a missing task, preset or
  // derivative_type, each of which rejects it.
  if (const char* type = leaf(task, "task_type")) {
    rule->mTaskType = type;
  } else {
    cloudLog(1, "  [ERROR]: %s: task_type missing\n", kParseRule);
  }
  const cJSON* preset = cJSON_GetObjectItem(task, "preset");
  if (!preset) {
    cloudLog(1, "  [ERROR]: %s: No preset obj\n", kParseRule);
    return -1;
  }
  if (!cJSON_IsObject(preset)) {
    cloudLog(1, "  [ERROR]: %s: preset not an object\n", kParseRule);
    return -1;
  }
  const char* derivative = leaf(preset, "derivative_type");
  if (!derivative) {
    cloudLog(1, "  [ERROR]: %s: derivative_type missing\n", kParseRule);
    return -1;
  }
  if (std::string(derivative) != "proxy" && std::string(derivative) != "source") {
    cloudLog(1, "  [ERROR]: %s: derivative_type invalid '%s'\n", kParseRule, qvLogEscape(derivative).c_str());
    return -1;
  }
  rule->mDerivativeType = derivative;
  // A container is optional. Only the two known words change mTranscodeInto: 1 for "mp4", 0 for
  // "jpg".
  if (const char* container = leaf(preset, "container")) {
    const std::string c = container;
    if (c == "mp4") {
      rule->mContainer = kRuleContainer_Mp4;
      rule->mTranscodeInto = 1;
    } else if (c == "jpg") {
      rule->mContainer = kRuleContainer_Jpg;
      rule->mTranscodeInto = 0;
    } else {
      rule->mContainer = kRuleContainer_Unknown;
      cloudLog(1, "  [ERROR]: %s: container invalid '%s'\n", kParseRule, qvLogEscape(container).c_str());
    }
  }
  const cJSON* sub = nullptr;
  int has = subObject(preset, "video", "  [ERROR]: %s: video not an object\n", &sub);
  // The helper runs only when subObject returned 1, so it never receives a null pointer. An absent
  // section is no error and leaves the rule's fields for it as they were.
  if (has < 0 || (has > 0 && parseVideo(rule, sub) != 0))
    return -1;
  has = subObject(preset, "audio", "  [ERROR]: %s: audio not an object\n", &sub);
  if (has < 0 || (has > 0 && parseAudio(rule, sub) != 0))
    return -1;
  has = subObject(preset, "image", "  [ERROR]: %s: image not an object\n", &sub);
  if (has < 0 || (has > 0 && parseImage(rule, sub) != 0))
    return -1;
  const cJSON* labels = nullptr;
  // Labels are read from the rule object itself, not from the task or preset. They are optional,
  // and an object without "upload" is logged but does not reject the rule.
  has = subObject(object, "labels", "  [ERROR]: %s: labels not an object\n", &labels);
  if (has < 0)
    return -1;
  if (has > 0) {
    if (const char* label = leaf(labels, "upload")) {
      rule->mLabel = label;
    } else {
      cloudLog(1, "  [ERROR]: %s: label missing\n", kParseRule);
    }
  }
  return 0;
}

// Appends to the list and leaves rules already in it alone. -1 means the document as a whole was
// unusable; rules that fail to parse are dropped while the result stays 0.
int parseRuleset(const std::string& text, std::vector<TranscodeRule>* rules) {
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) {
    cloudLog(1, "  [ERROR]: %s: cJSON_Parse returned NULL\n", "parseRuleset");
    return -1;
  }
  int rc = 0;
  const cJSON* array = nullptr;
  if (!cJSON_IsObject(root)) {
    cloudLog(1, "  [ERROR]: %s: root->type not cJSON_Object!\n", "parseRuleset");
    rc = -1;
  } else if (!(array = cJSON_GetObjectItem(root, "rules"))) {
    cloudLog(1, "  [ERROR]: %s: No rules array\n", "parseRuleset");
    rc = -1;
  } else if (!cJSON_IsArray(array)) {
    cloudLog(1, "  [ERROR]: %s: Rules array not an array\n", "parseRuleset");
    rc = -1;
  } else {
    for (const cJSON* item = array->child; item; item = item->next) {
      // A fresh rule for each element, so fields from one that failed halfway can't carry over
      // into the next.
      TranscodeRule rule;
      if (parseRule(&rule, item) == 0) {
        rules->push_back(rule);
      }
    }
  }
  // Every path after a successful parse ends here, which is why the error branches set rc instead
  // of returning: the tree is freed exactly once.
  cJSON_Delete(root);
  return rc;
}

// Tests one media type entry of a rule against one item. The caller picks the entry; the rule's
// own list of types is not consulted here. All criteria that concern the entry must hold.
bool ruleEntryApplies(const TranscodeRule& rule, RuleMediaType entry, UploadItem* uploadItem) {
  // A null pointer or an item of another class gives null here and so matches no rule.
  auto* item = dynamic_cast<SimpleUploadItem*>(uploadItem);
  if (!item)
    return false;
  const uint32_t type = item->getMediaType();
  // Stays false for an entry value outside the switch, which then applies to nothing.
  bool covered = false;
  switch (entry) {
    // Time lapse and looped recordings of a video type belong to this entry; kMediaType_TimeLapse
    // has its own entry below.
    case kRuleMediaType_Video:
      covered =
          type == kMediaType_Video || type == kMediaType_TimeLapseVideo || type == kMediaType_LoopedVideo;
      break;
    case kRuleMediaType_Photo:
      covered =
          type == kMediaType_Photo || type == kMediaType_NightPhoto || type == kMediaType_PhotoInVideoPhoto;
      break;
    case kRuleMediaType_Burst:
      covered = type == kMediaType_Burst || type == kMediaType_ContinuousPhoto;
      break;
    case kRuleMediaType_TimeLapse:
      covered = type == kMediaType_TimeLapse || type == kMediaType_NightLapsePhoto;
      break;
  }
  if (!covered)
    return false;
  // The v_res criterion is compared with the height in pixels, for photos as well as for videos.
  if (!rule.mVRes.matches(static_cast<int32_t>(item->getHeight())))
    return false;
  // Aspect ratio, bitrate and frame rate are tested for the video entry only; for other entries
  // such criteria have no influence.
  if (entry == kRuleMediaType_Video) {
    // The casts keep the fraction: 1920 by 1080 gives about 1.78, where integer division would
    // give 1.
    const float ratio = static_cast<float>(item->getWidth()) / static_cast<float>(item->getHeight());
    if (!rule.mAspectRatio.matches(ratio))
      return false;
    // The criterion is written in thousands, so a bitrate of 20000000 is compared as 20000. The
    // division drops the remainder.
    if (!rule.mBitrate.matches(static_cast<int32_t>(item->getBitrate() / 1000)))
      return false;
    const auto rate = item->getFrameRate();
    // The rate is a numerator and a denominator: 30000 over 1001 gives about 29.97, which "<=
    // 30.0" accepts.
    if (!rule.mFps.matches(static_cast<float>(rate.first) / static_cast<float>(rate.second)))
      return false;
  }
  // Tested last and for every entry, with the number of source files that make up the item.
  return rule.mNumberOfItems.matches(static_cast<int32_t>(item->getSourceFileCount()));
}
