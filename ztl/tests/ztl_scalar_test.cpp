/*
 * Checks the single-value kinds (string, int, bool, double, fraction and voidptr) through their
 * own calls and through the generic ones. Dumps write to stdout, so dumpOf captures the stream and
 * returns the text along with the status. Objects are held by plain pointers here, and each test
 * destroys its own at the end. Several tests copy across kinds, after which the destination must
 * behave and be destroyed as its new kind.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "qvtest/failing_alloc.h"
#include "ztl/ztl.h"

namespace {

// Returns the printed text and passes the status through `rc`, which must not be null. GoogleTest
// allows one stdout capture at a time, so a caller must not have one open.
std::string dumpOf(ztl_object* obj, int* rc) {
  testing::internal::CaptureStdout();
  *rc = ztl_object_dump(obj);
  return testing::internal::GetCapturedStdout();
}

TEST(ZtlString, SizeTextAndDump) {
  ztl_object* s = ztl_string_new("");
  ASSERT_NE(nullptr, s);
  uint32_t size = 99;
  EXPECT_EQ(0, ztl_object_size(s, &size));
  EXPECT_EQ(0u, size);
  // Deinit drops the text but keeps the object, which can be given a new text below.
  EXPECT_EQ(0, ztl_object_deinit(s));
  EXPECT_EQ(0, ztl_object_size(s, &size));
  // UINT32_MAX marks a string that has no text, as opposed to a text of length 0.
  EXPECT_EQ(UINT32_MAX, size);
  int rc = 0;
  EXPECT_EQ("", dumpOf(s, &rc));
  EXPECT_EQ(1, rc);
  EXPECT_EQ(0, ztl_string_set(s, "hello"));
  EXPECT_EQ("ztl_string:hello\n", dumpOf(s, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1, ztl_object_size(s, nullptr));
  EXPECT_EQ(0, ztl_object_destroy(s));
}

TEST(ZtlString, GetSetAndCopyTo) {
  ztl_object* s = ztl_string_new("abcdef");
  const char* text = nullptr;
  EXPECT_EQ(0, ztl_string_get(s, &text));
  EXPECT_STREQ("abcdef", text);

  char buf[8] = "zzzzzzz";
  // The size counts the terminator: 3 bytes take two letters.
  EXPECT_EQ(0, ztl_string_copy_to(s, buf, 3));
  EXPECT_STREQ("ab", buf);
  EXPECT_EQ(0, ztl_string_copy_to(s, buf, sizeof(buf)));
  EXPECT_STREQ("abcdef", buf);
  EXPECT_EQ(1, ztl_string_copy_to(s, buf, 0));
  EXPECT_EQ(1, ztl_string_set(s, nullptr));
  // The refused null must not have cost the string its old text.
  EXPECT_STREQ("abcdef", static_cast<const char*>(s->value.p));

  ztl_object* i = ztl_int_new(3);
  const char* untouched = "keep";
  EXPECT_EQ(1, ztl_string_get(i, &untouched));
  EXPECT_STREQ("keep", untouched);
  EXPECT_EQ(1, ztl_string_set(i, "x"));
  EXPECT_EQ(1, ztl_string_copy_to(i, buf, sizeof(buf)));
  // The string's destroy refuses other kinds.
  EXPECT_EQ(1, ztl_string_destroy(i));
  // The refused destroy above released nothing, so the int still needs its own.
  EXPECT_EQ(0, ztl_object_destroy(i));

  {
    // A failed copy keeps the old text.
    FailingAlloc alloc(0);
    // With an allowance of 0 the very first allocation fails, so the new text must be obtained
    // before the old one is given up.
    EXPECT_EQ(1, ztl_string_set(s, "new"));
    EXPECT_EQ(nullptr, ztl_string_new("x"));
  }
  EXPECT_STREQ("abcdef", static_cast<const char*>(s->value.p));
  ztl_object_destroy(s);
}

TEST(ZtlString, CopyReplacesDestination) {
  ztl_object* src = ztl_string_new("source");
  ztl_object* dst = ztl_string_new("destination");
  ASSERT_EQ(0, ztl_object_copy(src, dst));
  EXPECT_STREQ("source", static_cast<const char*>(dst->value.p));
  // Each string needs a buffer of its own, since both are destroyed below.
  EXPECT_NE(src->value.p, dst->value.p);

  ztl_object* number = ztl_int_new(5);
  // The destination need not be a string beforehand: the int takes on the source's kind.
  ASSERT_EQ(0, ztl_object_deepcopy(src, number));
  EXPECT_EQ(ZTL_TYPE_STRING, number->type);
  EXPECT_STREQ("source", static_cast<const char*>(number->value.p));

  // A string without text copies as a string without text.
  ztl_object* empty = ztl_string_create();
  ztl_object* list = ztl_list_new();
  ASSERT_EQ(0, ztl_object_copy(empty, list));
  EXPECT_EQ(ZTL_TYPE_STRING, list->type);
  EXPECT_EQ(nullptr, list->value.p);

  // `number` and `list` were made as other kinds and are strings by now; destroy follows the
  // current kind.
  for (ztl_object* obj : {src, dst, number, empty, list}) {
    ztl_object_destroy(obj);
  }
}

TEST(ZtlScalar, DumpLines) {
  // The objects are made while the table is filled, so the loop has to destroy each one. A null
  // `line` marks the row whose text is built at run time, because the printed form of a null
  // pointer depends on the platform.
  struct Case {
    const char* name;
    ztl_object* obj;
    const char* line;
  } cases[] = {
      {"int", ztl_int_new(-5), "ztl_int:-5\n"},
      {"double", ztl_double_new(2.5), "ztl_double:2.500000\n"},
      {"fraction", ztl_fraction_new(3, 4), "ztl_fraction:3/4\n"},
      {"voidptr", ztl_voidptr_new(nullptr), nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int rc = 1;
    std::string out = dumpOf(c.obj, &rc);
    EXPECT_EQ(0, rc);
    if (c.line) {
      EXPECT_EQ(c.line, out);
    } else {
      char expected[64];
      snprintf(expected, sizeof(expected), "ztl_voidptr:%p\n", static_cast<void*>(nullptr));
      EXPECT_EQ(expected, out);
    }
    ztl_object_destroy(c.obj);
  }
  ztl_object* b = ztl_bool_new(1);
  // A bool has no dump operation installed, so the generic dump cannot print it and its own
  // function is called directly.
  EXPECT_EQ(nullptr, b->dump);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, ztl_bool_dump(b));
  EXPECT_EQ("ztl_bool:true\n", testing::internal::GetCapturedStdout());
  EXPECT_EQ(1, ztl_bool_dump(nullptr));
  ztl_object_destroy(b);
}

TEST(ZtlScalar, CreateGetSetAndCopy) {
  ztl_object* i = ztl_int_create();
  ASSERT_NE(nullptr, i);
  EXPECT_EQ(ZTL_TYPE_INT, i->type);
  EXPECT_EQ(0, ztl_int_set(i, 17));
  int32_t v = 0;
  EXPECT_EQ(0, ztl_int_get(i, &v));
  EXPECT_EQ(17, v);
  EXPECT_EQ(1, ztl_int_get(nullptr, &v));

  ztl_object* b = ztl_bool_create();
  EXPECT_EQ(ZTL_TYPE_BOOL, b->type);
  ztl_bool_set(b, 1);
  ztl_bool_get(b, &v);
  EXPECT_EQ(1, v);

  ztl_object* d = ztl_double_create();
  EXPECT_EQ(0, ztl_double_set(d, -1.25));
  double dv = 0;
  EXPECT_EQ(0, ztl_object_get_double(d, &dv));
  EXPECT_EQ(-1.25, dv);

  ztl_object* f = ztl_fraction_create();
  EXPECT_EQ(0, ztl_fraction_set(f, 6, 7));
  int32_t n = 0;
  int32_t den = 0;
  EXPECT_EQ(0, ztl_fraction_get(f, &n, &den));
  EXPECT_EQ(6, n);
  EXPECT_EQ(7, den);
  // Both outputs are required; one alone is refused.
  EXPECT_EQ(1, ztl_fraction_get(f, &n, nullptr));

  int target = 0;
  ztl_object* p = ztl_voidptr_create();
  EXPECT_EQ(0, ztl_voidptr_set(p, &target));
  void* out = nullptr;
  EXPECT_EQ(0, ztl_voidptr_get(p, &out));
  EXPECT_EQ(&target, out);
  // The typed getter checks the kind, so an int is not read as a pointer.
  EXPECT_EQ(1, ztl_voidptr_get(i, &out));

  // Copies take the source's kind and value.
  ztl_object* copy = ztl_string_new("replaced");
  EXPECT_EQ(0, ztl_object_copy(f, copy));
  EXPECT_EQ(ZTL_TYPE_FRACTION, copy->type);
  EXPECT_EQ(6, copy->value.frac.num);
  EXPECT_EQ(0, ztl_object_deepcopy(p, copy));
  EXPECT_EQ(ZTL_TYPE_VOIDPTR, copy->type);
  // Even a deep copy of a voidptr copies the address alone and not what it points to.
  EXPECT_EQ(&target, copy->value.p);
  uint32_t size = 0;
  EXPECT_EQ(0, ztl_object_size(copy, &size));
  EXPECT_EQ(1u, size);
  EXPECT_EQ(1, ztl_object_copy(nullptr, copy));

  // `target` is a local variable that two of these objects point to, so destroying them must leave
  // it alone.
  for (ztl_object* obj : {i, b, d, f, p, copy}) {
    EXPECT_EQ(0, ztl_object_destroy(obj));
  }
}

}  // namespace
