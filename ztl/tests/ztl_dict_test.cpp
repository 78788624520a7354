/*
 * Drives the dictionary through its public calls: storing, replacing, converting and removing
 * values, sharing or duplicating the pairs, printing, and running out of memory. Calls return 0
 * for success and 1 for failure, while results come back through out pointers, so tests preset
 * those variables to see whether a call wrote to them. Stored objects are copies, which leaves
 * each test to destroy both its sources and the dictionary.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "qvtest/failing_alloc.h"
#include "ztl/ztl.h"

namespace {

uint32_t sizeOf(ztl_object* dict) {
  // Starts at 0, so a size call that fails without writing reads as an empty dictionary.
  uint32_t size = 0;
  ztl_dict_size(dict, &size);
  return size;
}

TEST(ZtlDict, SetGetReplaceAndRemove) {
  ztl_object* dict = ztl_dict_new();
  ASSERT_NE(nullptr, dict);
  EXPECT_EQ(0, ztl_dict_set_int(dict, "count", 1));
  // The same key again replaces the value instead of adding a pair, so the size stays 1.
  EXPECT_EQ(0, ztl_dict_set_int(dict, "count", 2));
  EXPECT_EQ(1u, sizeOf(dict));
  int32_t v = 0;
  EXPECT_EQ(0, ztl_dict_get_int(dict, "count", &v));
  EXPECT_EQ(2, v);

  // Replacing may change the value's type.
  EXPECT_EQ(0, ztl_dict_set_string(dict, "count", "many"));
  uint32_t type = 0;
  EXPECT_EQ(0, ztl_dict_get_type(dict, "count", &type));
  EXPECT_EQ(static_cast<uint32_t>(ZTL_TYPE_STRING), type);
  EXPECT_EQ(1, ztl_dict_get_type(dict, "missing", &type));

  // The preset 5 must survive, since a missing key returns 1 and writes nothing.
  v = 5;
  EXPECT_EQ(1, ztl_dict_get_int(dict, "missing", &v));
  EXPECT_EQ(5, v);
  // Found but not convertible: still 0, out left alone.
  EXPECT_EQ(0, ztl_dict_get_int(dict, "count", &v));

  EXPECT_EQ(1, ztl_dict_remove(dict, "missing"));
  EXPECT_EQ(0, ztl_dict_remove(dict, "count"));
  EXPECT_EQ(0u, sizeOf(dict));

  EXPECT_EQ(1, ztl_dict_set_int(dict, nullptr, 1));
  EXPECT_EQ(1, ztl_dict_set(dict, ZTL_TYPE_STRING, "k", ZTL_TYPE_INT, nullptr));
  // Refused because of the key kind: the text "k" is passed as an int key.
  EXPECT_EQ(1, ztl_dict_set(dict, ZTL_TYPE_INT, "k", ZTL_TYPE_STRING, "v"));
  ztl_object* list = ztl_list_new();
  EXPECT_EQ(1, ztl_dict_set_int(list, "k", 1));
  EXPECT_EQ(1, ztl_dict_size(dict, nullptr));
  ztl_list_destroy(list);
  ztl_dict_destroy(dict);
}

TEST(ZtlDict, TypedForms) {
  ztl_object* dict = ztl_dict_new();
  int target = 0;
  ztl_object* inner = ztl_dict_new();
  ztl_dict_set_string(inner, "name", "inner");
  ztl_object* list = ztl_list_new();
  ztl_list_append_int(list, 3);
  ztl_object* stack = ztl_stack_new();

  ASSERT_EQ(0, ztl_dict_set_string(dict, "s", "text"));
  ASSERT_EQ(0, ztl_dict_set_int(dict, "i", -4));
  ASSERT_EQ(0, ztl_dict_set_bool(dict, "b", 1));
  ASSERT_EQ(0, ztl_dict_set_double(dict, "d", 0.75));
  ASSERT_EQ(0, ztl_dict_set_voidptr(dict, "p", &target));
  ASSERT_EQ(0, ztl_dict_set_object(dict, "dict", inner));
  ASSERT_EQ(0, ztl_dict_set_object(dict, "list", list));
  ASSERT_EQ(0, ztl_dict_set_object(dict, "stack", stack));
  // Stored objects are deep copies.
  ztl_dict_set_string(inner, "name", "changed");
  ztl_dict_destroy(inner);
  ztl_list_destroy(list);
  ztl_stack_destroy(stack);

  char buf[8];
  EXPECT_EQ(0, ztl_dict_get_string(dict, "s", buf, sizeof(buf)));
  EXPECT_STREQ("text", buf);
  int32_t i = 0;
  EXPECT_EQ(0, ztl_dict_get_int(dict, "i", &i));
  EXPECT_EQ(-4, i);
  EXPECT_EQ(0, ztl_dict_get_bool(dict, "b", &i));
  EXPECT_EQ(1, i);
  double d = 0;
  EXPECT_EQ(0, ztl_dict_get_double(dict, "d", &d));
  EXPECT_EQ(0.75, d);
  void* p = nullptr;
  EXPECT_EQ(0, ztl_dict_get_voidptr(dict, "p", &p));
  EXPECT_EQ(&target, p);

  // got points at what the dictionary holds, so it is not destroyed here. It goes back to null
  // before a lookup of another container, so that an earlier result cannot satisfy the check.
  ztl_object* got = nullptr;
  EXPECT_EQ(0, ztl_dict_get_dict(dict, "dict", &got));
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0, ztl_dict_get_string(got, "name", buf, sizeof(buf)));
  EXPECT_STREQ("inner", buf);
  got = nullptr;
  EXPECT_EQ(0, ztl_dict_get_list(dict, "list", &got));
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(0, ztl_list_get_int(got, 0, &i));
  EXPECT_EQ(3, i);
  got = nullptr;
  EXPECT_EQ(0, ztl_dict_get_stack(dict, "stack", &got));
  EXPECT_NE(nullptr, got);
  got = nullptr;
  EXPECT_EQ(0, ztl_dict_get_list(dict, "stack", &got));  // found, wrong kind
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(0, ztl_dict_get_object(dict, "i", &got));
  EXPECT_EQ(ZTL_TYPE_INT, got->type);

  ztl_object* key = ztl_string_new("b");
  ztl_object* wrong = ztl_string_new("z");
  // Returns 1 for present and 0 for absent, the reverse of the status codes elsewhere. The key is
  // a string object that stays the caller's to destroy.
  EXPECT_EQ(1, ztl_dict_has_key(dict, key));
  EXPECT_EQ(0, ztl_dict_has_key(dict, wrong));
  EXPECT_EQ(0, ztl_dict_has_key(nullptr, key));
  ztl_object_destroy(key);
  ztl_object_destroy(wrong);
  ztl_dict_destroy(dict);
}

TEST(ZtlDict, CopyIsAViewDeepCopyIsNot) {
  ztl_object* source = ztl_dict_new();
  ztl_dict_set_int(source, "a", 1);
  ztl_object* view = ztl_dict_new();
  ztl_dict_set_int(view, "dropped", 0);
  // The copy discards the view's own pair and attaches it to the source's pairs; owner 0 marks
  // that it must not release them.
  ASSERT_EQ(0, ztl_dict_copy(source, view));
  EXPECT_EQ(0u, view->owner);

  // Writes through either side show in both.
  ztl_dict_set_int(view, "b", 2);
  ztl_dict_set_int(source, "a", 10);
  // Both sides now hold a = 10 and b = 2, one written through each.
  EXPECT_EQ(2u, sizeOf(source));
  int32_t v = 0;
  EXPECT_EQ(0, ztl_dict_get_int(view, "a", &v));
  EXPECT_EQ(10, v);
  EXPECT_EQ(1, ztl_dict_get_int(view, "dropped", &v));

  ztl_object* deep = ztl_dict_new();
  ASSERT_EQ(0, ztl_dict_deepcopy(source, deep));
  // The deep copy was taken while a was 10, so this later 11 must not reach it.
  ztl_dict_set_int(source, "a", 11);
  EXPECT_EQ(0, ztl_dict_get_int(deep, "a", &v));
  EXPECT_EQ(10, v);
  EXPECT_EQ(1u, deep->owner);

  // Destroying the view leaves the source intact.
  EXPECT_EQ(0, ztl_dict_destroy(view));
  EXPECT_EQ(0, ztl_dict_get_int(source, "b", &v));
  EXPECT_EQ(2, v);

  ztl_object* notDict = ztl_list_new();
  // The dictionary's own copy wants a dictionary on both sides and does not turn another kind into
  // one.
  EXPECT_EQ(1, ztl_dict_copy(source, notDict));
  EXPECT_EQ(1, ztl_dict_copy(notDict, source));
  ztl_list_destroy(notDict);
  ztl_dict_destroy(source);
  ztl_dict_destroy(deep);
}

TEST(ZtlDict, Dump) {
  ztl_object* dict = ztl_dict_new();
  ztl_dict_set_int(dict, "n", 5);
  ztl_dict_set_bool(dict, "flag", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ztl_dict_dump(dict));
  // The line breaks come from the dumped values. A bool has no dump operation installed, so the
  // output stops right after the last "value:".
  EXPECT_EQ("key:ztl_string:n\nvalue:ztl_int:5\nkey:ztl_string:flag\nvalue:",
            testing::internal::GetCapturedStdout());
  // The table has no dump entry for a dictionary, so printing goes through ztl_dict_dump by name.
  EXPECT_EQ(nullptr, dict->dump);
  ztl_dict_destroy(dict);
}

TEST(ZtlDict, OutOfMemoryIsReported) {
  ztl_object* dict = ztl_dict_new();
  ztl_dict_set_int(dict, "keep", 1);
  // Every allocation of a new pair failing in turn: the set reports it and
  // the dictionary stays as it was.
  for (int failFrom = 0; failFrom < 10; ++failFrom) {
    SCOPED_TRACE(failFrom);
    int rc = 0;
    {
      // Lets failFrom allocations succeed and fails those after them. The inner scope ends the
      // failures before the checks run.
      FailingAlloc alloc(failFrom);
      rc = ztl_dict_set_string(dict, "new", "value");
    }
    if (rc == 0) {
      break;
    }
    EXPECT_EQ(1u, sizeOf(dict));
  }
  // Also proves that some round got enough memory: "keep" plus "new" makes 2, whereas ten failures
  // would leave 1.
  ASSERT_EQ(2u, sizeOf(dict));
  {
    FailingAlloc alloc(0);
    // A replacement that cannot be allocated must leave the old value 1 in place.
    EXPECT_EQ(1, ztl_dict_set_int(dict, "keep", 2));
  }
  int32_t v = 0;
  EXPECT_EQ(0, ztl_dict_get_int(dict, "keep", &v));
  EXPECT_EQ(1, v);

  ztl_object* dest = ztl_dict_new();
  ztl_dict_set_int(dest, "old", 3);
  for (int failFrom = 0; failFrom < 12; ++failFrom) {
    SCOPED_TRACE(failFrom);
    int rc = 0;
    {
      FailingAlloc alloc(failFrom);
      rc = ztl_dict_deepcopy(dict, dest);
    }
    if (rc == 0) {
      EXPECT_EQ(2u, sizeOf(dest));
      break;
    }
    // A failed deep copy must not have emptied the destination first; "old" goes only once the
    // whole copy has succeeded.
    EXPECT_EQ(0, ztl_dict_get_int(dest, "old", &v));
  }
  ztl_dict_destroy(dest);
  ztl_dict_destroy(dict);
}

}  // namespace
