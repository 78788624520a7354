/*
 * Fills an object's operation table and builds the shared steps of copying, releasing and
 * container life on top of it. Installing writes the type id and the function pointers only, so
 * callers set the value and owner themselves. A container keeps its chain in value.p, and the
 * accessor compares the type id before it hands that pointer out.
 */
#include "ztl_ops.h"

#include <string.h>

namespace {

int serializeNothing(ztl_object*) {
  return 0;
}

}  // namespace

void ztl_ops_install(ztl_object* obj, const ztl_ops& ops) {
  obj->type = ops.type;
  obj->init = ops.init;
  obj->deinit = ops.deinit;
  obj->copy = ops.copy;
  obj->deepcopy = ops.deepcopy;
  obj->clear = ops.clear;
  obj->serialize_json = serializeNothing;
  obj->serialize_xml = serializeNothing;
  obj->size = ops.size;
  obj->dump = ops.dump;
  obj->destroy = ops.destroy;
}

void ztl_prepare_destination(ztl_object* dst) {
  if (dst->deinit) {
    // Runs before the value is wiped, because deinit finds what it has to release through the old
    // value.
    dst->deinit(dst);
  }
  memset(&dst->value, 0, sizeof(dst->value));
  dst->owner = 0;
}

void ztl_destroy_element(ztl_object* obj) {
  if (!obj) {
    return;
  }
  if (obj->destroy) {
    obj->destroy(obj);
  } else {
    ztl_mem_free(obj);
  }
}

ztl_chain* ztl_container_chain(ztl_object* obj, uint32_t type) {
  if (!obj || obj->type != type) {
    return nullptr;
  }
  return static_cast<ztl_chain*>(obj->value.p);
}

int ztl_container_init(ztl_object* obj, const ztl_ops& ops) {
  if (!obj) {
    return 1;
  }
  ztl_ops_install(obj, ops);
  obj->value.p = ztl_chain_new();
  // A failed allocation leaves a null chain with owner 0, so the object claims nothing.
  obj->owner = obj->value.p ? 1 : 0;
  return obj->value.p ? 0 : 1;
}

ztl_object* ztl_container_new(const ztl_ops& ops) {
  ztl_object* obj = ztl_object_new();
  if (!obj) {
    return nullptr;
  }
  if (ztl_container_init(obj, ops) != 0) {
    // Init fails here only when no chain was allocated, so the bare record is all there is to
    // free.
    ztl_mem_free(obj);
    return nullptr;
  }
  return obj;
}

void ztl_container_adopt(ztl_object* dst, const ztl_ops& ops, ztl_chain* chain, uint32_t owner) {
  ztl_prepare_destination(dst);
  ztl_ops_install(dst, ops);
  dst->value.p = chain;
  dst->owner = owner;
}

int ztl_container_size(ztl_object* obj, uint32_t type, uint32_t* out) {
  ztl_chain* chain = ztl_container_chain(obj, type);
  if (!chain || !out) {
    return 1;
  }
  *out = ztl_chain_count(chain);
  return 0;
}

int ztl_container_destroy(ztl_object* obj, uint32_t type, ztl_op_fn deinit) {
  if (!obj || obj->type != type) {
    return 1;
  }
  deinit(obj);
  ztl_mem_free(obj);
  return 0;
}
