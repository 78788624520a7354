// The share messages' value objects, Base64 and the message envelope.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvtest/sandbox.h"
#include "share/QVMessage.h"
#include "share/ShareMessages.h"

using namespace QVMessageBus;

namespace {

// Owns the tree that cJSON_Parse returns and deletes it at the end of the scope. Keep it a local
// and do not copy it: each copy's destructor would delete the same tree. Text that does not parse
// leaves tree null, which cJSON_Delete accepts.
struct Json {
  explicit Json(const char* text) : tree(cJSON_Parse(text)) {}
  ~Json() { cJSON_Delete(tree); }
  cJSON* tree;
};

// Serializes one value into a fresh object and prints it without whitespace, so tests can compare
// exact text. A value that writes no key comes out as "{}". The text cJSON prints belongs to the
// caller, and is copied before it is freed.
std::string printed(SerializableObj& value) {
  cJSON* object = cJSON_CreateObject();
  value.Serialize(object);
  char* text = cJSON_PrintUnformatted(object);
  std::string out = text;
  std::free(text);
  cJSON_Delete(object);
  return out;
}

class CancelJob : public QVMsgBase {
 public:
  std::string getTypeName() const override { return "ShareService::QVMsgCancelJob"; }
  std::string getTopic() const override { return "zelko/share/command/cancelJob"; }
  // The hook gets the cJSON object as void*, so it must be cast back before the field can add its
  // key to it.
  void SerializeUniqueFields(void* object) override { jobId.Serialize(static_cast<cJSON*>(object)); }
  void DeserializeUniqueFields(void* object) override { jobId.Deserialize(static_cast<cJSON*>(object)); }
  StringValueObj jobId{"jobId"};
  QVMsgProgress progress{"progress"};
};

TEST(Base64, Rfc4648Vectors) {
  // The lengths run through every remainder of three bytes: "foo" fills a group of four
  // characters, "f" leaves one byte and ends in "==", and "fo" leaves two and ends in "=".
  const struct {
    const char* plain;
    const char* encoded;
  } vectors[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.plain);
    BinaryData block(reinterpret_cast<const uint8_t*>(v.plain), static_cast<int32_t>(strlen(v.plain)));
    EXPECT_EQ(Base64Encoder::instance().encode(block), v.encoded);
    std::unique_ptr<BinaryData> back(Base64Encoder::instance().decodeBinaryData(v.encoded));
    // Empty input decodes to a null block, not to a block of length 0, so this case must be split
    // off before back is dereferenced.
    if (*v.plain == '\0') {
      EXPECT_EQ(back, nullptr);
    } else {
      ASSERT_NE(back, nullptr);
      // Building the string from data and length makes a missing or extra byte show, without
      // relying on a terminating zero.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->data()), back->length()), v.plain);
    }
  }
  size_t length = 0;
  // Padding is required: "Zm8=" decodes to "fo", but the same text without its "=" is three
  // characters, not a whole group of four, and gives null.
  EXPECT_EQ(Base64Encoder::instance().decode("Zm8", 3, &length), nullptr);

  BinaryDataValueObj blob("blob");
  Json bad("{\"blob\": \"Zm8\"}");
  blob.Deserialize(bad.tree);
  // A text that cannot be decoded still sets the field, with a block of length 0. So isSet() does
  // not tell whether the decoding worked.
  EXPECT_TRUE(blob.isSet());
  ASSERT_NE(blob.getVal(), nullptr);
  EXPECT_EQ(blob.getVal()->length(), 0);
  blob.setVal(reinterpret_cast<const uint8_t*>("hi"), 2);
  // The two bytes 0x68 0x69 are 16 bits, read as the six-bit values 26, 6 and 36 (the last filled
  // up with zeros): "aGk" and one "=".
  EXPECT_EQ(printed(blob), "{\"blob\":\"aGk=\"}");
}

TEST(ValueObjects, ReadRulesByType) {
  IntValueObj priority("priority");
  EXPECT_EQ(printed(priority), "{}");
  priority.setVal(5);
  EXPECT_EQ(printed(priority), "{\"priority\":5}");

  // A quoted number is converted, but only as a whole: "42x" is refused rather than read as 42.
  // true reads as 1, null leaves the field unset, and the key matches whatever its case.
  const struct {
    const char* json;
    bool set;
    int value;
  } ints[] = {{"{\"priority\":\"42\"}", true, 42},    {"{\"priority\":\"42x\"}", false, 0},
              {"{\"priority\":\"\"}", true, 0},       {"{\"priority\":true}", true, 1},
              {"{\"priority\":null}", false, 0},      {"{\"PRIORITY\":7}", true, 7},
              {"{\"priority\":4294967296}", false, 0}};
  for (const auto& c : ints) {
    SCOPED_TRACE(c.json);
    // A new object for each row keeps a value or set flag of an earlier row from deciding this
    // one.
    IntValueObj value("priority");
    Json json(c.json);
    value.Deserialize(json.tree);
    // For 4294967296 (2^32) this is the check that matters: cutting the number to 32 bits would
    // also give 0, so only the unset flag shows that it was refused.
    EXPECT_EQ(value.isSet(), c.set);
    EXPECT_EQ(value.getVal(), c.value);
  }
  Int64ValueObj wide("n");
  Json big("{\"n\": 4294967296}");
  wide.Deserialize(big.tree);
  EXPECT_EQ(wide.getVal(), 4294967296ll);
  // This is 2^53 + 1, the first positive integer a double cannot hold. Printed by way of a double
  // it would end in 992, so the digits must come from the integer itself.
  wide.setVal(9007199254740993ll);
  EXPECT_EQ(printed(wide), "{\"n\":9007199254740993}");

  IntArrayValueObj numbers("a");
  Json mixed("{\"a\": [1, \"2\", true, \"x\", null, 4294967296]}");
  numbers.Deserialize(mixed.tree);
  // Elements are judged one by one: 1, "2" and true give 1, 2 and 1, while "x", null and 2^32 are
  // skipped without giving up the rest of the array.
  EXPECT_EQ(numbers.getVal(), (std::vector<int>{1, 2, 1}));
  IntArrayValueObj appended("a");
  appended.setVal({7});
  appended.Deserialize(mixed.tree);
  // Reading appends to what the array already holds, so the 7 stays in front. An object that is
  // read into again collects the elements of both reads.
  EXPECT_EQ(appended.getVal(), (std::vector<int>{7, 1, 2, 1}));
  StringArrayValueObj strings("a");
  Json texts("{\"a\": [\"a\", 5, \"b\"]}");
  strings.Deserialize(texts.tree);
  // String arrays do not convert: the number 5 is dropped, whereas the integer array above accepts
  // the string "2".
  EXPECT_EQ(strings.getVal(), (std::vector<std::string>{"a", "b"}));
  IntArrayValueObj empty("a");
  Json none("{\"a\": []}");
  empty.Deserialize(none.tree);
  // An empty array leaves the field unset, so after reading it looks the same as a field that was
  // never given a value.
  EXPECT_FALSE(empty.isSet());
}

// 64-bit fields through the message text: every digit comes back, up to
// the limits of the field; a value beyond them leaves the field unset.
class Sizes : public QVMsgBase {
 public:
  std::string getTypeName() const override { return "ShareService::Sizes"; }
  std::string getTopic() const override { return "zelko/share/sizes"; }
  void SerializeUniqueFields(void* object) override {
    bytes.Serialize(static_cast<cJSON*>(object));
    parts.Serialize(static_cast<cJSON*>(object));
  }
  void DeserializeUniqueFields(void* object) override {
    bytes.Deserialize(static_cast<cJSON*>(object));
    parts.Deserialize(static_cast<cJSON*>(object));
  }
  Int64ValueObj bytes{"bytes"};
  Int64ArrayValueObj parts{"parts"};
};

TEST(MessageBase, WideIntegersReadBackExactly) {
  // The values lie around 2^53, where doubles stop holding every integer, and at both ends of the
  // 64-bit range. LLONG_MAX is the hardest: as a double it rounds up to 2^63, which no longer
  // fits.
  const long long values[] = {9007199254740993LL, -9007199254740993LL, 9007199254740992LL, LLONG_MAX,
                              LLONG_MIN,          LLONG_MAX - 1,       LLONG_MIN + 1,      4294967296LL};
  for (long long v : values) {
    SCOPED_TRACE(v);
    Sizes out;
    out.bytes.setVal(v);
    // Halving LLONG_MAX gives 4611686018427387903, which still needs more than a double's 53 bits,
    // so the array carries two wide numbers with a small one between them.
    out.parts.setVal({v, 1, v / 2});
    // The reader is new for each value because array reads append: a reused one would still hold
    // the parts of the values before.
    Sizes in;
    ASSERT_TRUE(in.DeserializeFromString(out.SerializeToString()));
    EXPECT_TRUE(in.bytes.isSet());
    EXPECT_EQ(in.bytes.getVal(), v);
    EXPECT_EQ(in.parts.getVal(), (std::vector<long long>{v, 1, v / 2}));
  }
  // The refused numbers are one above the upper limit, one below the lower one, and 2^64, which
  // would wrap to 0. The quoted number shows that the string form keeps every digit too.
  const struct {
    const char* number;
    bool set;
    long long value;
  } read[] = {{"9223372036854775807", true, LLONG_MAX}, {"-9223372036854775808", true, LLONG_MIN},
              {"9223372036854775808", false, 0},        {"-9223372036854775809", false, 0},
              {"18446744073709551616", false, 0},       {"\"9007199254740993\"", true, 9007199254740993LL}};
  for (const auto& c : read) {
    SCOPED_TRACE(c.number);
    Sizes in;
    // A field out of range does not fail the message: this returns true even for the refused
    // numbers, so a reader has to ask the field's isSet().
    ASSERT_TRUE(in.DeserializeFromString(std::string("{\"msgGUID\": \"ShareService::Sizes\", \"bytes\": ") +
                                         c.number + "}"));
    EXPECT_EQ(in.bytes.isSet(), c.set);
    EXPECT_EQ(in.bytes.getVal(), c.value);
  }
  Sizes broken;
  // The closing brace is missing, so the parse fails as a whole and the field stays unset,
  // although its digits are complete.
  EXPECT_FALSE(broken.DeserializeFromString("{\"bytes\": 9007199254740993"));
  EXPECT_FALSE(broken.bytes.isSet());
}

TEST(MessageBase, EnvelopeTextAndTypeCheck) {
  CancelJob message;
  message.setPriority(5);
  message.jobId.setVal("j1");
  message.setSender("");  // set, but empty: not written
  // SerializeToString prints cJSON's formatted text, with tabs and line breaks, unlike printed()
  // and compact(). The envelope's keys come first, then the message's own.
  EXPECT_EQ(
      message.SerializeToString(),
      "{\n\t\"msgGUID\":\t\"ShareService::QVMsgCancelJob\",\n\t\"priority\":\t5,\n\t\"jobId\":\t\"j1\"\n}");

  CancelJob other;
  EXPECT_FALSE(other.DeserializeFromString("{\"msgGUID\": \"ShareService::QVMsgRetryJob\", \"id\": \"i9\"}"));
  // The id was read although the type check refused the message, so a false return does not mean
  // that the object is unchanged.
  EXPECT_EQ(other.getId(), "i9");
  // Only a differing msgGUID is refused; a message without one is accepted as the type that reads
  // it.
  EXPECT_TRUE(other.DeserializeFromString("{\"id\": \"i10\", \"jobId\": \"j2\"}"));
  EXPECT_EQ(other.jobId.getVal(), "j2");
  EXPECT_TRUE(other.DeserializeFromString("{\"MSGGUID\": \"ShareService::QVMsgCancelJob\"}"));
  // Valid JSON is not enough: the top level must be an object.
  EXPECT_FALSE(other.DeserializeFromString("[]"));
  EXPECT_FALSE(other.DeserializeFromString("not json"));

  QVMsgProgress progress("progress");
  EXPECT_EQ(printed(progress), "{}");
  progress.setNumerator(50);
  progress.setDenominator(100);
  EXPECT_EQ(printed(progress), "{\"progress\":{\"numerator\":50,\"denominator\":100}}");
  QVMsgProgress read("progress");
  Json json("{\"progress\": {\"numerator\": 3, \"denominator\": 4}}");
  read.Deserialize(json.tree);
  EXPECT_EQ(read.getNumerator(), 3.0);
  EXPECT_EQ(read.getDenominator(), 4.0);
}

}  // namespace

// --- the share messages ---

namespace {

using namespace QVMessageBus::ShareService;

// Prints a whole message on one line, with its msgGUID and envelope fields, through
// SerializeFields. printed() does the same for a single value object.
std::string compact(QVMsgBase& message) {
  cJSON* object = cJSON_CreateObject();
  message.SerializeFields(object);
  char* text = cJSON_PrintUnformatted(object);
  std::string out = text;
  std::free(text);
  cJSON_Delete(object);
  return out;
}

TEST(ShareMessagesTest, FreshMessagesWriteTheirGoldens) {
  QVMsgShareFile share;
  // A fresh share request is not empty: it writes its default priority of 50 and an empty
  // mediaInfo object. The upload status below writes nothing but its type.
  EXPECT_EQ(compact(share), R"({"msgGUID":"ShareService::QVMsgShareFile","priority":50,"mediaInfo":{}})");
  QVMsgUploadStatus status;
  EXPECT_EQ(compact(status), R"({"msgGUID":"ShareService::QVMsgUploadStatus"})");
  // Setting the numerator alone is enough to write the progress object, and the denominator then
  // goes out as 1.
  status.progress.setNumerator(5);
  EXPECT_EQ(compact(status),
            R"({"msgGUID":"ShareService::QVMsgUploadStatus","progress":{"numerator":5,"denominator":1}})");
  QVMsgCreateCollection create;
  // The type name in the text differs from the class name. It is what the type check compares, so
  // renaming the class must not change it.
  EXPECT_EQ(compact(create), R"({"msgGUID":"ShareService::QVMessageCreateCollection"})");
  EXPECT_EQ(create.getTopic(), "zelko/share/command/createCollection");
  QVMsgFailZelkoUploads fail;
  QVMsgControlUploads control;
  // Both messages travel on one topic, so the topic cannot tell them apart. The msgGUID does: fail
  // refuses control's text, but accepts the same key without a type and ignores it.
  EXPECT_EQ(fail.getTopic(), control.getTopic());
  control.control.setVal(1);
  EXPECT_FALSE(fail.DeserializeFromString(control.SerializeToString()));
  EXPECT_TRUE(fail.DeserializeFromString(R"({"control":1})"));
  EXPECT_FALSE(fail.failReason.isSet());
}

// The item's priority is the message's own "priority", written in its
// place among the message's keys (the envelope's stays unset).
TEST(ShareMessagesTest, UploadStatusHasItsOwnPriorityAndItsItemsInKeyOrder) {
  QVMsgUploadStatus status;
  status.setJobId("J");
  status.setUploadPriority(60);
  ShareItemStatus item;
  // The item's fields are set in exactly the reverse of the order expected in the text, so the key
  // order can only come from the serializer, not from the calls.
  item.progress.setNumerator(50);
  item.progress.setDenominator(400);
  item.setHasTelemetry(true);
  item.setUrl("u");
  item.setMediaSubtype(1);
  item.setMediaType(1);
  item.setZumi("Z");
  item.setFilename("f");
  item.setErrorState(0);
  item.setUploadStatus(2);
  status.shareItemList.addVal(item);
  const std::string text = compact(status);
  EXPECT_EQ(
      text,
      R"({"msgGUID":"ShareService::QVMsgUploadStatus","jobId":"J","priority":60,"shareItemList":[)"
      R"({"uploadStatus":2,"errorState":0,"filename":"f","zumi":"Z","mediaType":1,"mediaSubtype":1,"url":"u",)"
      R"("hasTelemetry":true,"progress":{"numerator":50,"denominator":400}}]})");
  // Reading the same list twice doubles it.
  QVMsgUploadStatus read;
  ASSERT_TRUE(read.DeserializeFromString(text));
  ASSERT_TRUE(read.DeserializeFromString(text));
  ASSERT_EQ(read.shareItemList.getVal().size(), 2u);
  // Both entries carry uploadStatus 2 and count as uploaded; an errorState that is set to 0 counts
  // as no error.
  EXPECT_EQ(read.getUploadedItemCount(), 2);
  EXPECT_EQ(read.getErrorItemCount(), 0);
  // A single value is replaced by the second read, unlike the list: the priority is 60, not 120.
  EXPECT_EQ(read.priority.getVal(), 60);
  // An item status with only subtype and telemetry is left out.
  ShareItemStatus thin;
  thin.setMediaSubtype(1);
  thin.setHasTelemetry(true);
  EXPECT_FALSE(thin.isSet());
  thin.setZumi("");
  EXPECT_TRUE(thin.isSet());
}

// The medium's strings have accessors that store and set, or return a
// copy; a getter returns the value whether set or not.
TEST(ShareMessagesTest, MediaInfoStringAccessors) {
  MediaInfo info;
  EXPECT_EQ(info.getZumi(), "");
  EXPECT_FALSE(info.zumi.isSet());
  info.setZumi("Z");
  info.setParentZumi("P");
  info.setRotation("90");
  info.setTelementryJSON("{}");
  EXPECT_TRUE(info.zumi.isSet());
  EXPECT_TRUE(info.parentZumi.isSet());
  EXPECT_TRUE(info.rotation.isSet());
  EXPECT_TRUE(info.telementryJSON.isSet());
  EXPECT_EQ(info.getZumi(), "Z");
  EXPECT_EQ(info.getParentZumi(), "P");
  EXPECT_EQ(info.getRotation(), "90");
  EXPECT_EQ(info.getTelementryJSON(), "{}");
}

TEST(ShareMessagesTest, CredentialsAreMaskedInTheirDescription) {
  QVMessageShareCredentials credentials;
  credentials.setUserId("user");
  credentials.setAccessToken("SECRET-ACCESS");
  credentials.setRefreshToken("SECRET-REFRESH");
  // Both tokens begin with the same word, so one search finds either of them, and the search for
  // "user" shows that the description is not merely empty. Masking applies to describe() only: the
  // getter and the serialized message carry the tokens in full.
  const std::string text = credentials.describe();
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_NE(text.find("user"), std::string::npos);
  EXPECT_EQ(credentials.getAccessToken(), "SECRET-ACCESS");
}

TEST(ShareMessagesTest, MediaInfoFileNames) {
  MediaInfo info;
  info.addFileName("a");
  info.addFileName("b");
  // File names are matched by case, unlike JSON keys: "A" removes nothing and both names stay.
  info.removeFileName("A");
  EXPECT_EQ(info.fileName.getVal().size(), 2u);
  info.removeFileName("a");
  info.removeFileName("b");
  // Removing the last name also unsets the list, as if no name had ever been added.
  EXPECT_FALSE(info.fileName.isSet());
}

// python3's json reads every message as its golden: same keys in the same
// order (objects are read as lists of pairs), same values, and no key twice
// in any object.
constexpr const char* kJsonChecker = R"PY(
import json, sys
def pairs(items):
    keys = [k for k, _ in items]
    if len(keys) != len(set(keys)):
        raise ValueError('duplicate key in ' + repr(keys))
    return items
bad = 0
args = sys.argv[1:]
for text, golden in zip(args[0::2], args[1::2]):
    try:
        got = json.loads(text, object_pairs_hook=pairs)
        want = json.loads(golden, object_pairs_hook=pairs)
    except ValueError as e:
        print('bad:', e, text)
        bad += 1
        continue
    if got != want:
        print('differs:', text, '!=', golden)
        bad += 1
sys.exit(1 if bad else 0)
)PY";

TEST(ShareMessagesTest, GoldensAsPythonsJsonReadsThem) {
  QVMsgShareFile share;
  share.priority.setVal(70);
  // The quotes in the title have to be escaped in the message text, or the checker could not parse
  // it.
  share.setTitle("Ride \"one\"");
  share.shareService.setVal(0);
  share.mediaInfo.zumi.setVal("Z1");
  share.mediaInfo.addFileName("/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4");
  QVMsgUploadStatus status;
  status.setJobId("ShareRequest_0x1f_7");
  status.setUploadPriority(55);
  status.setUploadStatus(1);
  status.progress.setNumerator(10);
  status.progress.setDenominator(20);
  ShareItemStatus item;
  item.setUploadStatus(1);
  item.setZumi("Z1");
  status.shareItemList.addVal(item);
  QVMessageShareCredentials credentials;
  credentials.setUserId("u");
  credentials.setAccessToken("a");
  credentials.setRefreshToken("r");
  QVMsgControlUploads control;
  control.control.setVal(2);
  control.immediate.setVal(true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {compact(share),
       R"({"msgGUID":"ShareService::QVMsgShareFile","ShareService":0,"title":"Ride \"one\"","priority":70,)"
       R"("mediaInfo":{"fileName":["/tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4"],"zumi":"Z1"}})"},
      {compact(status),
       R"({"msgGUID":"ShareService::QVMsgUploadStatus","jobId":"ShareRequest_0x1f_7","uploadStatus":1,"priority":55,)"
       R"("shareItemList":[{"uploadStatus":1,"zumi":"Z1"}],"progress":{"numerator":10,"denominator":20}})"},
      {compact(credentials),
       R"({"msgGUID":"ShareService::QVMessageShareCredentials","userId":"u","accessToken":"a","refreshToken":"r"})"},
      {compact(control), R"({"msgGUID":"ShareService::QVMsgControlUploads","control":2,"immediate":true})"},
  };
  // With -c, Python's sys.argv[0] is "-c" itself, so the script's arguments start at the first
  // pair. Each text must be followed directly by its golden, because the script takes the even
  // places as texts and the odd ones as goldens.
  std::vector<std::string> argv = {"python3", "-c", kJsonChecker};
  for (const auto& c : cases) {
    argv.push_back(c.first);
    argv.push_back(c.second);
  }
  // Starts at a value other than 0, so the check below cannot pass unless a status of 0 was really
  // stored.
  int status_ = -1;
  const std::string out = qvtest::Run(argv, &status_);
  // The script goes on after a bad pair and exits with 1 if there was any, so one run judges all
  // four cases.
  EXPECT_EQ(status_, 0) << out;
}

}  // namespace
