// 64-bit values through cJSON: exact reads of numbers and numeric texts, and
// numbers printed with every digit.
#include "qvJson64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Json64, ExactValues) {
  cJSON* obj = cJSON_Parse(
      "{\"hex\":\"040e3c123456\",\"big\":\"18446744073709551615\",\"num\":12345,"
      "\"neg\":-7,\"frac\":1.5,\"bad\":\"12x\",\"minus\":\"-1\"}");
  ASSERT_NE(nullptr, obj);
  uint64_t u = 0;
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "hex"), 16, &u));
  EXPECT_EQ(0x040e3c123456u, u);
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "big"), 10, &u));
  EXPECT_EQ(UINT64_MAX, u);
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "num"), 10, &u));
  EXPECT_EQ(12345u, u);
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

  cJSON_AddItemToObject(obj, "exact", json_create_u64(9007199254740993ull));
  cJSON_AddItemToObject(obj, "low", json_create_i64(INT64_MIN));
  char* text = cJSON_PrintUnformatted(obj);
  EXPECT_NE(nullptr, std::strstr(text, "\"exact\":9007199254740993"));
  EXPECT_NE(nullptr, std::strstr(text, "\"low\":-9223372036854775808"));
  EXPECT_TRUE(json_item_u64(cJSON_GetObjectItem(obj, "exact"), 10, &u));
  EXPECT_EQ(9007199254740993ull, u);
  cJSON_free(text);
  cJSON_Delete(obj);
}

}  // namespace
