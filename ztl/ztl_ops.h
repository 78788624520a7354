// What every ztl kind shares (internal to the library and its tests): its
// operation table, the steps of a copy, the release of an element, and the
// life of a container that holds its elements in a chain.
#pragma once

#include <stdint.h>

#include "ztl/ztl_object.h"
#include "ztl_chain.h"

// The operations of one kind, as ztl_ops_install writes them into an object.
struct ztl_ops {
  uint32_t type;
  ztl_op_fn init;
  ztl_op_fn deinit;
  ztl_op_copy_fn copy;
  ztl_op_copy_fn deepcopy;
  ztl_op_fn clear;
  ztl_op_size_fn size;
  ztl_op_fn dump;  // null for the kinds whose dump is a plain function only
  ztl_op_fn destroy;
};

// Writes the type id and the table; the serialisers do nothing. The value is
// left alone.
void ztl_ops_install(ztl_object* obj, const ztl_ops& ops);

// Empties a copy's destination through its own deinit and clears its value
// word and owner flag, so that no pointer of its former kind survives into
// the new one.
void ztl_prepare_destination(ztl_object* dst);

// Releases an element through its own destroy operation, or frees a record
// that has none; null is ignored.
void ztl_destroy_element(ztl_object* obj);

// The chain of a container of the given type; null for another object.
ztl_chain* ztl_container_chain(ztl_object* obj, uint32_t type);
// Installs the kind and gives the object a new, owned, empty chain; 1 when
// obj is null or the chain cannot be allocated.
int ztl_container_init(ztl_object* obj, const ztl_ops& ops);
// A new record initialised as the kind; null when out of memory.
ztl_object* ztl_container_new(const ztl_ops& ops);
// Makes dst a container of the kind that holds `chain`, after emptying it as
// a copy's destination; `owner` 1 when dst owns the chain from now on, 0 for
// a view of another container's chain.
void ztl_container_adopt(ztl_object* dst, const ztl_ops& ops, ztl_chain* chain, uint32_t owner);
// The element count; 1 for another object or a null out.
int ztl_container_size(ztl_object* obj, uint32_t type, uint32_t* out);
// Deinitialises the container through `deinit` and frees the record; 1 for
// another object.
int ztl_container_destroy(ztl_object* obj, uint32_t type, ztl_op_fn deinit);
