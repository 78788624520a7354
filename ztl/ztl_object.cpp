/*
 * Implements the generic object: a type tag, a value and a set of method pointers that the short
 * functions here dispatch to, returning 1 when the object or the method is missing. ztl_object_get
 * converts a stored value to the type asked for through one helper per target type. ztl_object_set
 * overwrites a value, and ztl_object_new_from builds a new object from a raw value or by deep
 * copy. ztl_object_compare returns a set of flags and reuses the same conversions for operands of
 * different types.
 */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ztl/ztl_container.h"
#include "ztl/ztl_object.h"
#include "ztl/ztl_scalar.h"
#include "ztl_ops.h"

namespace {

bool isNumber(uint32_t type) {
  return type == ZTL_TYPE_INT || type == ZTL_TYPE_BOOL || type == ZTL_TYPE_DOUBLE ||
         type == ZTL_TYPE_FRACTION;
}

// Relies on the container tags being consecutive from ZTL_TYPE_DICT to ZTL_TYPE_FIFO; a new tag
// numbered in between would count as a container.
bool isContainer(uint32_t type) {
  return type >= ZTL_TYPE_DICT && type <= ZTL_TYPE_FIFO;
}

// A zero denominator gives an infinity with the sign of the numerator, or NaN for 0/0.
// roundToInt32 then turns 3/0 into INT32_MAX and reports 1.
double fractionValue(const ztl_fraction_value& f) {
  if (f.den == 0) {
    return f.num > 0 ? HUGE_VAL : (f.num < 0 ? -HUGE_VAL : NAN);
  }
  return static_cast<double>(f.num) / static_cast<double>(f.den);
}

// Rounds half away from zero; 1 when the value is not a number or does not
// fit (the nearest 32-bit value is written).
int roundToInt32(double v, int32_t* out) {
  if (isnan(v)) {
    *out = 0;
    return 1;
  }
  // Rounding comes before the range checks, so 2147483647.4 still fits while 2147483647.5 does
  // not. The checks must precede the cast, because converting an out-of-range double to int32_t is
  // undefined.
  double r = round(v);
  if (r > static_cast<double>(INT32_MAX)) {
    *out = INT32_MAX;
    return 1;
  }
  if (r < static_cast<double>(INT32_MIN)) {
    *out = INT32_MIN;
    return 1;
  }
  *out = static_cast<int32_t>(r);
  return 0;
}

// Writes *out even when it returns 1: "12abc" leaves 12 there. Empty text counts as a valid 0,
// since nothing is left over after parsing.
int parseInt32(const char* text, int32_t* out) {
  // strtoll sets errno only on failure, so an old ERANGE would otherwise be taken for an overflow.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  int rc = (*end != '\0') ? 1 : 0;
  // ERANGE covers text too large for long long, the comparisons what fits there but not in 32
  // bits: "3000000000" becomes INT32_MAX with result 1.
  if (errno == ERANGE || v > INT32_MAX || v < INT32_MIN) {
    v = v > 0 ? INT32_MAX : INT32_MIN;
    rc = 1;
  }
  *out = static_cast<int32_t>(v);
  return rc;
}

// The listed words count as false, the letters in any case; all other text is true, including
// "0.0" and " 0".
bool textIsFalse(const char* text) {
  return text[0] == '\0' || strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0 ||
         strcasecmp(text, "off") == 0 || strcasecmp(text, "no") == 0;
}

int getAsString(ztl_object* obj, char* buffer, const uint32_t* size) {
  // At least one byte is needed for the terminator, and the size minus one below must not wrap
  // around.
  if (!size || *size == 0) {
    return 1;
  }
  switch (obj->type) {
    case ZTL_TYPE_STRING: {
      const char* text = static_cast<const char*>(obj->value.p);
      if (!text) {
        return 1;
      }
      // The length is capped one below the size to leave room for the terminator. Cut text still
      // counts as success.
      size_t n = strnlen(text, *size - 1);
      memcpy(buffer, text, n);
      buffer[n] = '\0';
      return 0;
    }
    case ZTL_TYPE_INT:
      snprintf(buffer, *size, "%d", obj->value.i);
      return 0;
    case ZTL_TYPE_BOOL:
      snprintf(buffer, *size, "%s", obj->value.i ? "true" : "false");
      return 0;
    case ZTL_TYPE_DOUBLE:
      // The %f format always writes six decimals, so 0.5 becomes "0.500000".
      snprintf(buffer, *size, "%f", obj->value.d);
      return 0;
    case ZTL_TYPE_FRACTION:
      snprintf(buffer, *size, "%f", fractionValue(obj->value.frac));
      return 0;
    default:
      return 1;
  }
}

int getAsInt(ztl_object* obj, int32_t* out) {
  switch (obj->type) {
    case ZTL_TYPE_STRING:
      if (!obj->value.p) {
        return 1;
      }
      return parseInt32(static_cast<const char*>(obj->value.p), out);
    case ZTL_TYPE_INT:
    case ZTL_TYPE_BOOL:
      *out = obj->value.i;
      return 0;
    case ZTL_TYPE_DOUBLE:
      return roundToInt32(obj->value.d, out);
    case ZTL_TYPE_FRACTION:
      return roundToInt32(fractionValue(obj->value.frac), out);
    case ZTL_TYPE_VOIDPTR:
      *out = static_cast<int32_t>(reinterpret_cast<intptr_t>(obj->value.p));
      return 0;
    default:
      return 1;
  }
}

int getAsBool(ztl_object* obj, int32_t* out) {
  switch (obj->type) {
    case ZTL_TYPE_STRING:
      if (!obj->value.p) {
        return 1;
      }
      *out = textIsFalse(static_cast<const char*>(obj->value.p)) ? 0 : 1;
      return 0;
    case ZTL_TYPE_INT:
    case ZTL_TYPE_BOOL:
      *out = obj->value.i != 0 ? 1 : 0;
      return 0;
    // Rounds first, so 0.4 is false and 0.5 is true. A fraction is judged by its numerator alone,
    // which makes 1/1000 true.
    case ZTL_TYPE_DOUBLE:
      *out = round(obj->value.d) != 0.0 ? 1 : 0;
      return 0;
    case ZTL_TYPE_FRACTION:
      *out = obj->value.frac.num != 0 ? 1 : 0;
      return 0;
    default:
      return 1;
  }
}

int getAsDouble(ztl_object* obj, double* out) {
  switch (obj->type) {
    case ZTL_TYPE_STRING: {
      const char* text = static_cast<const char*>(obj->value.p);
      if (!text) {
        return 1;
      }
      char* end = nullptr;
      *out = strtod(text, &end);
      // Text after the number gives 1, but the part that was parsed is already in *out.
      return *end != '\0' ? 1 : 0;
    }
    case ZTL_TYPE_INT:
    case ZTL_TYPE_BOOL:
      *out = static_cast<double>(obj->value.i);
      return 0;
    case ZTL_TYPE_DOUBLE:
      *out = obj->value.d;
      return 0;
    case ZTL_TYPE_FRACTION:
      *out = fractionValue(obj->value.frac);
      return 0;
    default:
      return 1;
  }
}

int getAsFraction(ztl_object* obj, int32_t* num, int32_t* den) {
  switch (obj->type) {
    case ZTL_TYPE_STRING:
      // Only the numerator is read from text.
      if (!obj->value.p) {
        return 1;
      }
      return parseInt32(static_cast<const char*>(obj->value.p), num);
    case ZTL_TYPE_INT:
    case ZTL_TYPE_BOOL:
      if (!den) {
        return 1;
      }
      *num = obj->value.i;
      *den = 1;
      return 0;
    case ZTL_TYPE_DOUBLE: {
      if (!den) {
        return 1;
      }
      // Expresses the double in thousandths without reducing: 0.75 becomes 750/1000. Values beyond
      // about 2147483 in size overflow the numerator, which is then clamped and reported with 1.
      int rc = roundToInt32(obj->value.d * 1000.0, num);
      *den = 1000;
      return rc;
    }
    case ZTL_TYPE_FRACTION:
      if (!den) {
        return 1;
      }
      *num = obj->value.frac.num;
      *den = obj->value.frac.den;
      return 0;
    default:
      return 1;
  }
}

// Takes len characters and adds the terminator itself. The copy comes from ztl_mem_malloc and has
// to be released with ztl_mem_free.
char* copyText(const char* text, size_t len) {
  auto* copy = static_cast<char*>(ztl_mem_malloc(len + 1));
  if (copy) {
    memcpy(copy, text, len);
    copy[len] = '\0';
  }
  return copy;
}

// Text of an operand for comparison with a string: its own text, or a
// number formatted as ztl_object_get would; false for other kinds.
bool compareText(ztl_object* obj, char* buffer, uint32_t size, const char** text) {
  if (obj->type == ZTL_TYPE_STRING) {
    *text = obj->value.p ? static_cast<const char*>(obj->value.p) : "";
    return true;
  }
  // The resulting text may point into the caller's buffer, so the buffer must live as long as the
  // text is used.
  if (isNumber(obj->type) && getAsString(obj, buffer, &size) == 0) {
    *text = buffer;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

// The memory is zeroed, so the new object has no methods yet and the dispatching functions return
// 1 for it until someone fills them in.
ztl_object* ztl_object_new(void) {
  auto* obj = static_cast<ztl_object*>(ztl_mem_calloc(1, sizeof(ztl_object)));
  return obj;
}

// Wipes the value and the method pointers and keeps only the type. Nothing is freed, so owned
// content has to be released beforehand.
int ztl_object_reset(ztl_object* obj) {
  if (!obj) {
    return 1;
  }
  uint32_t type = obj->type;
  memset(obj, 0, sizeof(*obj));
  obj->type = type;
  return 0;
}

int ztl_object_init(ztl_object* obj) {
  return obj && obj->init ? obj->init(obj) : 1;
}

int ztl_object_deinit(ztl_object* obj) {
  return obj && obj->deinit ? obj->deinit(obj) : 1;
}

int ztl_object_clear(ztl_object* obj) {
  return obj && obj->clear ? obj->clear(obj) : 1;
}

int ztl_object_dump(ztl_object* obj) {
  return obj && obj->dump ? obj->dump(obj) : 1;
}

int ztl_object_destroy(ztl_object* obj) {
  return obj && obj->destroy ? obj->destroy(obj) : 1;
}

int ztl_object_size(ztl_object* obj, uint32_t* out) {
  return obj && obj->size ? obj->size(obj, out) : 1;
}

// The source's method does the work; the destination needs no methods of its own.
int ztl_object_copy(ztl_object* src, ztl_object* dst) {
  return src && dst && src->copy ? src->copy(src, dst) : 1;
}

int ztl_object_deepcopy(ztl_object* src, ztl_object* dst) {
  return src && dst && src->deepcopy ? src->deepcopy(src, dst) : 1;
}

// Leaves the destination's type, value, init, deinit and clear as they are.
int ztl_object_copy_methods(const ztl_object* src, ztl_object* dst) {
  if (!src || !dst) {
    return 1;
  }
  dst->copy = src->copy;
  dst->deepcopy = src->deepcopy;
  dst->serialize_json = src->serialize_json;
  dst->serialize_xml = src->serialize_xml;
  dst->size = src->size;
  dst->dump = src->dump;
  dst->destroy = src->destroy;
  return 0;
}

// The type decides what out points to: a char buffer for text, an int32_t for int and bool, a
// pointer variable for objects. For text, extra holds the buffer size; for a fraction it receives
// the denominator.
int ztl_object_get(ztl_object* obj, uint32_t type, void* out, void* extra) {
  if (!obj || !out) {
    return 1;
  }
  switch (type) {
    case ZTL_TYPE_STRING:
      return getAsString(obj, static_cast<char*>(out), static_cast<const uint32_t*>(extra));
    case ZTL_TYPE_TEXTPTR:
      // The caller borrows the object's own text, which ztl_object_set frees when it stores a new
      // string.
      if (obj->type != ZTL_TYPE_STRING) {
        return 1;
      }
      *static_cast<const char**>(out) = static_cast<const char*>(obj->value.p);
      return 0;
    case ZTL_TYPE_INT:
      return getAsInt(obj, static_cast<int32_t*>(out));
    case ZTL_TYPE_BOOL:
      return getAsBool(obj, static_cast<int32_t*>(out));
    case ZTL_TYPE_DOUBLE:
      return getAsDouble(obj, static_cast<double*>(out));
    case ZTL_TYPE_FRACTION:
      return getAsFraction(obj, static_cast<int32_t*>(out), static_cast<int32_t*>(extra));
    case ZTL_TYPE_VOIDPTR:
      if (obj->type != ZTL_TYPE_VOIDPTR) {
        return 1;
      }
      *static_cast<void**>(out) = obj->value.p;
      return 0;
    case ZTL_TYPE_OBJECT:
      *static_cast<ztl_object**>(out) = obj;
      return 0;
    case ZTL_TYPE_DICT:
    case ZTL_TYPE_LIST:
    case ZTL_TYPE_STACK:
      // Containers are not converted, so the tags must match exactly.
      if (obj->type != type) {
        return 1;
      }
      *static_cast<ztl_object**>(out) = obj;
      return 0;
    default:
      return 0;
  }
}

int ztl_object_get_string(ztl_object* obj, char* buffer, uint32_t size) {
  return ztl_object_get(obj, ZTL_TYPE_STRING, buffer, &size);
}

int ztl_object_get_string_ptr(ztl_object* obj, char* buffer, uint32_t* size) {
  return ztl_object_get(obj, ZTL_TYPE_STRING, buffer, size);
}

int ztl_object_get_int(ztl_object* obj, int32_t* out) {
  return ztl_object_get(obj, ZTL_TYPE_INT, out, nullptr);
}

int ztl_object_get_bool(ztl_object* obj, int32_t* out) {
  return ztl_object_get(obj, ZTL_TYPE_BOOL, out, nullptr);
}

int ztl_object_get_double(ztl_object* obj, double* out) {
  return ztl_object_get(obj, ZTL_TYPE_DOUBLE, out, nullptr);
}

int ztl_object_get_voidptr(ztl_object* obj, void** out) {
  return ztl_object_get(obj, ZTL_TYPE_VOIDPTR, out, nullptr);
}

int ztl_object_get_dict(ztl_object* obj, ztl_object** out) {
  return ztl_object_get(obj, ZTL_TYPE_DICT, out, nullptr);
}

int ztl_object_get_list(ztl_object* obj, ztl_object** out) {
  return ztl_object_get(obj, ZTL_TYPE_LIST, out, nullptr);
}

int ztl_object_get_stack(ztl_object* obj, ztl_object** out) {
  return ztl_object_get(obj, ZTL_TYPE_STACK, out, nullptr);
}

// Changes the value but not obj->type, so type should agree with what the object already is; it
// tells how to read value and extra.
int ztl_object_set(ztl_object* obj, uint32_t type, const void* value, const void* extra) {
  if (!obj || !value) {
    return 1;
  }
  switch (type) {
    case ZTL_TYPE_STRING: {
      if (!extra) {
        return 1;
      }
      uint32_t count = *static_cast<const uint32_t*>(extra);
      const char* text = static_cast<const char*>(value);
      // The count includes the terminator: 6 copies all of "hello", 4 copies "hel", and 0 gives
      // empty text.
      size_t len = count > 0 ? strnlen(text, count - 1) : 0;
      // Copying before freeing keeps the old text if memory runs out, and lets value point into
      // that old text.
      char* copy = copyText(text, len);
      if (!copy) {
        return 1;
      }
      // Only a string object owns the text behind value.p; for other types the field holds
      // something else and must not be freed.
      if (obj->type == ZTL_TYPE_STRING) {
        ztl_mem_free(obj->value.p);
      }
      obj->value.p = copy;
      return 0;
    }
    case ZTL_TYPE_TEXTPTR:
    case ZTL_TYPE_VOIDPTR:
    case ZTL_TYPE_DICT:
    case ZTL_TYPE_LIST:
    case ZTL_TYPE_STACK:
      // Stores the pointer as it is, without a copy, so the target must stay valid as long as the
      // object uses it.
      obj->value.p = const_cast<void*>(value);
      return 0;
    case ZTL_TYPE_INT:
    case ZTL_TYPE_BOOL:
      obj->value.i = *static_cast<const int32_t*>(value);
      return 0;
    case ZTL_TYPE_DOUBLE:
      obj->value.d = *static_cast<const double*>(value);
      return 0;
    case ZTL_TYPE_FRACTION:
      if (!extra) {
        return 1;
      }
      obj->value.frac.num = *static_cast<const int32_t*>(value);
      obj->value.frac.den = *static_cast<const int32_t*>(extra);
      return 0;
    default:
      return 0;
  }
}

ztl_object* ztl_object_new_from(uint32_t type, const void* value, const void* extra) {
  switch (type) {
    case ZTL_TYPE_STRING:
      return value ? ztl_string_new(static_cast<const char*>(value)) : nullptr;
    case ZTL_TYPE_INT:
      return value ? ztl_int_new(*static_cast<const int32_t*>(value)) : nullptr;
    case ZTL_TYPE_BOOL:
      return value ? ztl_bool_new(*static_cast<const int32_t*>(value)) : nullptr;
    case ZTL_TYPE_DOUBLE:
      return value ? ztl_double_new(*static_cast<const double*>(value)) : nullptr;
    case ZTL_TYPE_FRACTION:
      return value && extra
                 ? ztl_fraction_new(*static_cast<const int32_t*>(value), *static_cast<const int32_t*>(extra))
                 : nullptr;
    case ZTL_TYPE_VOIDPTR:
      return ztl_voidptr_new(const_cast<void*>(value));
    case ZTL_TYPE_OBJECT: {
      auto* src = static_cast<ztl_object*>(const_cast<void*>(value));
      // Without a deepcopy method the object cannot be duplicated, and sharing it would leave two
      // owners.
      if (!src || !src->deepcopy) {
        return nullptr;
      }
      ztl_object* obj = ztl_object_new();
      if (!obj) {
        return nullptr;
      }
      obj->type = src->type;
      if (src->deepcopy(src, obj) != 0) {
        // The new object may still lack a destroy method at this point, so it goes to
        // ztl_destroy_element instead of ztl_object_destroy.
        ztl_destroy_element(obj);
        return nullptr;
      }
      return obj;
    }
    case ZTL_TYPE_DICT:
    case ZTL_TYPE_LIST:
    case ZTL_TYPE_STACK: {
      auto* src = static_cast<ztl_object*>(const_cast<void*>(value));
      // A null value is allowed and gives an empty container; a given source must have exactly the
      // requested type.
      if (src && src->type != type) {
        return nullptr;
      }
      ztl_object* obj = type == ZTL_TYPE_DICT   ? ztl_dict_new()
                        : type == ZTL_TYPE_LIST ? ztl_list_new()
                                                : ztl_stack_new();
      if (obj && src && ztl_object_deepcopy(src, obj) != 0) {
        ztl_destroy_element(obj);
        return nullptr;
      }
      return obj;
    }
    default:
      return nullptr;
  }
}

// Returns flags that can be combined, not a sign as strcmp does. Two separate ints of 5 give
// ZTL_CMP_SAME_TYPE together with ZTL_CMP_EQUAL; a null operand gives 0.
int ztl_object_compare(ztl_object* a, ztl_object* b) {
  if (!a || !b) {
    return 0;
  }
  int result = a->type == b->type ? ZTL_CMP_SAME_TYPE : 0;
  if (a == b) {
    result |= ZTL_CMP_SAME_STORAGE;
  }
  // Containers and void pointers are compared by storage only. Two lists with equal elements in
  // separate chains are not reported as equal, while a list and its view share storage.
  bool pointerKind = a->type == ZTL_TYPE_VOIDPTR || b->type == ZTL_TYPE_VOIDPTR || isContainer(a->type) ||
                     isContainer(b->type);
  if (pointerKind) {
    if (a->value.p == b->value.p) {
      result |= ZTL_CMP_SAME_STORAGE;
    }
    return result;
  }
  if (a->type == ZTL_TYPE_STRING || b->type == ZTL_TYPE_STRING) {
    // The test for null keeps two strings without any text from counting as shared storage.
    if (a->type == ZTL_TYPE_STRING && b->type == ZTL_TYPE_STRING && a->value.p && a->value.p == b->value.p) {
      result |= ZTL_CMP_SAME_STORAGE;
    }
    char bufA[64];
    char bufB[64];
    const char* textA = nullptr;
    const char* textB = nullptr;
    // A number meets a string in its formatted form: int 5 equals "5", but double 5 equals
    // "5.000000".
    if (compareText(a, bufA, sizeof(bufA), &textA) && compareText(b, bufB, sizeof(bufB), &textB)) {
      result |= strcmp(textA, textB) == 0 ? ZTL_CMP_EQUAL : ZTL_CMP_LESS;
    }
    return result;
  }
  if (!isNumber(a->type) || !isNumber(b->type)) {
    return result;
  }
  if (a->type == ZTL_TYPE_DOUBLE || a->type == ZTL_TYPE_FRACTION || b->type == ZTL_TYPE_DOUBLE ||
      b->type == ZTL_TYPE_FRACTION) {
    double da = 0;
    double db = 0;
    // The results need no check, since getAsDouble succeeds for every type that isNumber accepts.
    getAsDouble(a, &da);
    getAsDouble(b, &db);
    double diff = da - db;
    // The tolerance absorbs rounding: the fraction 1/3 and the double 0.3333333 count as equal.
    if (fabs(diff) < 0.000001) {
      result |= ZTL_CMP_EQUAL;
    } else {
      result |= diff < 0 ? ZTL_CMP_LESS : ZTL_CMP_GREATER;
    }
    return result;
  }
  // Widening to 64 bits keeps the difference from overflowing, as INT32_MIN minus 1 would in 32
  // bits.
  int64_t diff = static_cast<int64_t>(a->value.i) - static_cast<int64_t>(b->value.i);
  result |= diff == 0 ? ZTL_CMP_EQUAL : (diff < 0 ? ZTL_CMP_LESS : ZTL_CMP_GREATER);
  return result;
}

}  // extern "C"
