// The logger record: filters a message by module and level, stamps it with
// the local time to the millisecond and hands the finished line to standard
// output, standard error, a file and registered line callbacks.
//
// Line format: "%Y-%m-%dT%H:%M:%S" local time, '.', three digits of
// milliseconds, ' ', the message, '\n' (one final line feed of the message
// is dropped first). The record functions take no lock; zcore::Logger
// serialises the process logger.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "ztl/ztl_object.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define ZCORE_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZCORE_PRINTF_FORMAT(fmt, args)
#endif

enum zcore_log_outputs {
  ZCORE_LOG_STDOUT = 1,
  ZCORE_LOG_STDERR = 2,
  ZCORE_LOG_FILE = 4,
  ZCORE_LOG_CALLBACKS = 8
};

// Levels are single bits. The logger adds no prefix: callers start their
// format with the level's prefix, whose colon stands in the tenth column.
enum zcore_log_levels {
  ZCORE_LOG_ERROR = 1,
  ZCORE_LOG_WARNING = 2,
  ZCORE_LOG_NOTICE = 4,
  ZCORE_LOG_INFO = 8,
  ZCORE_LOG_NOISE = 16,
  ZCORE_LOG_TRACE = 32
};

#define ZCORE_LOG_PREFIX_ERROR "  [ERROR]: "
#define ZCORE_LOG_PREFIX_WARNING "[WARNING]: "
#define ZCORE_LOG_PREFIX_NOTICE " [NOTICE]: "
#define ZCORE_LOG_PREFIX_INFO "   [INFO]: "
#define ZCORE_LOG_PREFIX_NOISE "  [NOISE]: "
#define ZCORE_LOG_PREFIX_TRACE "  [TRACE]: "

// The module every caller of the system logs as.
#define ZCORE_LOG_MODULE 3

// Receives each finished line (ending in a line feed); the result is ignored.
typedef int (*zcore_log_callback)(const char* line);

typedef struct zcore_log {
  uint32_t outputs;
  uint32_t max_level;     // every level at or below it passes
  uint32_t level_mask;    // levels above max_level pass when they share a bit
  uint32_t module_mask;   // a message passes only when its module shares a bit
  ztl_object* path;       // ztl string, while a file is open through zcore_log_open_file
  ztl_object* mode;       // ztl string
  ztl_object* callbacks;  // ztl list of voidptr, in registration order
  FILE* file;
  uint32_t owned;  // 1 when the logger opened the file and must close it
} zcore_log_t;

// A record with no outputs and every mask 0; null when out of memory.
zcore_log_t* zcore_log_create(void);
int zcore_log_destroy(zcore_log_t* log);

int zcore_log_set_outputs(zcore_log_t* log, uint32_t value);
int zcore_log_get_outputs(zcore_log_t* log, uint32_t* out);
int zcore_log_set_max_level(zcore_log_t* log, uint32_t value);
int zcore_log_get_max_level(zcore_log_t* log, uint32_t* out);
int zcore_log_set_level_mask(zcore_log_t* log, uint32_t value);
int zcore_log_get_level_mask(zcore_log_t* log, uint32_t* out);
int zcore_log_set_module_mask(zcore_log_t* log, uint32_t value);
int zcore_log_get_module_mask(zcore_log_t* log, uint32_t* out);

// The record's filter on given values: 1 when the module shares a bit with
// the module mask and the level is at most max_level or shares a bit with
// the level mask, else 0. For callers that keep a copy of a filter.
int zcore_log_filter_passes(uint32_t module, uint32_t level, uint32_t max_level, uint32_t level_mask,
                            uint32_t module_mask);

// Opens the file with the given fopen mode and owns it. A file the logger
// opened before is closed first; a caller's stream (set_stream) is not.
int zcore_log_open_file(zcore_log_t* log, const char* path, const char* mode);
// Closes the current file, owned or not, and forgets path and mode.
int zcore_log_close_file(zcore_log_t* log);
// Path and mode of the file opened by zcore_log_open_file (null when none);
// the texts belong to the logger. Either out pointer may be null.
int zcore_log_get_file(zcore_log_t* log, const char** path, const char** mode);
// Closes the current file and writes to the caller's stream (not owned).
int zcore_log_set_stream(zcore_log_t* log, FILE* stream);
int zcore_log_get_stream(zcore_log_t* log, FILE** out);
int zcore_log_add_callback(zcore_log_t* log, zcore_log_callback callback);
int zcore_log_remove_callback(zcore_log_t* log, zcore_log_callback callback);

// 0 when written or filtered out; 1 for a null logger or format, or when the
// message cannot be formatted or is empty.
int zcore_log_vprintf(zcore_log_t* log, uint32_t module, uint32_t level, const char* format, va_list args)
    ZCORE_PRINTF_FORMAT(4, 0);
int zcore_log_printf(zcore_log_t* log, uint32_t module, uint32_t level, const char* format, ...)
    ZCORE_PRINTF_FORMAT(4, 5);
int zcore_log_flush(zcore_log_t* log);

#ifdef __cplusplus
}
#endif
