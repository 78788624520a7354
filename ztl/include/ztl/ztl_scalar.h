// Scalar kinds of ztl_object: string, int, bool, double, fraction and an
// opaque pointer. A string owns its text; a voidptr never owns what it points to.
#pragma once

#include <stdint.h>

#include "ztl/ztl_object.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installed operations. init writes the type id and the table and leaves the
// value alone; copy and deepcopy deinitialise the destination first.
int ztl_string_init(ztl_object* obj);
int ztl_string_deinit(ztl_object* obj);
int ztl_string_clear(ztl_object* obj);
int ztl_string_size(ztl_object* obj, uint32_t* out);  // text length, UINT32_MAX without text
int ztl_string_copy(ztl_object* src, ztl_object* dst);
int ztl_string_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_string_dump(ztl_object* obj);
int ztl_string_destroy(ztl_object* obj);  // 1 unless obj is a string

int ztl_int_init(ztl_object* obj);
int ztl_int_deinit(ztl_object* obj);
int ztl_int_clear(ztl_object* obj);
int ztl_int_size(ztl_object* obj, uint32_t* out);
int ztl_int_copy(ztl_object* src, ztl_object* dst);
int ztl_int_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_int_dump(ztl_object* obj);
int ztl_int_destroy(ztl_object* obj);

int ztl_bool_init(ztl_object* obj);
int ztl_bool_deinit(ztl_object* obj);
int ztl_bool_clear(ztl_object* obj);
int ztl_bool_size(ztl_object* obj, uint32_t* out);
int ztl_bool_copy(ztl_object* src, ztl_object* dst);
int ztl_bool_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_bool_destroy(ztl_object* obj);
// Not installed as the bool's dump operation.
int ztl_bool_dump(ztl_object* obj);

int ztl_double_init(ztl_object* obj);
int ztl_double_deinit(ztl_object* obj);
int ztl_double_clear(ztl_object* obj);
int ztl_double_size(ztl_object* obj, uint32_t* out);
int ztl_double_copy(ztl_object* src, ztl_object* dst);
int ztl_double_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_double_dump(ztl_object* obj);
int ztl_double_destroy(ztl_object* obj);

int ztl_fraction_init(ztl_object* obj);
int ztl_fraction_deinit(ztl_object* obj);
int ztl_fraction_clear(ztl_object* obj);
int ztl_fraction_size(ztl_object* obj, uint32_t* out);
int ztl_fraction_copy(ztl_object* src, ztl_object* dst);
int ztl_fraction_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_fraction_dump(ztl_object* obj);
int ztl_fraction_destroy(ztl_object* obj);

int ztl_voidptr_init(ztl_object* obj);
int ztl_voidptr_deinit(ztl_object* obj);
int ztl_voidptr_clear(ztl_object* obj);
int ztl_voidptr_size(ztl_object* obj, uint32_t* out);
int ztl_voidptr_copy(ztl_object* src, ztl_object* dst);
int ztl_voidptr_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_voidptr_dump(ztl_object* obj);
int ztl_voidptr_destroy(ztl_object* obj);

ztl_object* ztl_string_create(void);
ztl_object* ztl_string_new(const char* text);
// Replaces the text by a copy; 1 unless obj is a string, for a null text or
// when the copy cannot be allocated (the old text then stays).
int ztl_string_set(ztl_object* obj, const char* text);
// The object's own text (valid until the next set, deinit or destroy).
int ztl_string_get(ztl_object* obj, const char** out);
// Copies at most count - 1 bytes and terminates; 1 unless obj is a string
// with text, or when count is 0.
int ztl_string_copy_to(ztl_object* obj, char* buffer, uint32_t count);

ztl_object* ztl_int_create(void);
ztl_object* ztl_int_new(int32_t value);
int ztl_int_get(ztl_object* obj, int32_t* out);
int ztl_int_set(ztl_object* obj, int32_t value);

ztl_object* ztl_bool_create(void);
ztl_object* ztl_bool_new(int32_t value);
int ztl_bool_get(ztl_object* obj, int32_t* out);
int ztl_bool_set(ztl_object* obj, int32_t value);

ztl_object* ztl_double_create(void);
ztl_object* ztl_double_new(double value);
int ztl_double_set(ztl_object* obj, double value);

ztl_object* ztl_fraction_create(void);
ztl_object* ztl_fraction_new(int32_t num, int32_t den);
int ztl_fraction_get(ztl_object* obj, int32_t* num, int32_t* den);
int ztl_fraction_set(ztl_object* obj, int32_t num, int32_t den);

ztl_object* ztl_voidptr_create(void);
ztl_object* ztl_voidptr_new(void* ptr);
int ztl_voidptr_get(ztl_object* obj, void** out);
int ztl_voidptr_set(ztl_object* obj, void* ptr);

#ifdef __cplusplus
}
#endif
