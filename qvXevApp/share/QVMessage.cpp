/*
 * Converts typed message fields to and from JSON through cJSON, and holds the Base64 codec used by
 * binary fields. SerializeToString creates an object and lets SerializeFields fill it;
 * DeserializeFromString parses the text and hands the tree to DeserializeFields. Field objects
 * pair a key with a value and a set flag: the shared Serialize skips unset fields, and Deserialize
 * leaves a field alone when its member is missing or null. QVMsgBase handles the common header
 * fields and the type check, then calls the hooks for the fields unique to a message.
 */
#include "share/QVMessage.h"

#include <cjson/cJSON.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qvJson64.h"

namespace QVMessageBus {

namespace {

// cJSON keeps every number in a double: an integral value that does not fit
// 32 bits is what other parties write as a 64-bit integer.
bool isWideInteger(const cJSON* item) {
  // 4294967295 and -2147483648 are not wide, 4294967296 and -2147483649 are. A fractional value
  // such as 5000000000.5 is not wide either.
  const double d = item->valuedouble;
  return std::isfinite(d) && std::floor(d) == d && (d > 4294967295.0 || d < static_cast<double>(INT32_MIN));
}

// Takes a number, a decimal string or a bool, and leaves the output alone on failure. Numbers lose
// their fraction and pass through long long, so unsigned 32-bit values are accepted and wrap:
// 3000000000 becomes -1294967296.
bool readInt(const cJSON* item, int* out) {
  if (cJSON_IsNumber(item)) {
    if (isWideInteger(item)) {
      return false;
    }
    *out = static_cast<int>(static_cast<long long>(item->valuedouble));
    return true;
  }
  if (cJSON_IsString(item)) {
    const char* text = item->valuestring;
    // An empty string counts as 0, not as an error.
    if (*text == '\0') {
      *out = 0;
      return true;
    }
    // strtol sets errno only on failure, so it must be cleared first. The checks below refuse
    // trailing text such as "12px", and the int bounds matter where long has 64 bits.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || v > INT_MAX || v < INT_MIN) {
      return false;
    }
    *out = static_cast<int>(v);
    return true;
  }
  if (cJSON_IsBool(item)) {
    *out = cJSON_IsTrue(item) ? 1 : 0;
    return true;
  }
  return false;
}

// Goes through json_item_i64 instead of valuedouble, since a double cannot hold every integer
// beyond 2^53: 9007199254740993 would come back as 9007199254740992.
bool readInt64(const cJSON* item, long long* out) {
  if (cJSON_IsNumber(item) || cJSON_IsRaw(item)) {
    int64_t v = 0;
    if (!json_item_i64(item, 10, &v)) {
      return false;
    }
    *out = v;
    return true;
  }
  if (cJSON_IsString(item)) {
    int64_t v = 0;
    if (!json_item_i64(item, 10, &v)) {
      return false;
    }
    *out = v;
    return true;
  }
  if (cJSON_IsBool(item)) {
    *out = cJSON_IsTrue(item) ? 1 : 0;
    return true;
  }
  return false;
}

}  // namespace

void SerializableObj::Serialize(cJSON* object) {
  if (!object || !isSet()) {
    return;
  }
  SerializeValue(object);
}

void SerializableObj::Deserialize(cJSON* object) {
  if (!object) {
    return;
  }
  // cJSON_GetObjectItem ignores letter case, so keys that differ only in case would collide.
  cJSON* member = cJSON_GetObjectItem(object, mKey.c_str());
  if (!member || cJSON_IsNull(member)) {
    return;
  }
  DeserializeValue(member);
}

// Reads the value itself, without a key lookup. JSON null is not filtered here, so the type checks
// in DeserializeValue have to turn it away.
void SerializableObj::DeserializeItem(cJSON* item) {
  if (item) {
    DeserializeValue(item);
  }
}

void IntValueObj::SerializeValue(cJSON* object) {
  cJSON_AddItemToObject(object, getKey().c_str(), cJSON_CreateNumber(getVal()));
}

void IntValueObj::DeserializeValue(cJSON* item) {
  int v = 0;
  if (readInt(item, &v)) {
    setVal(v);
  }
}

void Int64ValueObj::SerializeValue(cJSON* object) {
  cJSON_AddItemToObject(object, getKey().c_str(), json_create_i64(getVal()));
}

void Int64ValueObj::DeserializeValue(cJSON* item) {
  long long v = 0;
  if (readInt64(item, &v)) {
    setVal(v);
  }
}

void BoolValueObj::SerializeValue(cJSON* object) {
  cJSON_AddItemToObject(object, getKey().c_str(), cJSON_CreateBool(getVal()));
}

void BoolValueObj::DeserializeValue(cJSON* item) {
  // Strict, unlike the integer fields: 0, 1 and "true" are ignored and the old value stays.
  if (cJSON_IsBool(item)) {
    setVal(cJSON_IsTrue(item) != 0);
  }
}

void FloatingPtValueObj::SerializeValue(cJSON* object) {
  cJSON_AddItemToObject(object, getKey().c_str(), cJSON_CreateNumber(getVal()));
}

void FloatingPtValueObj::DeserializeValue(cJSON* item) {
  if (cJSON_IsNumber(item)) {
    setVal(item->valuedouble);
  }
}

void StringValueObj::SerializeValue(cJSON* object) {
  cJSON_AddItemToObject(object, getKey().c_str(), cJSON_CreateString(getVal().c_str()));
}

void StringValueObj::DeserializeValue(cJSON* item) {
  if (cJSON_IsString(item)) {
    setVal(item->valuestring);
  }
}

// mLength takes the argument even when nothing is copied, so readers must test data() for null
// too, as Base64Encoder::encode does.
BinaryData::BinaryData(const uint8_t* bytes, int32_t length) : mLength(length) {
  if (bytes && length > 0) {
    mData = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (mData) {
      std::memcpy(mData, bytes, static_cast<size_t>(length));
    }
  }
}

BinaryData::~BinaryData() {
  std::free(mData);
}

void BinaryData::setData(const uint8_t* bytes, int32_t length) {
  if (!bytes || length <= 0) {
    return;
  }
  // The copy is made before the old block is freed, so a failed allocation keeps the old bytes,
  // and a source pointing into this block is still readable.
  auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
  if (!copy) {
    return;
  }
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  std::free(mData);
  mData = copy;
  mLength = length;
}

BinaryDataValueObj::~BinaryDataValueObj() {
  delete mValue;
}

void BinaryDataValueObj::SerializeValue(cJSON* object) {
  // A field that is set but has no block is written as an empty string.
  const std::string text = mValue ? Base64Encoder::instance().encode(*mValue) : std::string();
  cJSON_AddItemToObject(object, getKey().c_str(), cJSON_CreateString(text.c_str()));
}

void BinaryDataValueObj::DeserializeValue(cJSON* item) {
  if (!cJSON_IsString(item)) {
    return;
  }
  // Null comes back for empty text as well as for malformed text, so both end as an empty block
  // that is set. A real result is copied by setVal and must then be deleted here.
  BinaryData* decoded = Base64Encoder::instance().decodeBinaryData(item->valuestring);
  if (decoded) {
    setVal(decoded->data(), decoded->length());
    delete decoded;
  } else {
    // Undecodable text: an empty block, set.
    delete mValue;
    mValue = new BinaryData();
    mSet = true;
  }
}

void BinaryDataValueObj::setVal(BinaryData* value) {
  if (value) {
    setVal(value->data(), value->length());
  } else {
    // Null marks the field as set but leaves an existing block in place.
    mSet = true;
  }
}

// The bytes are copied, so the caller keeps its buffer. Once a block exists, setData ignores null
// or non-positive lengths, and the earlier bytes remain.
void BinaryDataValueObj::setVal(const uint8_t* bytes, int32_t length) {
  if (!mValue) {
    mValue = new BinaryData(bytes, length);
  } else {
    mValue->setData(bytes, length);
  }
  mSet = true;
}

void IntArrayValueObj::SerializeValue(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  for (int v : mValue) {
    cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
  }
  cJSON_AddItemToObject(object, getKey().c_str(), array);
}

void IntArrayValueObj::DeserializeValue(cJSON* item) {
  if (!cJSON_IsArray(item)) {
    return;
  }
  // Elements are appended to what mValue already holds, and unreadable ones are skipped: [1, "2",
  // null, "x"] adds 1 and 2. The field becomes set only when an element is accepted, so an empty
  // array does not set it.
  const int n = cJSON_GetArraySize(item);
  for (int i = 0; i < n; ++i) {
    int v = 0;
    if (readInt(cJSON_GetArrayItem(item, i), &v)) {
      mValue.push_back(v);
      mSet = true;
    }
  }
}

void Int64ArrayValueObj::SerializeValue(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  for (long long v : mValue) {
    // json_create_i64 replaces cJSON_CreateNumber here because the latter takes a double.
    cJSON_AddItemToArray(array, json_create_i64(v));
  }
  cJSON_AddItemToObject(object, getKey().c_str(), array);
}

void Int64ArrayValueObj::DeserializeValue(cJSON* item) {
  if (!cJSON_IsArray(item)) {
    return;
  }
  const int n = cJSON_GetArraySize(item);
  for (int i = 0; i < n; ++i) {
    long long v = 0;
    if (readInt64(cJSON_GetArrayItem(item, i), &v)) {
      mValue.push_back(v);
      mSet = true;
    }
  }
}

void FloatingPtArrayValueObj::SerializeValue(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  for (double v : mValue) {
    cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
  }
  cJSON_AddItemToObject(object, getKey().c_str(), array);
}

void FloatingPtArrayValueObj::DeserializeValue(cJSON* item) {
  if (!cJSON_IsArray(item)) {
    return;
  }
  const int n = cJSON_GetArraySize(item);
  for (int i = 0; i < n; ++i) {
    cJSON* element = cJSON_GetArrayItem(item, i);
    // 64-bit integer elements are not plain numbers and are skipped.
    if (cJSON_IsNumber(element) && !isWideInteger(element)) {
      mValue.push_back(element->valuedouble);
      mSet = true;
    }
  }
}

void StringArrayValueObj::SerializeValue(cJSON* object) {
  cJSON* array = cJSON_CreateArray();
  for (const std::string& v : mValue) {
    cJSON_AddItemToArray(array, cJSON_CreateString(v.c_str()));
  }
  cJSON_AddItemToObject(object, getKey().c_str(), array);
}

void StringArrayValueObj::DeserializeValue(cJSON* item) {
  if (!cJSON_IsArray(item)) {
    return;
  }
  const int n = cJSON_GetArraySize(item);
  for (int i = 0; i < n; ++i) {
    cJSON* element = cJSON_GetArrayItem(item, i);
    // Numbers and bools are skipped, not turned into text.
    if (cJSON_IsString(element)) {
      mValue.push_back(element->valuestring);
      mSet = true;
    }
  }
}

void QVMsgProgress::SerializeValue(cJSON* object) {
  cJSON* progress = cJSON_CreateObject();
  // The parent owns the nested object from here on, and the pointer stays usable for filling it.
  // If creation failed, both Serialize calls return on null.
  cJSON_AddItemToObject(object, getKey().c_str(), progress);
  mNumerator.Serialize(progress);
  mDenominator.Serialize(progress);
}

void QVMsgProgress::DeserializeValue(cJSON* item) {
  mNumerator.Deserialize(item);
  mDenominator.Deserialize(item);
}

std::string QVSerializableObj::SerializeToString() {
  cJSON* object = cJSON_CreateObject();
  if (!object) {
    return "";
  }
  SerializeFields(object);
  char* printed = cJSON_Print(object);
  std::string text = printed ? printed : "";
  // cJSON_Print returns a buffer from cJSON's allocator, which is malloc by default. Installing
  // other cJSON hooks would require changing this free as well.
  std::free(printed);
  cJSON_Delete(object);
  return text;
}

// The length comes from strlen, so anything after an embedded NUL is ignored. Text that parses but
// is not a JSON object is refused.
bool QVSerializableObj::DeserializeFromString(const std::string& text) {
  // 64-bit fields are read from their digits, not from cJSON's double.
  cJSON* tree = json_parse_exact(text.c_str(), std::strlen(text.c_str()));
  if (!tree) {
    return false;
  }
  if (!cJSON_IsObject(tree)) {
    cJSON_Delete(tree);
    return false;
  }
  const bool ok = DeserializeFields(tree);
  cJSON_Delete(tree);
  return ok;
}

void QVMsgBase::SerializeFields(cJSON* object) {
  const std::string type = getTypeName();
  if (!type.empty()) {
    cJSON_AddItemToObject(object, "msgGUID", cJSON_CreateString(type.c_str()));
  }
  // The string fields are left out when empty, even if they were set; priority depends on its set
  // flag alone.
  if (!mId.getVal().empty()) {
    mId.Serialize(object);
  }
  if (!mSender.getVal().empty()) {
    mSender.Serialize(object);
  }
  if (!mReplyTopic.getVal().empty()) {
    mReplyTopic.Serialize(object);
  }
  if (!mVersion.getVal().empty()) {
    mVersion.Serialize(object);
  }
  mPriority.Serialize(object);
  SerializeUniqueFields(object);
}

bool QVMsgBase::DeserializeFields(cJSON* object) {
  mId.Deserialize(object);
  mSender.Deserialize(object);
  mReplyTopic.Deserialize(object);
  mVersion.Deserialize(object);
  mPriority.Deserialize(object);
  // A message without msgGUID is accepted, but one that is not a string or names another type is
  // refused before the unique fields are read. The common fields have been read by then, so a
  // false return can leave them changed.
  cJSON* guid = cJSON_GetObjectItem(object, "msgGUID");
  if (guid && (!cJSON_IsString(guid) || getTypeName() != guid->valuestring)) {
    return false;
  }
  DeserializeUniqueFields(object);
  return true;
}

}  // namespace QVMessageBus

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built once, before any thread decodes.
struct DecodeTable {
  uint8_t value[256];
  DecodeTable() {
    std::memset(value, 0, sizeof value);
    for (int i = 0; i < 64; ++i) {
      value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    }
  }
};

const DecodeTable& decodeTable() {
  // Built on the first call; C++ makes concurrent first callers wait until it is complete.
  static const DecodeTable table;
  return table;
}

}  // namespace

Base64Encoder& Base64Encoder::instance() {
  static Base64Encoder encoder;
  return encoder;
}

std::string Base64Encoder::encode(const QVMessageBus::BinaryData& block) {
  std::string text;
  const uint8_t* data = block.data();
  const int32_t length = block.length();
  if (!data || length < 1) {
    return text;
  }
  // Rounds up to whole groups of three: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
  text.reserve(static_cast<size_t>((length + 2) / 3 * 4));
  for (int32_t i = 0; i < length; i += 3) {
    const uint32_t b0 = data[i];
    const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
    const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
    // Missing bytes count as zero and their characters become '='. The two bytes 77 and 97 ("Ma")
    // give "TWE=".
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(i + 1 < length ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(i + 2 < length ? kAlphabet[group & 63] : '=');
  }
  return text;
}

// Returns a malloc'ed buffer that the caller must release with free, or null when the length is
// not a multiple of 4 or memory runs out.
uint8_t* Base64Encoder::decode(const char* text, size_t length, size_t* decodedLength) {
  const DecodeTable& table = decodeTable();
  if (!text || length % 4 != 0) {
    return nullptr;
  }
  // Three bytes per group, less one for each trailing '=': "TWE=" gives 3 - 1 = 2.
  size_t out = length / 4 * 3;
  if (length >= 1 && text[length - 1] == '=') {
    --out;
  }
  if (length >= 2 && text[length - 2] == '=') {
    --out;
  }
  // At least one byte is requested, so that empty text gives a non-null result and cannot be
  // mistaken for a failure.
  auto* bytes = static_cast<uint8_t*>(std::malloc(out > 0 ? out : 1));
  if (!bytes) {
    return nullptr;
  }
  size_t pos = 0;
  for (size_t i = 0; i < length; i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      group = (group << 6) | (c == '=' ? 0u : table.value[static_cast<uint8_t>(c)]);
    }
    // Writes the high byte first. The bound on pos drops the bytes that exist only through
    // padding; for "TWE=" the third one is not written.
    for (int shift = 16; shift >= 0 && pos < out; shift -= 8) {
      bytes[pos++] = static_cast<uint8_t>(group >> shift);
    }
  }
  if (decodedLength) {
    *decodedLength = out;
  }
  return bytes;
}

QVMessageBus::BinaryData* Base64Encoder::decodeBinaryData(const std::string& text) {
  size_t length = 0;
  uint8_t* bytes = decode(text.c_str(), text.size(), &length);
  if (!bytes) {
    return nullptr;
  }
  QVMessageBus::BinaryData* block = nullptr;
  // BinaryData counts in int32_t, so longer results are refused. The block makes its own copy,
  // which is why the buffer is freed below; the caller deletes the block.
  if (length > 0 && length <= static_cast<size_t>(INT32_MAX)) {
    block = new QVMessageBus::BinaryData(bytes, static_cast<int32_t>(length));
  }
  std::free(bytes);
  return block;
}
