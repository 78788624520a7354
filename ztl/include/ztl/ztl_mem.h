// Memory interface of the value library: every allocation of ztl and of the
// zcore handle records goes through the active table, so a program (or a test)
// can route them to its own allocator.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ztl_mem_ifc {
  void* (*malloc_fn)(size_t size);
  void (*free_fn)(void* ptr);
  void* (*calloc_fn)(size_t count, size_t size);
  void* (*realloc_fn)(void* ptr, size_t size);
} ztl_mem_ifc;

// The table in use; starts at a table of the platform's own allocator.
extern const ztl_mem_ifc* ztl_mem_ifc_active;

void* ztl_mem_malloc(size_t size);
void ztl_mem_free(void* ptr);
void* ztl_mem_calloc(size_t count, size_t size);
void* ztl_mem_realloc(void* ptr, size_t size);
// Makes the table active (it must outlive its use); 1 for null, else 0.
// Not safe while other threads allocate.
int ztl_mem_set_interface(const ztl_mem_ifc* table);

// Opt-in accounting path: blocks from ztl_mem_debug_malloc are counted and
// recorded with their source position until ztl_mem_debug_free.
typedef struct ztl_mem_debug_record {
  struct ztl_mem_debug_record* next;
  struct ztl_mem_debug_record* prev;
  void* block;
  unsigned long size;
  const char* file;
  int line;
} ztl_mem_debug_record;

extern unsigned long _ztl_mem_usage_current;
extern unsigned long _ztl_mem_usage_highwater;
extern ztl_mem_debug_record* ztl_mem_debug_list;

void* ztl_mem_debug_malloc(size_t size, const char* file, int line);
void ztl_mem_debug_free(void* ptr);
void* ztl_mem_debug_calloc(size_t count, size_t size);
void* ztl_mem_debug_realloc(void* ptr, size_t size);
unsigned long ztl_mem_get_usage(void);
unsigned long ztl_mem_get_highwater(void);
void ztl_mem_reset_usage(void);
void ztl_mem_reset_highwater(void);
// Prints the counters and every live record to standard output.
void ztl_mem_dump(void);

#ifdef __cplusplus
}
#endif
