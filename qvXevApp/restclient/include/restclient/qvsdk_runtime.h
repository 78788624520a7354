// Process-wide runtime of the cloud REST client: the logger facade every
// client function logs through, the replaceable memory and file tables, the
// TLS library's thread set-up and the one-time transfer-library start.
//
// Call qvsdk_orvanta_global_init once before starting the threads that make
// requests; request creation calls it too, but the first call must not race.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "zcore/zcore_log.h"

#ifdef __cplusplus
extern "C" {
#endif

// Module bits of the client's log lines.
enum qvsdk_log_module {
  QVSDK_LOG_HTTP = 2,
  QVSDK_LOG_MEDIA = 4,
  QVSDK_LOG_SETTINGS = 8,
  QVSDK_LOG_DEVICE = 16,
  QVSDK_LOG_RULES = 32,
  QVSDK_LOG_JSON = 512,
  QVSDK_LOG_LOGGER = 65536
};

// Levels of the client's log lines (64: request timings).
enum qvsdk_log_level {
  QVSDK_LEVEL_ERROR = 1,
  QVSDK_LEVEL_HTTP = 4,
  QVSDK_LEVEL_DETAIL = 8,
  QVSDK_LEVEL_TRACE = 32,
  QVSDK_LEVEL_TIMING = 64
};

int qvsdk_log_init(void);
zcore_log_t* qvsdk_log_get_handle(void);
// Uses the caller's logger; the previous one is neither closed nor destroyed.
int qvsdk_log_set_handle(zcore_log_t* log);
int qvsdk_log_destroy(void);
int qvsdk_log_set_outputs(uint32_t bits);
int qvsdk_log_get_outputs(uint32_t* bits);
int qvsdk_log_set_max_level(uint32_t level);
int qvsdk_log_get_max_level(uint32_t* level);
int qvsdk_log_set_level_mask(uint32_t mask);
int qvsdk_log_get_level_mask(uint32_t* mask);
int qvsdk_log_set_module_mask(uint32_t mask);
int qvsdk_log_get_module_mask(uint32_t* mask);
int qvsdk_log_open_file(const char* path, const char* mode);
int qvsdk_log_get_file(const char** path, const char** mode);
int qvsdk_log_close_file(void);
int qvsdk_log_set_stream(FILE* stream);
int qvsdk_log_get_stream(FILE** stream);
int qvsdk_log_add_callback(zcore_log_callback callback);
int qvsdk_log_remove_callback(zcore_log_callback callback);
int qvsdk_log(uint32_t module, uint32_t level, const char* format, ...) ZCORE_PRINTF_FORMAT(3, 4);
// True when a line of this module and level would be written (so callers
// can skip building expensive log texts).
int qvsdk_log_enabled(uint32_t module, uint32_t level);

typedef struct qvsdk_orvanta_mem_ifc {
  void* (*malloc_fn)(size_t size);
  void (*free_fn)(void* block);
  void* (*calloc_fn)(size_t count, size_t size);
  void* (*realloc_fn)(void* block, size_t size);
} qvsdk_orvanta_mem_ifc;

extern const qvsdk_orvanta_mem_ifc qvsdk_orvanta_mem_ifc_default;
extern const qvsdk_orvanta_mem_ifc* qvsdk_orvanta_mem_ifc_active;

void* qvsdk_orvanta_malloc(size_t size);
void qvsdk_orvanta_free(void* block);
void* qvsdk_orvanta_calloc(size_t count, size_t size);
void* qvsdk_orvanta_realloc(void* block, size_t size);
int qvsdk_orvanta_set_mem_ifc(const qvsdk_orvanta_mem_ifc* table);
// A copy of the text from the client's memory (null for null or no memory).
char* qvsdk_orvanta_strdup(const char* text);

typedef struct qvsdk_orvanta_fileio_ifc {
  FILE* (*fopen_fn)(const char* path, const char* mode);
  size_t (*fread_fn)(void* buffer, size_t size, size_t count, FILE* stream);
  size_t (*fwrite_fn)(const void* buffer, size_t size, size_t count, FILE* stream);
  int (*fseek_fn)(FILE* stream, long offset, int whence);
  long (*ftell_fn)(FILE* stream);
  int (*fclose_fn)(FILE* stream);
} qvsdk_orvanta_fileio_ifc;

extern const qvsdk_orvanta_fileio_ifc qvsdk_orvanta_fileio_ifc_stdio;

// Thread callbacks for TLS libraries that need them (before 1.1.0); with a
// newer library, which locks by itself, these do nothing and return 0.
int qvsdk_orvanta_multithread_safe_openssl(void);
void qvsdk_orvanta_multithread_safe_openssl_cleanup(void);
// The transfer library's global start, run once per process whoever calls
// it first; 0, or -1 when it failed (a later call tries again).
int qvsdk_orvanta_global_init(void);
int qvsdk_orvanta_get_curl_initialised(void);
void qvsdk_orvanta_set_curl_initialised(int value);

#ifdef __cplusplus
}
#endif
