/*
 * Sends memory requests through a replaceable table of four functions, which starts out as the C
 * library's allocator. On top of that, the debug functions keep a usage count, its peak and a
 * linked list of records, one for each tracked block. Records are added by ztl_mem_debug_malloc
 * and removed by ztl_mem_debug_free, which finds them by block address. A block should be freed
 * under the same table that supplied it, so a program installs its own table before it allocates.
 */
#include <stdio.h>
#include <stdlib.h>

#include "ztl/ztl_mem.h"

namespace {

void* platformMalloc(size_t size) {
  return malloc(size);
}
void platformFree(void* ptr) {
  free(ptr);
}
void* platformCalloc(size_t count, size_t size) {
  return calloc(count, size);
}
void* platformRealloc(void* ptr, size_t size) {
  return realloc(ptr, size);
}

const ztl_mem_ifc kPlatformTable = {platformMalloc, platformFree, platformCalloc, platformRealloc};

}  // namespace

extern "C" {

const ztl_mem_ifc* ztl_mem_ifc_active = &kPlatformTable;

unsigned long _ztl_mem_usage_current = 0;
unsigned long _ztl_mem_usage_highwater = 0;
ztl_mem_debug_record* ztl_mem_debug_list = nullptr;

void* ztl_mem_malloc(size_t size) {
  return ztl_mem_ifc_active ? ztl_mem_ifc_active->malloc_fn(size) : nullptr;
}

void ztl_mem_free(void* ptr) {
  if (ztl_mem_ifc_active) {
    ztl_mem_ifc_active->free_fn(ptr);
  }
}

void* ztl_mem_calloc(size_t count, size_t size) {
  return ztl_mem_ifc_active ? ztl_mem_ifc_active->calloc_fn(count, size) : nullptr;
}

void* ztl_mem_realloc(void* ptr, size_t size) {
  return ztl_mem_ifc_active ? ztl_mem_ifc_active->realloc_fn(ptr, size) : nullptr;
}

// Keeps the pointer, not a copy, so the table must outlive its use. A null table is refused and
// the current one stays active.
int ztl_mem_set_interface(const ztl_mem_ifc* table) {
  if (!table) {
    return 1;
  }
  ztl_mem_ifc_active = table;
  return 0;
}

void* ztl_mem_debug_malloc(size_t size, const char* file, int line) {
  void* block = ztl_mem_malloc(size);
  if (!block) {
    return nullptr;
  }
  // With blocks of 100 and 50 bytes the usage is 150; freeing the first brings it to 50 while the
  // highwater stays at 150.
  _ztl_mem_usage_current += size;
  if (_ztl_mem_usage_current > _ztl_mem_usage_highwater) {
    _ztl_mem_usage_highwater = _ztl_mem_usage_current;
  }
  // The records come from the platform allocator so that they never show in
  // the accounting of a program's own table.
  auto* rec = static_cast<ztl_mem_debug_record*>(calloc(1, sizeof(ztl_mem_debug_record)));
  if (!rec) {
    return block;
  }
  rec->block = block;
  rec->size = size;
  rec->file = file;
  rec->line = line;
  if (!ztl_mem_debug_list) {
    ztl_mem_debug_list = rec;
  } else {
    ztl_mem_debug_record* last = ztl_mem_debug_list;
    // Appending at the end keeps the records in order of allocation, which is the order
    // ztl_mem_dump prints.
    while (last->next) {
      last = last->next;
    }
    last->next = rec;
    rec->prev = last;
  }
  return block;
}

void ztl_mem_debug_free(void* ptr) {
  if (!ztl_mem_debug_list) {
    // Without any record the block cannot be one of ours; leave it alone.
    printf("error: ztl_mem_debug_list is empty but shoulw not be!\n");
    return;
  }
  ztl_mem_debug_record* rec = ztl_mem_debug_list;
  while (rec && rec->block != ptr) {
    rec = rec->next;
  }
  if (!rec) {
    printf("error: can't find memory block in ztl_mem_debug_list!\n");
    ztl_mem_free(ptr);
    return;
  }
  _ztl_mem_usage_current -= rec->size;
  // A record without a predecessor is the first one, so the list head has to move on instead.
  if (rec->prev) {
    rec->prev->next = rec->next;
  } else {
    ztl_mem_debug_list = rec->next;
  }
  if (rec->next) {
    rec->next->prev = rec->prev;
  }
  // The record came from calloc and goes back to free; only the block itself belongs to the active
  // table.
  free(rec);
  ztl_mem_free(ptr);
}

void* ztl_mem_debug_calloc(size_t count, size_t size) {
  return ztl_mem_calloc(count, size);
}

void* ztl_mem_debug_realloc(void* ptr, size_t size) {
  return ztl_mem_realloc(ptr, size);
}

unsigned long ztl_mem_get_usage(void) {
  return _ztl_mem_usage_current;
}

unsigned long ztl_mem_get_highwater(void) {
  return _ztl_mem_usage_highwater;
}

void ztl_mem_reset_usage(void) {
  _ztl_mem_usage_current = 0;
}

// The next tracked allocation lifts the mark to the usage at that moment.
void ztl_mem_reset_highwater(void) {
  _ztl_mem_usage_highwater = 0;
}

void ztl_mem_dump(void) {
  printf("memory usage: %lu (%lu highwater)\n", _ztl_mem_usage_current, _ztl_mem_usage_highwater);
  int index = 0;
  for (ztl_mem_debug_record* rec = ztl_mem_debug_list; rec; rec = rec->next, ++index) {
    printf("  %4d: %8lu %12p %s:%d\n", index, rec->size, rec->block, rec->file ? rec->file : "", rec->line);
  }
}

}  // extern "C"
