// A memory table for tests: counts allocations and fails every allocation
// from a chosen one on, to reach the out-of-memory paths.
#pragma once

#include <stdlib.h>

#include "ztl/ztl_mem.h"

class FailingAlloc {
 public:
  // Allocations before `failFrom` succeed; that one and all later ones fail.
  explicit FailingAlloc(int failFrom) : previous_(ztl_mem_ifc_active) {
    sCount = 0;
    sFailFrom = failFrom;
    ztl_mem_set_interface(&kTable);
  }
  ~FailingAlloc() { ztl_mem_set_interface(previous_); }
  FailingAlloc(const FailingAlloc&) = delete;
  FailingAlloc& operator=(const FailingAlloc&) = delete;

  static int count() { return sCount; }

 private:
  static bool allow() { return sCount++ < sFailFrom; }
  static void* doMalloc(size_t size) { return allow() ? malloc(size) : nullptr; }
  static void doFree(void* ptr) { free(ptr); }
  static void* doCalloc(size_t count, size_t size) { return allow() ? calloc(count, size) : nullptr; }
  static void* doRealloc(void* ptr, size_t size) { return allow() ? realloc(ptr, size) : nullptr; }

  static inline int sCount = 0;
  static inline int sFailFrom = 0;
  static constexpr ztl_mem_ifc kTable = {doMalloc, doFree, doCalloc, doRealloc};
  const ztl_mem_ifc* previous_;
};
