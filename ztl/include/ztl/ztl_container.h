// Containers of ztl values: list (by index), stack (push and pop at the head),
// fifo (push at the front, take from the back) and dict (pairs found by key
// text). Elements are always the container's own copies, made from a raw
// value and a type id by ztl_object_new_from, and read back through
// ztl_object_get conversions.
//
// Index walk: an index of 0 or less is the head; an index at or beyond the
// count is no element.
//
// Ownership: a container owns its elements and frees them on remove, clear,
// deinit and destroy. copy makes a view (owner flag 0) that shares the
// source's chain: changes show in both, and the view's deinit and destroy
// leave the chain to its owner, which must outlive the view. Reading as type
// 8 (object) hands out the element itself, still owned by the container,
// except for the pops, which hand the popped element over to the caller.
#pragma once

#include <stdint.h>

#include "ztl/ztl_object.h"

#ifdef __cplusplus
extern "C" {
#endif

int ztl_list_init(ztl_object* obj);
int ztl_list_deinit(ztl_object* obj);
int ztl_list_clear(ztl_object* obj);
int ztl_list_size(ztl_object* obj, uint32_t* out);
int ztl_list_copy(ztl_object* src, ztl_object* dst);
int ztl_list_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_list_dump(ztl_object* obj);  // prints nothing
int ztl_list_destroy(ztl_object* obj);
ztl_object* ztl_list_new(void);

int ztl_list_insert(ztl_object* list, int32_t index, uint32_t type, const void* value);
int ztl_list_append(ztl_object* list, uint32_t type, const void* value);
// 1 when there is no element at the index; otherwise 0, whether or not the
// element could be converted to the requested type.
int ztl_list_get(ztl_object* list, int32_t index, uint32_t type, void* out, void* extra);
int ztl_list_remove(ztl_object* list, int32_t index);
int ztl_list_get_type(ztl_object* list, int32_t index, uint32_t* out);
// The same as ztl_list_get_type.
int ztl_list_node_at(ztl_object* list, int32_t index, uint32_t* out);
// The element itself at the index (still owned by the list).
int ztl_list_add_object(ztl_object* list, int32_t index, ztl_object** out);

int ztl_list_insert_string(ztl_object* list, int32_t index, const char* text);
int ztl_list_insert_int(ztl_object* list, int32_t index, int32_t value);
int ztl_list_insert_bool(ztl_object* list, int32_t index, int32_t value);
int ztl_list_insert_double(ztl_object* list, int32_t index, double value);
int ztl_list_insert_voidptr(ztl_object* list, int32_t index, void* ptr);
int ztl_list_insert_object(ztl_object* list, int32_t index, ztl_object* obj);
int ztl_list_append_string(ztl_object* list, const char* text);
int ztl_list_append_int(ztl_object* list, int32_t value);
int ztl_list_append_bool(ztl_object* list, int32_t value);
int ztl_list_append_double(ztl_object* list, double value);
int ztl_list_append_voidptr(ztl_object* list, void* ptr);
int ztl_list_append_object(ztl_object* list, ztl_object* obj);
int ztl_list_get_string(ztl_object* list, int32_t index, char* buffer, uint32_t size);
int ztl_list_get_int(ztl_object* list, int32_t index, int32_t* out);
int ztl_list_get_bool(ztl_object* list, int32_t index, int32_t* out);
int ztl_list_get_double(ztl_object* list, int32_t index, double* out);
int ztl_list_get_voidptr(ztl_object* list, int32_t index, void** out);
int ztl_list_get_object(ztl_object* list, int32_t index, ztl_object** out);

int ztl_stack_init(ztl_object* obj);
int ztl_stack_deinit(ztl_object* obj);
int ztl_stack_clear(ztl_object* obj);
int ztl_stack_size(ztl_object* obj, uint32_t* out);
int ztl_stack_copy(ztl_object* src, ztl_object* dst);
int ztl_stack_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_stack_destroy(ztl_object* obj);
ztl_object* ztl_stack_new(void);
// Prints "%d: %s\n" per element from the head (not an installed operation).
int ztl_stack_dump(ztl_object* obj);

int ztl_stack_insert(ztl_object* stack, int32_t index, uint32_t type, const void* value);
int ztl_stack_append(ztl_object* stack, uint32_t type, const void* value);
int ztl_stack_push(ztl_object* stack, uint32_t type, const void* value);
// Reads the head into out and removes it; 1 when empty. Popped as type 8 the
// element is handed to the caller, who destroys it; otherwise it is destroyed
// here. Type 2 (a text pointer into the element) is refused with 1.
int ztl_stack_pop(ztl_object* stack, uint32_t type, void* out, void* extra);
int ztl_stack_get(ztl_object* stack, int32_t index, uint32_t type, void* out, void* extra);
int ztl_stack_remove(ztl_object* stack, int32_t index);
int ztl_stack_get_type(ztl_object* stack, int32_t index, uint32_t* out);
// Text length of a string element; 0 and out untouched for other elements.
int ztl_stack_get_length(ztl_object* stack, int32_t index, uint32_t* out);

int ztl_stack_insert_string(ztl_object* stack, int32_t index, const char* text);
int ztl_stack_insert_int(ztl_object* stack, int32_t index, int32_t value);
int ztl_stack_insert_bool(ztl_object* stack, int32_t index, int32_t value);
int ztl_stack_insert_double(ztl_object* stack, int32_t index, double value);
int ztl_stack_insert_voidptr(ztl_object* stack, int32_t index, void* ptr);
int ztl_stack_insert_object(ztl_object* stack, int32_t index, ztl_object* obj);
int ztl_stack_push_string(ztl_object* stack, const char* text);
int ztl_stack_push_int(ztl_object* stack, int32_t value);
int ztl_stack_push_bool(ztl_object* stack, int32_t value);
int ztl_stack_push_double(ztl_object* stack, double value);
int ztl_stack_push_voidptr(ztl_object* stack, void* ptr);
int ztl_stack_push_object(ztl_object* stack, ztl_object* obj);
int ztl_stack_append_string(ztl_object* stack, const char* text);
int ztl_stack_append_int(ztl_object* stack, int32_t value);
int ztl_stack_append_bool(ztl_object* stack, int32_t value);
int ztl_stack_append_double(ztl_object* stack, double value);
int ztl_stack_append_voidptr(ztl_object* stack, void* ptr);
int ztl_stack_append_object(ztl_object* stack, ztl_object* obj);
int ztl_stack_get_string(ztl_object* stack, int32_t index, char* buffer, uint32_t size);
int ztl_stack_get_int(ztl_object* stack, int32_t index, int32_t* out);
int ztl_stack_get_bool(ztl_object* stack, int32_t index, int32_t* out);
int ztl_stack_get_double(ztl_object* stack, int32_t index, double* out);
int ztl_stack_get_voidptr(ztl_object* stack, int32_t index, void** out);
int ztl_stack_get_object(ztl_object* stack, int32_t index, ztl_object** out);

int ztl_fifo_init(ztl_object* obj);
int ztl_fifo_deinit(ztl_object* obj);
int ztl_fifo_clear(ztl_object* obj);
int ztl_fifo_size(ztl_object* obj, uint32_t* out);
int ztl_fifo_copy(ztl_object* src, ztl_object* dst);
int ztl_fifo_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_fifo_dump(ztl_object* obj);  // "%d: %s\n" per element from the newest
int ztl_fifo_destroy(ztl_object* obj);
ztl_object* ztl_fifo_new(void);

// The newest element is the head (index 0), the oldest the tail.
int ztl_fifo_insert(ztl_object* fifo, int32_t index, uint32_t type, const void* value);
int ztl_fifo_push(ztl_object* fifo, uint32_t type, const void* value);
// Reads the oldest element into out and removes it; 1 when empty. Ownership
// as ztl_stack_pop.
int ztl_fifo_pop(ztl_object* fifo, uint32_t type, void* out, void* extra);
// Reads the oldest element without removing it; 1 when empty, else the
// conversion's result.
int ztl_fifo_peek(ztl_object* fifo, uint32_t type, void* out, void* extra);
int ztl_fifo_get_type(ztl_object* fifo, int32_t index, uint32_t* out);
int ztl_fifo_get_length(ztl_object* fifo, int32_t index, uint32_t* out);

int ztl_fifo_push_string(ztl_object* fifo, const char* text);
int ztl_fifo_push_int(ztl_object* fifo, int32_t value);
int ztl_fifo_push_bool(ztl_object* fifo, int32_t value);
int ztl_fifo_push_double(ztl_object* fifo, double value);
int ztl_fifo_push_voidptr(ztl_object* fifo, void* ptr);
int ztl_fifo_push_object(ztl_object* fifo, ztl_object* obj);
int ztl_fifo_pop_string(ztl_object* fifo, char* buffer, uint32_t size);
int ztl_fifo_pop_int(ztl_object* fifo, int32_t* out);
int ztl_fifo_pop_bool(ztl_object* fifo, int32_t* out);
int ztl_fifo_pop_double(ztl_object* fifo, double* out);
int ztl_fifo_pop_voidptr(ztl_object* fifo, void** out);
int ztl_fifo_pop_object(ztl_object* fifo, ztl_object** out);  // caller destroys *out
int ztl_fifo_peek_string(ztl_object* fifo, char* buffer, uint32_t size);
int ztl_fifo_peek_int(ztl_object* fifo, int32_t* out);
int ztl_fifo_peek_bool(ztl_object* fifo, int32_t* out);
int ztl_fifo_peek_double(ztl_object* fifo, double* out);
int ztl_fifo_peek_voidptr(ztl_object* fifo, void** out);
int ztl_fifo_peek_object(ztl_object* fifo, ztl_object** out);

int ztl_dict_init(ztl_object* obj);
int ztl_dict_deinit(ztl_object* obj);
int ztl_dict_clear(ztl_object* obj);
int ztl_dict_size(ztl_object* obj, uint32_t* out);
// dst becomes a view of src's pairs (owner flag 0).
int ztl_dict_copy(ztl_object* src, ztl_object* dst);
// dst is replaced by deep copies of src's pairs; 1 and dst unchanged when
// memory runs out.
int ztl_dict_deepcopy(ztl_object* src, ztl_object* dst);
int ztl_dict_destroy(ztl_object* obj);
ztl_object* ztl_dict_new(void);
int ztl_dict_dump(ztl_object* obj);  // not an installed operation

// Keys are strings (key type 1). Replaces the value of an existing key or
// appends a new pair; 1 when an argument is null or memory runs out (the
// dictionary is then unchanged).
int ztl_dict_set(ztl_object* dict, uint32_t key_type, const char* key, uint32_t type, const void* value);
// 1 when the key is missing; otherwise 0, whether or not the conversion worked.
int ztl_dict_get(ztl_object* dict, uint32_t key_type, const char* key, uint32_t type, void* out, void* extra);
int ztl_dict_get_type(ztl_object* dict, const char* key, uint32_t* out);
int ztl_dict_remove(ztl_object* dict, const char* key);
// 1 when some key equals the key object, else 0.
int ztl_dict_has_key(ztl_object* dict, ztl_object* key);

int ztl_dict_set_string(ztl_object* dict, const char* key, const char* text);
int ztl_dict_set_int(ztl_object* dict, const char* key, int32_t value);
int ztl_dict_set_bool(ztl_object* dict, const char* key, int32_t value);
int ztl_dict_set_double(ztl_object* dict, const char* key, double value);
int ztl_dict_set_voidptr(ztl_object* dict, const char* key, void* ptr);
int ztl_dict_set_object(ztl_object* dict, const char* key, ztl_object* obj);  // stores a deep copy
int ztl_dict_get_string(ztl_object* dict, const char* key, char* buffer, uint32_t size);
int ztl_dict_get_int(ztl_object* dict, const char* key, int32_t* out);
int ztl_dict_get_bool(ztl_object* dict, const char* key, int32_t* out);
int ztl_dict_get_double(ztl_object* dict, const char* key, double* out);
int ztl_dict_get_object(ztl_object* dict, const char* key, ztl_object** out);
int ztl_dict_get_voidptr(ztl_object* dict, const char* key, void** out);
int ztl_dict_get_dict(ztl_object* dict, const char* key, ztl_object** out);
int ztl_dict_get_list(ztl_object* dict, const char* key, ztl_object** out);
int ztl_dict_get_stack(ztl_object* dict, const char* key, ztl_object** out);

#ifdef __cplusplus
}
#endif
