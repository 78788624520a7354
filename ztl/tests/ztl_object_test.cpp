/*
 * Pins down the kind-independent object calls: reading a value as another type, storing raw
 * values, building objects from raw values, comparing, and dispatching through the operation
 * pointers an object carries. Conversion tests walk tables whose rows build their object through a
 * function, and ObjectPtr destroys it after the row. Output variables start at marker values, so a
 * call that stores nothing can be told from one that stores a result. Return codes follow one
 * convention: 0 for done, 1 for refused or inexact.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "qvtest/failing_alloc.h"
#include "ztl/ztl.h"

namespace {

// Goes through the object's own destroy operation, so one pointer type fits scalars and containers
// alike. An object without operations cannot be released this way; see `bare` in DispatchAndReset.
struct ObjectDeleter {
  void operator()(ztl_object* obj) const { ztl_object_destroy(obj); }
};
using ObjectPtr = std::unique_ptr<ztl_object, ObjectDeleter>;

ObjectPtr str(const char* text) {
  return ObjectPtr(ztl_string_new(text));
}
ObjectPtr num(int32_t v) {
  return ObjectPtr(ztl_int_new(v));
}
ObjectPtr flag(int32_t v) {
  return ObjectPtr(ztl_bool_new(v));
}
ObjectPtr dbl(double v) {
  return ObjectPtr(ztl_double_new(v));
}
ObjectPtr frac(int32_t n, int32_t d) {
  return ObjectPtr(ztl_fraction_new(n, d));
}

// One conversion row, shared by the int and bool tables. `value` is checked even when `rc` is 1,
// because a conversion that reports 1 may still store its best result.
struct IntCase {
  const char* name;
  std::function<ObjectPtr()> make;
  int rc;
  int32_t value;
};

TEST(ZtlObjectGet, AsInt) {
  // Halves round away from zero: 2.5 gives 3, -2.5 gives -3, and 7/2 is 3.5 and gives 4. Values
  // out of range return 1 and store the nearest limit, and text with a tail returns 1 but stores
  // the leading number.
  const IntCase cases[] = {
      {"string 42", [] { return str("42"); }, 0, 42},
      {"string 42x", [] { return str("42x"); }, 1, 42},
      {"string -17", [] { return str("-17"); }, 0, -17},
      {"string too large", [] { return str("99999999999"); }, 1, INT32_MAX},
      {"int", [] { return num(-9); }, 0, -9},
      {"bool", [] { return flag(1); }, 0, 1},
      {"double 2.5", [] { return dbl(2.5); }, 0, 3},
      {"double -2.5", [] { return dbl(-2.5); }, 0, -3},
      {"double -2.7", [] { return dbl(-2.7); }, 0, -3},
      {"double 2.4", [] { return dbl(2.4); }, 0, 2},
      {"double -0.4", [] { return dbl(-0.4); }, 0, 0},
      {"double too large", [] { return dbl(1e12); }, 1, INT32_MAX},
      {"double too small", [] { return dbl(-1e12); }, 1, INT32_MIN},
      {"fraction 7/2", [] { return frac(7, 2); }, 0, 4},
      {"fraction -7/2", [] { return frac(-7, 2); }, 0, -4},
      {"fraction 1/3", [] { return frac(1, 3); }, 0, 0},
      {"fraction 1/0", [] { return frac(1, 0); }, 1, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr obj = c.make();
    // No row expects 12345, so a conversion that stored nothing fails the value check.
    int32_t out = 12345;
    EXPECT_EQ(c.rc, ztl_object_get_int(obj.get(), &out));
    EXPECT_EQ(c.value, out);
  }
}

TEST(ZtlObjectGet, AsBool) {
  // Doubles act as if rounded to an int first: 0.4 becomes 0 and is false, -0.5 becomes -1 and is
  // true. Fractions do not: 1/9 is true although it would round to 0. The false words are matched
  // in more than one letter case.
  const IntCase cases[] = {
      {"Off", [] { return str("Off"); }, 0, 0},
      {"empty", [] { return str(""); }, 0, 0},
      {"FALSE", [] { return str("FALSE"); }, 0, 0},
      {"no", [] { return str("No"); }, 0, 0},
      {"zero text", [] { return str("0"); }, 0, 0},
      {"yes", [] { return str("yes"); }, 0, 1},
      {"on", [] { return str("on"); }, 0, 1},
      {"int 0", [] { return num(0); }, 0, 0},
      {"int -3", [] { return num(-3); }, 0, 1},
      {"double 0.4", [] { return dbl(0.4); }, 0, 0},
      {"double -0.5", [] { return dbl(-0.5); }, 0, 1},
      {"fraction 0/5", [] { return frac(0, 5); }, 0, 0},
      {"fraction 1/9", [] { return frac(1, 9); }, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr obj = c.make();
    int32_t out = 77;
    EXPECT_EQ(c.rc, ztl_object_get_bool(obj.get(), &out));
    EXPECT_EQ(c.value, out);
  }
}

TEST(ZtlObjectGet, AsDouble) {
  struct Case {
    const char* name;
    std::function<ObjectPtr()> make;
    int rc;
    // The text rows guard against going through an integer: "2.75" must not come back as 2.
    // Trailing text returns 1 but still stores the 3.5 in front of it.
    double value;
  } const cases[] = {
      {"string keeps its fraction", [] { return str("2.75"); }, 0, 2.75},
      {"negative string", [] { return str("-0.125"); }, 0, -0.125},
      {"string with trailing text", [] { return str("3.5kg"); }, 1, 3.5},
      {"int", [] { return num(-5); }, 0, -5.0},
      {"bool", [] { return flag(1); }, 0, 1.0},
      {"double", [] { return dbl(6.25); }, 0, 6.25},
      {"fraction", [] { return frac(3, 4); }, 0, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr obj = c.make();
    double out = -1;
    EXPECT_EQ(c.rc, ztl_object_get_double(obj.get(), &out));
    EXPECT_DOUBLE_EQ(c.value, out);
  }
}

TEST(ZtlObjectGet, AsString) {
  // `size` is the room in the buffer with the terminator included, so 3 bytes hold "ab" and 4
  // bytes hold "abc". Cutting the text is not an error: 123456 into 4 bytes gives "123" and
  // returns 0. Refused rows must leave the buffer as it was.
  struct Case {
    const char* name;
    std::function<ObjectPtr()> make;
    uint32_t size;
    int rc;
    const char* text;
  } const cases[] = {
      {"string", [] { return str("hello"); }, 16, 0, "hello"},
      {"six letters into 3 bytes", [] { return str("abcdef"); }, 3, 0, "ab"},
      {"exactly size - 1", [] { return str("abc"); }, 4, 0, "abc"},
      {"int", [] { return num(-42); }, 16, 0, "-42"},
      {"bool", [] { return flag(7); }, 16, 0, "true"},
      {"bool false", [] { return flag(0); }, 16, 0, "false"},
      {"double", [] { return dbl(1.5); }, 16, 0, "1.500000"},
      {"fraction 1/3", [] { return frac(1, 3); }, 16, 0, "0.333333"},
      {"int cut to size", [] { return num(123456); }, 4, 0, "123"},
      {"voidptr", [] { return ObjectPtr(ztl_voidptr_new(nullptr)); }, 16, 1, "untouched"},
      {"list", [] { return ObjectPtr(ztl_list_new()); }, 16, 1, "untouched"},
      {"no room at all", [] { return str("x"); }, 0, 1, "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr obj = c.make();
    char buf[32] = "untouched";
    // The table is const and the call takes a writable pointer to the size, hence the local copy.
    uint32_t size = c.size;
    EXPECT_EQ(c.rc, ztl_object_get(obj.get(), ZTL_TYPE_STRING, buf, &size));
    EXPECT_STREQ(c.text, buf);
  }
  ObjectPtr s = str("x");
  char buf[4];
  // Without a size the room in the buffer is unknown, so the call is refused.
  EXPECT_EQ(1, ztl_object_get(s.get(), ZTL_TYPE_STRING, buf, nullptr));
  // The form that takes the size by pointer.
  uint32_t size = sizeof buf;
  EXPECT_EQ(0, ztl_object_get_string_ptr(s.get(), buf, &size));
  EXPECT_STREQ("x", buf);
  EXPECT_EQ(1, ztl_object_get_string_ptr(s.get(), buf, nullptr));
}

TEST(ZtlObjectGet, AsFraction) {
  // A double is scaled by 1000 and not reduced, so 0.3 becomes 300/1000 rather than 3/10. Text
  // writes the numerator alone, which leaves the denominator at its preset -1.
  struct Case {
    const char* name;
    std::function<ObjectPtr()> make;
    int rc;
    int32_t num;
    int32_t den;
  } const cases[] = {
      {"double 0.3", [] { return dbl(0.3); }, 0, 300, 1000},
      {"double -0.3", [] { return dbl(-0.3); }, 0, -300, 1000},
      {"fraction", [] { return frac(5, 8); }, 0, 5, 8},
      {"int", [] { return num(7); }, 0, 7, 1},
      {"string sets the numerator only", [] { return str("12"); }, 0, 12, -1},
      {"voidptr", [] { return ObjectPtr(ztl_voidptr_new(nullptr)); }, 1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectPtr obj = c.make();
    int32_t n = -1;
    int32_t d = -1;
    EXPECT_EQ(c.rc, ztl_object_get(obj.get(), ZTL_TYPE_FRACTION, &n, &d));
    EXPECT_EQ(c.num, n);
    EXPECT_EQ(c.den, d);
  }
}

// Reads that hand out pointers rather than converted values. What they return still belongs to the
// object, so nothing obtained here is released separately.
TEST(ZtlObjectGet, PointersObjectsAndContainers) {
  int target = 0;
  ObjectPtr vp(ztl_voidptr_new(&target));
  void* out = nullptr;
  EXPECT_EQ(0, ztl_object_get_voidptr(vp.get(), &out));
  EXPECT_EQ(&target, out);

  ObjectPtr i = num(3);
  // Preset to a known address, to show that a refused read leaves the output alone.
  out = &target;
  EXPECT_EQ(1, ztl_object_get_voidptr(i.get(), &out));
  EXPECT_EQ(&target, out);

  ObjectPtr s = str("text");
  const char* text = nullptr;
  EXPECT_EQ(0, ztl_object_get(s.get(), ZTL_TYPE_TEXTPTR, &text, nullptr));
  // The text is lent, not copied: the pointer is the object's own buffer and is good only while
  // the object keeps that text.
  EXPECT_EQ(s->value.p, text);
  EXPECT_EQ(1, ztl_object_get(i.get(), ZTL_TYPE_TEXTPTR, &text, nullptr));

  ztl_object* self = nullptr;
  EXPECT_EQ(0, ztl_object_get(i.get(), ZTL_TYPE_OBJECT, &self, nullptr));
  EXPECT_EQ(i.get(), self);

  ObjectPtr list(ztl_list_new());
  ztl_object* asList = nullptr;
  EXPECT_EQ(0, ztl_object_get_list(list.get(), &asList));
  EXPECT_EQ(list.get(), asList);
  ztl_object* asDict = nullptr;
  // Container kinds do not stand in for each other: a list is refused as a dictionary and as a
  // stack, and the output stays null.
  EXPECT_EQ(1, ztl_object_get_dict(list.get(), &asDict));
  EXPECT_EQ(nullptr, asDict);
  EXPECT_EQ(1, ztl_object_get_stack(list.get(), &asDict));

  int32_t untouched = 5;
  // A result of 0 does not prove that something was stored: type code 13 returns 0 and writes
  // nothing.
  EXPECT_EQ(0, ztl_object_get(i.get(), 13, &untouched, nullptr));
  EXPECT_EQ(5, untouched);
  EXPECT_EQ(1, ztl_object_get(nullptr, ZTL_TYPE_INT, &untouched, nullptr));
  EXPECT_EQ(1, ztl_object_get(i.get(), ZTL_TYPE_INT, nullptr, nullptr));
}

TEST(ZtlObjectSet, StoresRawValues) {
  ObjectPtr s = str("old");
  // The count includes the terminator, so 4 keeps three letters of "abcdef".
  uint32_t count = 4;
  EXPECT_EQ(0, ztl_object_set(s.get(), ZTL_TYPE_STRING, "abcdef", &count));
  EXPECT_STREQ("abc", static_cast<const char*>(s->value.p));
  EXPECT_EQ(1, ztl_object_set(s.get(), ZTL_TYPE_STRING, "abcdef", nullptr));

  ObjectPtr f(ztl_fraction_create());
  int32_t n = 2;
  int32_t d = 9;
  // A fraction is the kind that uses both pointers, numerator first and denominator second.
  EXPECT_EQ(0, ztl_object_set(f.get(), ZTL_TYPE_FRACTION, &n, &d));
  EXPECT_EQ(2, f->value.frac.num);
  EXPECT_EQ(9, f->value.frac.den);
  EXPECT_EQ(ZTL_TYPE_FRACTION, f->type);

  ObjectPtr i = num(1);
  int32_t v = 44;
  EXPECT_EQ(0, ztl_object_set(i.get(), ZTL_TYPE_INT, &v, nullptr));
  EXPECT_EQ(44, i->value.i);
  // As with reading, a type code the call does not handle returns 0 rather than 1.
  EXPECT_EQ(0, ztl_object_set(i.get(), 99, &v, nullptr));
  EXPECT_EQ(1, ztl_object_set(i.get(), ZTL_TYPE_INT, nullptr, nullptr));
  EXPECT_EQ(1, ztl_object_set(nullptr, ZTL_TYPE_INT, &v, nullptr));
}

TEST(ZtlObjectNewFrom, MakesOwnCopies) {
  char text[] = "copy me";
  ObjectPtr s(ztl_object_new_from(ZTL_TYPE_STRING, text, nullptr));
  ASSERT_TRUE(s);
  // Changing the source afterwards shows whether the object has text of its own.
  text[0] = 'X';
  EXPECT_STREQ("copy me", static_cast<const char*>(s->value.p));

  int32_t n = 3;
  int32_t d = 4;
  ObjectPtr f(ztl_object_new_from(ZTL_TYPE_FRACTION, &n, &d));
  ASSERT_TRUE(f);
  EXPECT_EQ(3, f->value.frac.num);
  EXPECT_EQ(4, f->value.frac.den);

  double x = 0.5;
  ObjectPtr dv(ztl_object_new_from(ZTL_TYPE_DOUBLE, &x, nullptr));
  ASSERT_TRUE(dv);
  EXPECT_EQ(ZTL_TYPE_DOUBLE, dv->type);

  ObjectPtr vp(ztl_object_new_from(ZTL_TYPE_VOIDPTR, &x, nullptr));
  ASSERT_TRUE(vp);
  // For a voidptr the argument is itself the value to keep. For the double above, the argument is
  // the address the value is read from.
  EXPECT_EQ(&x, vp->value.p);

  // Null is the answer to a borrowed text pointer, a container kind without a source, an unknown
  // type code and a missing value.
  EXPECT_EQ(nullptr, ztl_object_new_from(ZTL_TYPE_TEXTPTR, text, nullptr));
  EXPECT_EQ(nullptr, ztl_object_new_from(ZTL_TYPE_FIFO, nullptr, nullptr));
  EXPECT_EQ(nullptr, ztl_object_new_from(77, text, nullptr));
  EXPECT_EQ(nullptr, ztl_object_new_from(ZTL_TYPE_INT, nullptr, nullptr));

  // A list holding a dictionary is copied all the way down.
  ObjectPtr inner(ztl_dict_new());
  ztl_dict_set_int(inner.get(), "k", 5);
  ObjectPtr list(ztl_list_new());
  // `inner` stays with its ObjectPtr after the append; the list does not take it over.
  ztl_list_append_object(list.get(), inner.get());
  ObjectPtr copy(ztl_object_new_from(ZTL_TYPE_OBJECT, list.get(), nullptr));
  ASSERT_TRUE(copy);
  EXPECT_EQ(ZTL_TYPE_LIST, copy->type);
  ztl_object* innerCopy = nullptr;
  // `innerCopy` is lent by `copy`, so it must not be destroyed here.
  ASSERT_EQ(0, ztl_list_get_object(copy.get(), 0, &innerCopy));
  // The change to 6 comes after the copy was made, so a copy that shared the dictionary would now
  // read 6 instead of 5.
  ztl_dict_set_int(inner.get(), "k", 6);
  int32_t k = 0;
  EXPECT_EQ(0, ztl_dict_get_int(innerCopy, "k", &k));
  EXPECT_EQ(5, k);

  ObjectPtr listCopy(ztl_object_new_from(ZTL_TYPE_LIST, list.get(), nullptr));
  ASSERT_TRUE(listCopy);
  uint32_t size = 0;
  ztl_list_size(listCopy.get(), &size);
  EXPECT_EQ(1u, size);
  // The kind asked for must match the source: a list does not become a dictionary.
  EXPECT_EQ(nullptr, ztl_object_new_from(ZTL_TYPE_DICT, list.get(), nullptr));
}

TEST(ZtlObjectNewFrom, FailsCleanlyWithoutMemory) {
  // Filled before any FailingAlloc exists, so that only the allocations of the copy can fail.
  ObjectPtr list(ztl_list_new());
  for (int i = 0; i < 5; ++i) {
    ztl_list_append_string(list.get(), "element");
  }
  // Every allocation position of a deep copy, failing in turn, must give
  // null without leaking (checked by the sanitizer build).
  for (int failFrom = 0; failFrom < 20; ++failFrom) {
    SCOPED_TRACE(failFrom);
    // Lets `failFrom` allocations through and refuses the rest. It lives for one pass, so each
    // pass starts with a fresh count, and a copy is destroyed under the same allocator that made
    // it.
    FailingAlloc alloc(failFrom);
    ztl_object* copy = ztl_object_new_from(ZTL_TYPE_OBJECT, list.get(), nullptr);
    // Once the allowance covers the whole copy it succeeds, and must then hold all five elements;
    // a partly filled list is never acceptable.
    if (copy) {
      uint32_t size = 0;
      ztl_list_size(copy, &size);
      EXPECT_EQ(5u, size);
      ztl_object_destroy(copy);
    }
  }
}

TEST(ZtlObjectCompare, Bits) {
  int target = 0;
  // `bits` is the exact set of flags, so an extra flag fails as well as a missing one. Numbers
  // compare by value across types and with some slack, as 3 against 3.0000001 shows. For texts
  // LESS gives no order: "abd" against "abc" yields it too. Lists report only their type, and two
  // voidptr with one target share storage without being called equal.
  struct Case {
    const char* name;
    ObjectPtr a;
    ObjectPtr b;
    int bits;
  } cases[] = {
      {"int 3 and double 3.0000001", num(3), dbl(3.0000001), ZTL_CMP_EQUAL},
      {"int 2 and int 5", num(2), num(5), ZTL_CMP_SAME_TYPE | ZTL_CMP_LESS},
      {"int 5 and bool 1", num(5), flag(1), ZTL_CMP_GREATER},
      {"double 5 and int 2", dbl(5), num(2), ZTL_CMP_GREATER},
      {"fraction 1/2 and double 0.5", frac(1, 2), dbl(0.5), ZTL_CMP_EQUAL},
      {"int min and int max", num(INT32_MIN), num(INT32_MAX), ZTL_CMP_SAME_TYPE | ZTL_CMP_LESS},
      {"two voidptr to one target", ObjectPtr(ztl_voidptr_new(&target)), ObjectPtr(ztl_voidptr_new(&target)),
       ZTL_CMP_SAME_TYPE | ZTL_CMP_SAME_STORAGE},
      {"voidptr and int", ObjectPtr(ztl_voidptr_new(&target)), num(1), 0},
      {"equal texts", str("abc"), str("abc"), ZTL_CMP_SAME_TYPE | ZTL_CMP_EQUAL},
      {"different texts", str("abd"), str("abc"), ZTL_CMP_SAME_TYPE | ZTL_CMP_LESS},
      {"text and number", str("5"), num(5), ZTL_CMP_EQUAL},
      {"two lists", ObjectPtr(ztl_list_new()), ObjectPtr(ztl_list_new()), ZTL_CMP_SAME_TYPE},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.bits, ztl_object_compare(c.a.get(), c.b.get()));
  }
  ObjectPtr i = num(1);
  // An object compared with itself sets three flags at once: type, value and storage.
  EXPECT_EQ(ZTL_CMP_SAME_TYPE | ZTL_CMP_EQUAL | ZTL_CMP_SAME_STORAGE, ztl_object_compare(i.get(), i.get()));
  EXPECT_EQ(0, ztl_object_compare(i.get(), nullptr));
}

TEST(ZtlObjectGeneric, DispatchAndReset) {
  ObjectPtr i = num(9);
  uint32_t size = 0;
  EXPECT_EQ(0, ztl_object_size(i.get(), &size));
  EXPECT_EQ(1u, size);

  // A bare object has no operations, so every generic call on it below returns 1 instead of
  // calling through a null pointer.
  ztl_object* bare = ztl_object_new();
  ASSERT_NE(nullptr, bare);
  EXPECT_EQ(1, ztl_object_init(bare));
  EXPECT_EQ(1, ztl_object_deinit(bare));
  EXPECT_EQ(1, ztl_object_clear(bare));
  EXPECT_EQ(1, ztl_object_dump(bare));
  EXPECT_EQ(1, ztl_object_size(bare, &size));
  EXPECT_EQ(1, ztl_object_copy(bare, i.get()));
  // The refused destroy leaves the object alive, which is why it can be used further and is
  // released with ztl_mem_free at the end.
  EXPECT_EQ(1, ztl_object_destroy(bare));

  EXPECT_EQ(0, ztl_object_copy_methods(i.get(), bare));
  EXPECT_EQ(i->dump, bare->dump);
  // The dump operation was carried over, but init remains null on the target.
  EXPECT_EQ(nullptr, bare->init);
  bare->type = 42;
  // Reset drops the operations but keeps the type code, here 42.
  EXPECT_EQ(0, ztl_object_reset(bare));
  EXPECT_EQ(42u, bare->type);
  EXPECT_EQ(nullptr, bare->dump);
  ztl_mem_free(bare);

  ObjectPtr target = str("old text");
  // Copying may change the kind of the destination: the string object becomes an int, and its
  // ObjectPtr then destroys it as one.
  EXPECT_EQ(0, ztl_object_copy(i.get(), target.get()));
  EXPECT_EQ(ZTL_TYPE_INT, target->type);
  EXPECT_EQ(9, target->value.i);
  EXPECT_EQ(1, ztl_object_copy(i.get(), nullptr));
}

}  // namespace
