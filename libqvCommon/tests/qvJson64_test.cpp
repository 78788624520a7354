// 64-bit values through cJSON: exact reads of numbers and numeric texts, and
// numbers printed with every digit.
#include "qvJson64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Checks that 64-bit integers pass through cJSON trees without losing digits, although cJSON
// itself keeps a number as a double, which is exact only up to 2^53. Values go in through the
// create functions or json_parse_exact, are printed by cJSON, parsed again and read back with the
// item readers. A reader either delivers the exact value or returns false and leaves its output
// alone. Trees from plain cJSON_Parse carry no digits, so there the readers must refuse what may
// have been rounded.
TEST(Json64, ExactValues) {
  cJSON* obj = cJSON_Parse(
      "{\"hex\":\"040e3c123456\",\"big\":\"18446744073709551615\",\"num\":12345,"
      "\"neg\":-7,\"frac\":1.5,\"bad\":\"12x\",\"minus\":\"-1\"}");
  ASSERT_NE(nullptr, obj);
  uint64_t u = 0;
  // The base applies to numeric strings: "040e3c123456" needs no 0x prefix when 16 is passed.
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "hex"), 16, &u));
  EXPECT_EQ(0x040e3c123456u, u);
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "big"), 10, &u));
  EXPECT_EQ(UINT64_MAX, u);
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "num"), 10, &u));
  EXPECT_EQ(12345u, u);
  // Refused for an unsigned read: a negative number, a fraction, a text with a trailing letter, a
  // signed text and a null item.
  EXPECT_FALSE(json_item_u64(cJSON_GetObjectItem(obj, "neg"), 10, &u));
  EXPECT_FALSE(json_item_u64(cJSON_GetObjectItem(obj, "frac"), 10, &u));
  EXPECT_FALSE(json_item_u64(cJSON_GetObjectItem(obj, "bad"), 10, &u));
  EXPECT_FALSE(json_item_u64(cJSON_GetObjectItem(obj, "minus"), 10, &u));
  EXPECT_FALSE(json_item_u64(nullptr, 10, &u));
  int64_t i = 0;
  EXPECT_TRUE(json_item_i64(cJSON_GetObjectItem(obj, "neg"), 10, &i));
  EXPECT_EQ(-7, i);
  EXPECT_TRUE(json_item_i64(cJSON_GetObjectItem(obj, "minus"), 10, &i));
  EXPECT_EQ(-1, i);

  // 9007199254740993 is 2^53 + 1, which a double rounds to 9007199254740992, so the last digit
  // shows whether printing went through the double. The object takes ownership of both new items,
  // and the one cJSON_Delete below frees them.
  cJSON_AddItemToObject(obj, "exact", json_create_u64(9007199254740993ull));
  cJSON_AddItemToObject(obj, "low", json_create_i64(INT64_MIN));
  char* text = cJSON_PrintUnformatted(obj);
  EXPECT_NE(nullptr, std::strstr(text, "\"exact\":9007199254740993"));
  EXPECT_NE(nullptr, std::strstr(text, "\"low\":-9223372036854775808"));
  // A created item must also read back exactly without being printed and parsed first.
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "exact"), 10, &u));
  EXPECT_EQ(9007199254740993ull, u);
  cJSON_free(text);
  cJSON_Delete(obj);
}

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The length is passed along, so parsing does not rely on a terminating NUL. A refused text gives
// an empty Tree, which compares equal to nullptr and for which the deleter is not run.
Tree parsed(const std::string& text) {
  return Tree(json_parse_exact(text.data(), text.size()), &cJSON_Delete);
}

// Each number is written as the member "v" and read as both types; a
// refused read leaves the output as it was.
TEST(Json64, ParsedNumbersReadFromTheirDigits) {
  // A marker that differs from each expected value below, so a refused read that still wrote its
  // output would be noticed.
  constexpr uint64_t kUntouched = 0x5a5a;
  // The rows sit on both sides of each limit: 2^63 - 1 fits both types, 2^63 only the unsigned
  // one, 2^64 neither. "4.5e3" is accepted because its double is exactly 4500, below 2^53, while
  // "9007199254740993.0" has already been rounded and is refused.
  const struct {
    const char* number;
    bool i64ok;
    int64_t i64;
    bool u64ok;
    uint64_t u64;
  } cases[] = {
      {"9007199254740993", true, 9007199254740993, true, 9007199254740993u},  // 2^53 + 1
      {"9007199254740992", true, 9007199254740992, true, 9007199254740992u},
      {"9007199254740991", true, 9007199254740991, true, 9007199254740991u},
      {"-9007199254740993", true, -9007199254740993, false, 0},
      {"9223372036854775807", true, INT64_MAX, true, 9223372036854775807u},
      {"-9223372036854775808", true, INT64_MIN, false, 0},
      {"9223372036854775808", false, 0, true, 9223372036854775808u},
      {"-9223372036854775809", false, 0, false, 0},
      {"18446744073709551615", false, 0, true, UINT64_MAX},
      {"18446744073709551616", false, 0, false, 0},
      {"000000000000009007199254740993", true, 9007199254740993, true, 9007199254740993u},
      {"12345", true, 12345, true, 12345u},
      {"-7", true, -7, false, 0},
      {"0", true, 0, true, 0u},
      // Not written as an integer: only the double is known.
      {"9007199254740993.0", false, 0, false, 0},
      {"1e19", false, 0, false, 0},
      {"4.5e3", true, 4500, true, 4500u},
      {"1.5", false, 0, false, 0},
      // Longer than any 64-bit value: parsed, but no type holds it.
      {"1234567890123456789012345678901234567890123456789012345678901234567890", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    Tree tree = parsed(std::string("{\"v\": ") + c.number + "}");
    ASSERT_NE(nullptr, tree);
    const cJSON* v = cJSON_GetObjectItem(tree.get(), "v");
    ASSERT_TRUE(cJSON_IsNumber(v));
    // Keeping the digits must not change the double that ordinary cJSON users see, even for the
    // longest number.
    EXPECT_EQ(std::strtod(c.number, nullptr), v->valuedouble);
    int64_t i = static_cast<int64_t>(kUntouched);
    EXPECT_EQ(c.i64ok, json_item_i64(v, 10, &i));
    EXPECT_EQ(c.i64ok ? c.i64 : static_cast<int64_t>(kUntouched), i);
    uint64_t u = kUntouched;
    EXPECT_EQ(c.u64ok, json_item_u64(v, 10, &u));
    EXPECT_EQ(c.u64ok ? c.u64 : kUntouched, u);
  }
}

TEST(Json64, WrittenValuesReadBackExactly) {
  // INT64_MAX and INT64_MAX - 1 both round to 2^63 as doubles, so neighbouring values show a loss
  // that a single one could hide.
  const int64_t signedValues[] = {9007199254740993, -9007199254740993, INT64_MAX, INT64_MIN,
                                  INT64_MAX - 1,    INT64_MIN + 1,     0,         -1};
  const uint64_t unsignedValues[] = {9007199254740993u, UINT64_MAX, UINT64_MAX - 1, 0};
  Tree out(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* signedArray = cJSON_AddArrayToObject(out.get(), "signed");
  cJSON* unsignedArray = cJSON_AddArrayToObject(out.get(), "unsigned");
  for (int64_t v : signedValues) {
    cJSON_AddItemToArray(signedArray, json_create_i64(v));
  }
  for (uint64_t v : unsignedValues) {
    cJSON_AddItemToArray(unsignedArray, json_create_u64(v));
  }
  // Formatted output puts white space between the tokens, which the digit matching has to step
  // over as well.
  for (bool formatted : {false, true}) {
    SCOPED_TRACE(formatted ? "formatted" : "unformatted");
    char* text = formatted ? cJSON_Print(out.get()) : cJSON_PrintUnformatted(out.get());
    ASSERT_NE(nullptr, text);
    Tree in = parsed(text);
    // The string made for parsed() is already gone and the printed text goes here, so the reads
    // below work only if the tree owns its digits.
    cJSON_free(text);
    ASSERT_NE(nullptr, in);
    const cJSON* s = cJSON_GetObjectItem(in.get(), "signed");
    // A fatal check, because the loop below uses the parsed array's size to index signedValues.
    ASSERT_EQ(static_cast<int>(std::size(signedValues)), cJSON_GetArraySize(s));
    for (int n = 0; n < cJSON_GetArraySize(s); ++n) {
      int64_t v = 0;
      EXPECT_TRUE(json_item_i64(cJSON_GetArrayItem(s, n), 10, &v));
      EXPECT_EQ(signedValues[n], v);
    }
    const cJSON* u = cJSON_GetObjectItem(in.get(), "unsigned");
    ASSERT_EQ(static_cast<int>(std::size(unsignedValues)), cJSON_GetArraySize(u));
    for (int n = 0; n < cJSON_GetArraySize(u); ++n) {
      uint64_t v = 0;
      EXPECT_TRUE(json_item_u64(cJSON_GetArrayItem(u, n), 10, &v));
      EXPECT_EQ(unsignedValues[n], v);
    }
    // A copy of the tree keeps the digits.
    Tree copy(cJSON_Duplicate(in.get(), 1), &cJSON_Delete);
    int64_t v = 0;
    EXPECT_TRUE(json_item_i64(cJSON_GetArrayItem(cJSON_GetObjectItem(copy.get(), "signed"), 0), 10, &v));
    EXPECT_EQ(signedValues[0], v);
  }
}

// Digits in member names and strings, escaped quotes, nesting, and text
// after the value must not shift which digits belong to which number.
TEST(Json64, EachNumberKeepsItsOwnDigits) {
  // The leading bytes are a UTF-8 byte order mark, which must be skipped. The first string holds
  // an escaped quote and ends in an escaped backslash: taking its closing quote for an escaped one
  // would make the scan run on into the next members. The digits after the closing brace belong to
  // no item.
  Tree tree = parsed(
      "\xEF\xBB\xBF{\"9007199254740995\": \"-9007199254740997 \\\" 9007199254740999\\\\\",\n"
      " \"a\": [1, 9007199254740993, {\"b\": -9223372036854775807, \"c\": [2.5e3, true, null]}],\n"
      " \"d\": 18446744073709551615} 9007199254741001 [3]");
  ASSERT_NE(nullptr, tree);
  const cJSON* a = cJSON_GetObjectItem(tree.get(), "a");
  int64_t i = 0;
  EXPECT_TRUE(json_item_i64(cJSON_GetArrayItem(a, 0), 10, &i));
  EXPECT_EQ(1, i);
  EXPECT_TRUE(json_item_i64(cJSON_GetArrayItem(a, 1), 10, &i));
  EXPECT_EQ(9007199254740993, i);
  // As a double this value would be -2^63, one less than written, so the match proves that the
  // nested item got its own digits.
  EXPECT_TRUE(json_item_i64(cJSON_GetObjectItem(cJSON_GetArrayItem(a, 2), "b"), 10, &i));
  EXPECT_EQ(-9223372036854775807, i);
  uint64_t u = 0;
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(tree.get(), "d"), 10, &u));
  EXPECT_EQ(UINT64_MAX, u);
  EXPECT_STREQ("-9007199254740997 \" 9007199254740999\\",
               cJSON_GetStringValue(cJSON_GetObjectItem(tree.get(), "9007199254740995")));
}

TEST(Json64, TextCJsonRefusesIsRefused) {
  // Several of these hold a complete 64-bit number inside broken JSON: an unclosed object or
  // string, a letter within the digits, a trailing comma. Finding the digits must not rescue the
  // text.
  const char* const texts[] = {"",
                               "   ",
                               "{\"v\": 9007199254740993",
                               "{\"v\": 90071992547409933x}",
                               "{\"v\": -}",
                               "{\"v\": +1}",
                               "{\"v\": 0x10}",
                               "{\"v\": \"9007199254740993}",
                               "[9007199254740993,]"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nullptr, parsed(text));
  }
  // A null pointer with length 0 is refused too. In the call after it, 17 bytes leave out the
  // closing bracket of an 18-byte text.
  EXPECT_EQ(nullptr, json_parse_exact(nullptr, 0));
  // Only the given bytes are read.
  EXPECT_EQ(nullptr, json_parse_exact("[9007199254740993]", 17));
}

// A tree from plain cJSON_Parse has only the double: 2^53 + 1 arrives as
// 2^53, so no value at or past 2^53 is taken from it.
TEST(Json64, ARoundedDoubleIsRefused) {
  Tree tree(cJSON_Parse("[9007199254740993, -9007199254740993, 9007199254740991]"), &cJSON_Delete);
  ASSERT_NE(nullptr, tree);
  int64_t i = 0;
  EXPECT_FALSE(json_item_i64(cJSON_GetArrayItem(tree.get(), 0), 10, &i));
  EXPECT_FALSE(json_item_i64(cJSON_GetArrayItem(tree.get(), 1), 10, &i));
  uint64_t u = 0;
  EXPECT_FALSE(json_item_u64(cJSON_GetArrayItem(tree.get(), 0), 10, &u));
  // 2^53 - 1 is still accepted, since no other integer rounds to that double.
  EXPECT_TRUE(json_item_i64(cJSON_GetArrayItem(tree.get(), 2), 10, &i));
  EXPECT_EQ(9007199254740991, i);
}

}  // namespace
