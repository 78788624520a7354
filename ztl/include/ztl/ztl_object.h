// The typed value record shared by every ztl value and container, with the
// generic operations that dispatch through its table and convert between types.
#pragma once

#include <stdint.h>

#include "ztl/ztl_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

enum ztl_type {
  ZTL_TYPE_STRING = 1,
  ZTL_TYPE_TEXTPTR = 2,  // request kind only: a string's own text pointer
  ZTL_TYPE_INT = 3,
  ZTL_TYPE_BOOL = 4,
  ZTL_TYPE_DOUBLE = 5,
  ZTL_TYPE_FRACTION = 6,
  ZTL_TYPE_VOIDPTR = 7,
  ZTL_TYPE_OBJECT = 8,  // request kind only: the object itself
  ZTL_TYPE_DICT = 9,
  ZTL_TYPE_LIST = 10,
  ZTL_TYPE_STACK = 11,
  ZTL_TYPE_FIFO = 12
};

// Result bits of ztl_object_compare.
enum ztl_compare_bits {
  ZTL_CMP_SAME_TYPE = 1,
  ZTL_CMP_LESS = 2,
  ZTL_CMP_GREATER = 4,
  ZTL_CMP_EQUAL = 8,
  ZTL_CMP_SAME_STORAGE = 32
};

typedef struct ztl_object ztl_object;

typedef int (*ztl_op_fn)(ztl_object* obj);
typedef int (*ztl_op_copy_fn)(ztl_object* src, ztl_object* dst);
typedef int (*ztl_op_size_fn)(ztl_object* obj, uint32_t* out);

typedef struct ztl_fraction_value {
  int32_t num;
  int32_t den;
} ztl_fraction_value;

// Eight bytes: two 32-bit words, a double, or a pointer (string text,
// opaque pointer, or a container's element chain).
typedef union ztl_value {
  int32_t i;
  double d;
  ztl_fraction_value frac;
  void* p;
} ztl_value;

struct ztl_object {
  uint32_t type;
  ztl_value value;
  uint32_t owner;  // containers: 1 while the object owns its element chain
  ztl_op_fn init;
  ztl_op_fn deinit;  // releases what the value holds, not the record
  ztl_op_copy_fn copy;
  ztl_op_copy_fn deepcopy;
  ztl_op_fn clear;
  ztl_op_fn serialize_json;
  ztl_op_fn serialize_xml;
  ztl_op_size_fn size;
  ztl_op_fn dump;
  ztl_op_fn destroy;  // releases the value and the record
};

// A new record with everything but the type id reset; null when out of memory.
ztl_object* ztl_object_new(void);
int ztl_object_reset(ztl_object* obj);

int ztl_object_init(ztl_object* obj);
int ztl_object_deinit(ztl_object* obj);
int ztl_object_clear(ztl_object* obj);
int ztl_object_dump(ztl_object* obj);
int ztl_object_destroy(ztl_object* obj);
int ztl_object_size(ztl_object* obj, uint32_t* out);
int ztl_object_copy(ztl_object* src, ztl_object* dst);
int ztl_object_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_object_copy_methods(const ztl_object* src, ztl_object* dst);

// Reads the value as the requested type into *out. For type 1 the extra
// pointer holds the buffer size (uint32_t); the text is cut to size - 1 bytes
// and always terminated. For type 6 out receives the numerator and the extra
// pointer the denominator (int32_t each). 1 for a null object or out pointer
// or a conversion that is not possible (nothing written); 1 also when text
// read as a number has characters left over or the number does not fit (the
// nearest value is written). A requested type outside 1..11 returns 0.
// Numbers go to int by rounding half away from zero.
int ztl_object_get(ztl_object* obj, uint32_t type, void* out, void* extra);
int ztl_object_get_string(ztl_object* obj, char* buffer, uint32_t size);
int ztl_object_get_string_ptr(ztl_object* obj, char* buffer, uint32_t* size);
int ztl_object_get_int(ztl_object* obj, int32_t* out);
int ztl_object_get_bool(ztl_object* obj, int32_t* out);
int ztl_object_get_double(ztl_object* obj, double* out);
int ztl_object_get_voidptr(ztl_object* obj, void** out);
int ztl_object_get_dict(ztl_object* obj, ztl_object** out);
int ztl_object_get_list(ztl_object* obj, ztl_object** out);
int ztl_object_get_stack(ztl_object* obj, ztl_object** out);

// Stores a raw value into the value field without touching the type id or
// the operations. Type 1 copies at most *(uint32_t*)extra - 1 bytes of the
// text (extra required); 6 takes the numerator from value and the
// denominator from extra. 1 for a null object or value pointer.
int ztl_object_set(ztl_object* obj, uint32_t type, const void* value, const void* extra);

// A new object holding a copy of a raw value: 1 text, 3/4 int32_t, 5 double,
// 6 numerator at value and denominator at extra, 7 the value pointer itself,
// 8 a deep copy of the object at value, 9/10/11 a new dict/list/stack that
// deep-copies the container at value when given. Null for other types, bad
// input or no memory.
ztl_object* ztl_object_new_from(uint32_t type, const void* value, const void* extra);

// Bit set of ztl_compare_bits; 0 when either object is null.
int ztl_object_compare(ztl_object* a, ztl_object* b);

#ifdef __cplusplus
}
#endif
