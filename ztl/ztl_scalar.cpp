/*
 * Implements the kinds that hold one value: string, int, bool, double, fraction and void pointer.
 * Each kind has a constant operation table that its init function installs, and generic code then
 * reaches the kind through the pointers in the object. Strings own heap text and so have their own
 * copy, deinit and destroy. The other kinds keep their data in the value word itself and forward
 * those operations to a few shared helpers. Status functions return 0 on success and 1 on failure,
 * and the creating functions return null when no object can be made.
 */
#include <stdio.h>
#include <string.h>

#include "ztl/ztl_scalar.h"
#include "ztl_ops.h"

namespace {

// The entries are positional and must follow the field order of ztl_ops. Several fields share one
// function type, so swapping, say, deinit and clear would still compile.
constexpr ztl_ops kStringOps = {ZTL_TYPE_STRING, ztl_string_init,     ztl_string_deinit,
                                ztl_string_copy, ztl_string_deepcopy, ztl_string_clear,
                                ztl_string_size, ztl_string_dump,     ztl_string_destroy};
constexpr ztl_ops kIntOps = {ZTL_TYPE_INT,  ztl_int_init, ztl_int_deinit, ztl_int_copy,   ztl_int_deepcopy,
                             ztl_int_clear, ztl_int_size, ztl_int_dump,   ztl_int_destroy};
// The bool has no installed dump; ztl_bool_dump is a plain function.
constexpr ztl_ops kBoolOps = {ZTL_TYPE_BOOL, ztl_bool_init,     ztl_bool_deinit,
                              ztl_bool_copy, ztl_bool_deepcopy, ztl_bool_clear,
                              ztl_bool_size, nullptr,           ztl_bool_destroy};
constexpr ztl_ops kDoubleOps = {ZTL_TYPE_DOUBLE, ztl_double_init,     ztl_double_deinit,
                                ztl_double_copy, ztl_double_deepcopy, ztl_double_clear,
                                ztl_double_size, ztl_double_dump,     ztl_double_destroy};
constexpr ztl_ops kFractionOps = {ZTL_TYPE_FRACTION, ztl_fraction_init,     ztl_fraction_deinit,
                                  ztl_fraction_copy, ztl_fraction_deepcopy, ztl_fraction_clear,
                                  ztl_fraction_size, ztl_fraction_dump,     ztl_fraction_destroy};
constexpr ztl_ops kVoidptrOps = {ZTL_TYPE_VOIDPTR, ztl_voidptr_init,     ztl_voidptr_deinit,
                                 ztl_voidptr_copy, ztl_voidptr_deepcopy, ztl_voidptr_clear,
                                 ztl_voidptr_size, ztl_voidptr_dump,     ztl_voidptr_destroy};

// Leaves the value as it was, so an init function neither releases nor resets what the object held
// before.
int install(ztl_object* obj, const ztl_ops& ops) {
  if (!obj) {
    return 1;
  }
  ztl_ops_install(obj, ops);
  return 0;
}

char* duplicate(const char* text) {
  size_t len = strlen(text);
  // One extra byte holds the terminator: "abc" has length 3, and 4 bytes are allocated and copied.
  auto* copy = static_cast<char*>(ztl_mem_malloc(len + 1));
  if (copy) {
    memcpy(copy, text, len + 1);
  }
  return copy;
}

// Serves deinit and clear for the kinds that own no heap memory. Only the null check remains to be
// done, and the stored value stays in place.
int noValueToRelease(ztl_object* obj) {
  return obj ? 0 : 1;
}

int oneValue(ztl_object* obj, uint32_t* out) {
  if (!obj || !out) {
    return 1;
  }
  *out = 1;
  return 0;
}

// Frees the record without calling deinit first, which suits only kinds whose value owns nothing.
int releaseRecord(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  ztl_mem_free(obj);
  return 0;
}

// Copies the whole value word, so one routine fits an int, a double, a fraction's two halves or a
// pointer. The init argument decides which kind dst becomes.
int copyScalar(ztl_object* src, ztl_object* dst, ztl_op_fn init) {
  if (!src || !dst) {
    return 1;
  }
  // A copy onto itself leaves the object untouched, including the owner flag that the steps below
  // would reset.
  if (src == dst) {
    return 0;
  }
  // Read out first, so src is no longer needed once the old deinit of dst has run.
  ztl_value value = src->value;
  // Has to come before init, which overwrites the deinit pointer of the former kind. If dst was a
  // string and src is the int 5, the string's deinit frees the text, then the int table goes in,
  // then 5 is stored.
  ztl_prepare_destination(dst);
  init(dst);
  dst->value = value;
  return 0;
}

template <int (*Init)(ztl_object*)>
ztl_object* createScalar() {
  ztl_object* obj = ztl_object_new();
  if (obj) {
    // The result can be ignored, since the init functions used here fail only on a null object.
    Init(obj);
  }
  return obj;
}

}  // namespace

extern "C" {

int ztl_string_init(ztl_object* obj) {
  return install(obj, kStringOps);
}

int ztl_string_deinit(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  ztl_mem_free(obj->value.p);
  // Nulling the pointer turns the object into a string without text, a state that size, copy and
  // dump recognise.
  obj->value.p = nullptr;
  return 0;
}

// Drops the text but keeps the type and table, so the object can be given new text with
// ztl_string_set.
int ztl_string_clear(ztl_object* obj) {
  return ztl_string_deinit(obj);
}

// Counts bytes without the terminator. UINT32_MAX marks a string that has no text, which keeps it
// apart from an empty one, whose size is 0.
int ztl_string_size(ztl_object* obj, uint32_t* out) {
  if (!obj || !out) {
    return 1;
  }
  *out = obj->value.p ? static_cast<uint32_t>(strlen(static_cast<const char*>(obj->value.p))) : UINT32_MAX;
  return 0;
}

int ztl_string_copy(ztl_object* src, ztl_object* dst) {
  if (!src || !dst || src->type != ZTL_TYPE_STRING) {
    return 1;
  }
  if (src == dst) {
    return 0;
  }
  char* text = nullptr;
  if (src->value.p) {
    // Duplicated before dst is touched, so running out of memory leaves dst with its old content.
    // A source without text skips this and yields a destination without text.
    text = duplicate(static_cast<const char*>(src->value.p));
    if (!text) {
      return 1;
    }
  }
  ztl_prepare_destination(dst);
  ztl_string_init(dst);
  dst->value.p = text;
  return 0;
}

// The plain copy already gives dst its own text, so nothing deeper is left to copy.
int ztl_string_deepcopy(ztl_object* src, ztl_object* dst) {
  return ztl_string_copy(src, dst);
}

int ztl_string_dump(ztl_object* obj) {
  if (!obj || !obj->value.p) {
    return 1;
  }
  printf("ztl_string:%s\n", static_cast<const char*>(obj->value.p));
  return 0;
}

int ztl_string_destroy(ztl_object* obj) {
  if (!obj || obj->type != ZTL_TYPE_STRING) {
    return 1;
  }
  // The text goes first, because its address is stored in the record freed next.
  ztl_string_deinit(obj);
  ztl_mem_free(obj);
  return 0;
}

ztl_object* ztl_string_create(void) {
  return createScalar<ztl_string_init>();
}

// Null text makes the setter fail, so the new object is destroyed and null is returned;
// ztl_string_create gives a string without text instead.
ztl_object* ztl_string_new(const char* text) {
  ztl_object* obj = ztl_string_create();
  if (obj && ztl_string_set(obj, text) != 0) {
    ztl_string_destroy(obj);
    return nullptr;
  }
  return obj;
}

int ztl_string_set(ztl_object* obj, const char* text) {
  if (!obj || obj->type != ZTL_TYPE_STRING || !text) {
    return 1;
  }
  // The new text is duplicated before the old is freed. A failure therefore keeps the old text,
  // and the argument may point into it: with "abc" stored, passing the stored pointer plus one
  // leaves "bc".
  char* copy = duplicate(text);
  if (!copy) {
    return 1;
  }
  ztl_mem_free(obj->value.p);
  obj->value.p = copy;
  return 0;
}

// Lends the internal pointer, which stays valid only until the text is replaced, cleared or
// destroyed. A string without text succeeds and yields null.
int ztl_string_get(ztl_object* obj, const char** out) {
  if (!obj || obj->type != ZTL_TYPE_STRING || !out) {
    return 1;
  }
  *out = static_cast<const char*>(obj->value.p);
  return 0;
}

int ztl_string_copy_to(ztl_object* obj, char* buffer, uint32_t count) {
  // A count of 0 is refused, as there would be no room for the terminator and count - 1 would wrap
  // around.
  if (!obj || obj->type != ZTL_TYPE_STRING || !obj->value.p || !buffer || count == 0) {
    return 1;
  }
  // Longer text is cut silently: "abcdef" with count 4 gives n = 3, and the buffer receives "abc"
  // plus the terminator.
  size_t n = strnlen(static_cast<const char*>(obj->value.p), count - 1);
  memcpy(buffer, obj->value.p, n);
  buffer[n] = '\0';
  return 0;
}

int ztl_int_init(ztl_object* obj) {
  return install(obj, kIntOps);
}

int ztl_int_deinit(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_int_clear(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_int_size(ztl_object* obj, uint32_t* out) {
  return oneValue(obj, out);
}
int ztl_int_copy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_int_init);
}
// The value word is the whole content, so deep and plain copies are the same.
int ztl_int_deepcopy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_int_init);
}
int ztl_int_destroy(ztl_object* obj) {
  return releaseRecord(obj);
}

int ztl_int_dump(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  printf("ztl_int:%d\n", obj->value.i);
  return 0;
}

ztl_object* ztl_int_create(void) {
  return createScalar<ztl_int_init>();
}

ztl_object* ztl_int_new(int32_t value) {
  ztl_object* obj = ztl_int_create();
  if (obj) {
    obj->value.i = value;
  }
  return obj;
}

// Does not look at the type id, which lets ztl_bool_get share it, since a bool also lives in
// value.i.
int ztl_int_get(ztl_object* obj, int32_t* out) {
  if (!obj || !out) {
    return 1;
  }
  *out = obj->value.i;
  return 0;
}

int ztl_int_set(ztl_object* obj, int32_t value) {
  if (!obj) {
    return 1;
  }
  obj->value.i = value;
  return 0;
}

int ztl_bool_init(ztl_object* obj) {
  return install(obj, kBoolOps);
}

int ztl_bool_deinit(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_bool_clear(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_bool_size(ztl_object* obj, uint32_t* out) {
  return oneValue(obj, out);
}
int ztl_bool_copy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_bool_init);
}
int ztl_bool_deepcopy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_bool_init);
}
int ztl_bool_destroy(ztl_object* obj) {
  return releaseRecord(obj);
}

int ztl_bool_dump(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  printf("ztl_bool:%s\n", obj->value.i ? "true" : "false");
  return 0;
}

ztl_object* ztl_bool_create(void) {
  return createScalar<ztl_bool_init>();
}

// The number is kept as given, not reduced to 0 or 1: a bool made from 2 reads back as 2 and dumps
// as "true".
ztl_object* ztl_bool_new(int32_t value) {
  ztl_object* obj = ztl_bool_create();
  if (obj) {
    obj->value.i = value;
  }
  return obj;
}

int ztl_bool_get(ztl_object* obj, int32_t* out) {
  return ztl_int_get(obj, out);
}
int ztl_bool_set(ztl_object* obj, int32_t value) {
  return ztl_int_set(obj, value);
}

int ztl_double_init(ztl_object* obj) {
  return install(obj, kDoubleOps);
}

int ztl_double_deinit(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_double_clear(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_double_size(ztl_object* obj, uint32_t* out) {
  return oneValue(obj, out);
}
int ztl_double_copy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_double_init);
}
int ztl_double_deepcopy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_double_init);
}
int ztl_double_destroy(ztl_object* obj) {
  return releaseRecord(obj);
}

int ztl_double_dump(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  // %f prints six decimals, so 0.5 appears as 0.500000.
  printf("ztl_double:%f\n", obj->value.d);
  return 0;
}

ztl_object* ztl_double_create(void) {
  return createScalar<ztl_double_init>();
}

ztl_object* ztl_double_new(double value) {
  ztl_object* obj = ztl_double_create();
  if (obj) {
    obj->value.d = value;
  }
  return obj;
}

int ztl_double_set(ztl_object* obj, double value) {
  // The generic setter takes the value by address, so the parameter's own address is passed; its
  // status is returned unchanged.
  return ztl_object_set(obj, ZTL_TYPE_DOUBLE, &value, nullptr);
}

int ztl_fraction_init(ztl_object* obj) {
  return install(obj, kFractionOps);
}

int ztl_fraction_deinit(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_fraction_clear(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_fraction_size(ztl_object* obj, uint32_t* out) {
  return oneValue(obj, out);
}
int ztl_fraction_copy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_fraction_init);
}
int ztl_fraction_deepcopy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_fraction_init);
}
int ztl_fraction_destroy(ztl_object* obj) {
  return releaseRecord(obj);
}

int ztl_fraction_dump(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  printf("ztl_fraction:%d/%d\n", obj->value.frac.num, obj->value.frac.den);
  return 0;
}

ztl_object* ztl_fraction_create(void) {
  return createScalar<ztl_fraction_init>();
}

// The parts are stored without reduction, so 2 and 4 stay 2/4 in the getter and the dump.
ztl_object* ztl_fraction_new(int32_t num, int32_t den) {
  ztl_object* obj = ztl_fraction_create();
  if (obj) {
    obj->value.frac.num = num;
    obj->value.frac.den = den;
  }
  return obj;
}

int ztl_fraction_get(ztl_object* obj, int32_t* num, int32_t* den) {
  // Both outputs are checked before either is written, so a failed call changes neither.
  if (!obj || !num || !den) {
    return 1;
  }
  *num = obj->value.frac.num;
  *den = obj->value.frac.den;
  return 0;
}

int ztl_fraction_set(ztl_object* obj, int32_t num, int32_t den) {
  if (!obj) {
    return 1;
  }
  obj->value.frac.num = num;
  obj->value.frac.den = den;
  return 0;
}

int ztl_voidptr_init(ztl_object* obj) {
  return install(obj, kVoidptrOps);
}

// The memory pointed to is not released here or in destroy; it remains the caller's to manage.
int ztl_voidptr_deinit(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_voidptr_clear(ztl_object* obj) {
  return noValueToRelease(obj);
}
int ztl_voidptr_size(ztl_object* obj, uint32_t* out) {
  return oneValue(obj, out);
}
int ztl_voidptr_copy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_voidptr_init);
}
// Even the deep copy duplicates just the address, so both objects then refer to the same memory.
int ztl_voidptr_deepcopy(ztl_object* src, ztl_object* dst) {
  return copyScalar(src, dst, ztl_voidptr_init);
}
int ztl_voidptr_destroy(ztl_object* obj) {
  return releaseRecord(obj);
}

int ztl_voidptr_dump(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  printf("ztl_voidptr:%p\n", obj->value.p);
  return 0;
}

ztl_object* ztl_voidptr_create(void) {
  return createScalar<ztl_voidptr_init>();
}

ztl_object* ztl_voidptr_new(void* ptr) {
  ztl_object* obj = ztl_voidptr_create();
  if (obj) {
    obj->value.p = ptr;
  }
  return obj;
}

int ztl_voidptr_get(ztl_object* obj, void** out) {
  return ztl_object_get(obj, ZTL_TYPE_VOIDPTR, out, nullptr);
}

// Written directly rather than through ztl_object_set, so that a null
// pointer can be stored as well.
int ztl_voidptr_set(ztl_object* obj, void* ptr) {
  if (!obj) {
    return 1;
  }
  obj->value.p = ptr;
  return 0;
}

}  // extern "C"
