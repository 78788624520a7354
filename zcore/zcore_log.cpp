/*
 * Formats log messages into time-stamped lines and sends them to the outputs selected by bits:
 * standard output, standard error, a file or stream, and registered callbacks. A message passes
 * the module and level filter first, is formatted into a heap buffer, and is then wrapped into the
 * line that goes to the outputs in turn. The log object holds the settings, the callback list and
 * the current stream, with a flag telling whether the logger opened that stream itself. Nothing
 * here locks, so threads sharing a log object have to coordinate their calls.
 */
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "zcore/zcore_log.h"
#include "zcore_log_line.h"
#include "ztl/ztl_container.h"
#include "ztl/ztl_scalar.h"

namespace {

void* callbackPointer(zcore_log_callback callback) {
  return reinterpret_cast<void*>(callback);
}

// Index of the callback in the list, or -1.
int32_t findCallback(ztl_object* list, zcore_log_callback callback) {
  // Stays 0 if the size cannot be read, so the search then ends as not found.
  uint32_t count = 0;
  ztl_list_size(list, &count);
  for (uint32_t i = 0; i < count; ++i) {
    void* entry = nullptr;
    ztl_list_get_voidptr(list, static_cast<int32_t>(i), &entry);
    if (entry == callbackPointer(callback)) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

void writeTo(FILE* stream, const char* line, size_t length) {
  fwrite(line, 1, length, stream);
  // Flushed after each line, so the output is current even if the process ends abruptly.
  fflush(stream);
}

void dropText(ztl_object** text) {
  if (*text) {
    ztl_object_destroy(*text);
    *text = nullptr;
  }
}

const char* textOf(ztl_object* text) {
  const char* out = nullptr;
  if (text) {
    ztl_string_get(text, &out);
  }
  return out;
}

}  // namespace

char* zcore_log_build_line(const struct timeval* now, const char* message, size_t length) {
  char stamp[64] = "";
  struct tm local;
  time_t seconds = now->tv_sec;
  if (localtime_r(&seconds, &local) == nullptr ||
      strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    stamp[0] = '\0';
  }
  // The 7 covers the dot, three digits of milliseconds, the space, the newline and the terminator.
  // A 19-character stamp and the message "hi" need 19 + 2 + 7 = 28 bytes.
  size_t size = length + strlen(stamp) + 7;
  auto* line = static_cast<char*>(ztl_mem_malloc(size));
  if (line) {
    // Milliseconds are cut, not rounded, and padded with zeros: 45 999 us prints as 045. If no
    // stamp could be made, the line starts with the dot.
    snprintf(line, size, "%s.%03d %s\n", stamp, static_cast<int>(now->tv_usec / 1000), message);
  }
  return line;
}

extern "C" {

zcore_log_t* zcore_log_create(void) {
  // Zeroed memory means no outputs and an empty module mask, so a new log lets nothing through
  // until these are set.
  auto* log = static_cast<zcore_log_t*>(ztl_mem_calloc(1, sizeof(zcore_log_t)));
  if (!log) {
    return nullptr;
  }
  log->callbacks = ztl_list_new();
  if (!log->callbacks) {
    ztl_mem_free(log);
    return nullptr;
  }
  return log;
}

int zcore_log_destroy(zcore_log_t* log) {
  if (!log) {
    return 0;
  }
  // A stream handed in by the caller has owned at 0 and stays open here.
  if (log->owned && log->file) {
    fclose(log->file);
  }
  dropText(&log->path);
  dropText(&log->mode);
  if (log->callbacks) {
    ztl_list_destroy(log->callbacks);
  }
  ztl_mem_free(log);
  return 0;
}

// Generates a setter and a getter for one field; both return 1 on a null argument and leave the
// log unchanged.
#define ZCORE_LOG_FIELD_ACCESSORS(field)                        \
  int zcore_log_set_##field(zcore_log_t* log, uint32_t value) { \
    if (!log) {                                                 \
      return 1;                                                 \
    }                                                           \
    log->field = value;                                         \
    return 0;                                                   \
  }                                                             \
  int zcore_log_get_##field(zcore_log_t* log, uint32_t* out) {  \
    if (!log || !out) {                                         \
      return 1;                                                 \
    }                                                           \
    *out = log->field;                                          \
    return 0;                                                   \
  }

ZCORE_LOG_FIELD_ACCESSORS(outputs)
ZCORE_LOG_FIELD_ACCESSORS(max_level)
ZCORE_LOG_FIELD_ACCESSORS(level_mask)
ZCORE_LOG_FIELD_ACCESSORS(module_mask)

#undef ZCORE_LOG_FIELD_ACCESSORS

int zcore_log_filter_passes(uint32_t module, uint32_t level, uint32_t max_level, uint32_t level_mask,
                            uint32_t module_mask) {
  // The module must share a bit with its mask, whatever the level. After that a level passes by
  // number or by bit: with max_level 2 and level_mask 8, level 1 and level 8 pass while level 4
  // does not.
  if ((module & module_mask) == 0) {
    return 0;
  }
  return level <= max_level || (level & level_mask) != 0;
}

int zcore_log_open_file(zcore_log_t* log, const char* path, const char* mode) {
  if (!log || !path || !mode) {
    return 1;
  }
  dropText(&log->path);
  dropText(&log->mode);
  log->path = ztl_string_new(path);
  log->mode = ztl_string_new(mode);
  // A file the logger opened earlier would otherwise stay open unreachable.
  if (log->owned && log->file) {
    fclose(log->file);
  }
  // Cleared before the open, so a failure leaves neither a stream nor a claim to one; the path and
  // mode stay recorded all the same.
  log->owned = 0;
  log->file = fopen(path, mode);
  if (!log->file) {
    return 1;
  }
  log->owned = 1;
  return 0;
}

int zcore_log_close_file(zcore_log_t* log) {
  if (!log) {
    return 1;
  }
  if (log->file) {
    fclose(log->file);
    log->file = nullptr;
  }
  dropText(&log->path);
  dropText(&log->mode);
  log->owned = 0;
  return 0;
}

int zcore_log_get_file(zcore_log_t* log, const char** path, const char** mode) {
  // Either output may be null when only the other is wanted, and a text that is not stored comes
  // back as null.
  if (!log) {
    return 1;
  }
  if (path) {
    *path = textOf(log->path);
  }
  if (mode) {
    *mode = textOf(log->mode);
  }
  return 0;
}

int zcore_log_set_stream(zcore_log_t* log, FILE* stream) {
  if (!log) {
    return 1;
  }
  if (log->file) {
    zcore_log_close_file(log);
  }
  log->file = stream;
  log->owned = 0;
  return 0;
}

int zcore_log_get_stream(zcore_log_t* log, FILE** out) {
  if (!log || !out) {
    return 1;
  }
  *out = log->file;
  return 0;
}

int zcore_log_add_callback(zcore_log_t* log, zcore_log_callback callback) {
  if (!log || !log->callbacks || !callback) {
    return 1;
  }
  // Adding a callback twice counts as success but keeps one entry, so it is called once per line.
  if (findCallback(log->callbacks, callback) >= 0) {
    return 0;
  }
  return ztl_list_append_voidptr(log->callbacks, callbackPointer(callback));
}

int zcore_log_remove_callback(zcore_log_t* log, zcore_log_callback callback) {
  if (!log || !log->callbacks) {
    return 1;
  }
  int32_t index = findCallback(log->callbacks, callback);
  // Removing a callback that was never added is also a success.
  if (index >= 0) {
    ztl_list_remove(log->callbacks, index);
  }
  return 0;
}

int zcore_log_vprintf(zcore_log_t* log, uint32_t module, uint32_t level, const char* format, va_list args) {
  if (!log || !format) {
    return 1;
  }
  if (!zcore_log_filter_passes(module, level, log->max_level, log->level_mask, log->module_mask)) {
    // A filtered message reports success and costs no formatting.
    return 0;
  }
  struct timeval now;
  gettimeofday(&now, nullptr);

  va_list measure;
  // Measuring consumes an argument list, and args is needed again for the real formatting, so the
  // first pass works on a copy.
  va_copy(measure, args);
  int length = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // Empty text is refused like a format error, which also guarantees that message[length - 1]
  // exists below.
  if (length <= 0) {
    return 1;
  }
  auto* message = static_cast<char*>(ztl_mem_malloc(static_cast<size_t>(length) + 1));
  if (!message) {
    return 1;
  }
  if (vsnprintf(message, static_cast<size_t>(length) + 1, format, args) < 0) {
    ztl_mem_free(message);
    return 1;
  }
  // The line builder adds its own newline, so one at the end is dropped: "done\n" shrinks from 5
  // to 4 characters. Further newlines stay.
  if (message[length - 1] == '\n') {
    message[--length] = '\0';
  }
  char* line = zcore_log_build_line(&now, message, static_cast<size_t>(length));
  ztl_mem_free(message);
  if (!line) {
    return 1;
  }
  size_t lineLength = strlen(line);
  if (log->outputs & ZCORE_LOG_STDOUT) {
    writeTo(stdout, line, lineLength);
  }
  if (log->outputs & ZCORE_LOG_STDERR) {
    writeTo(stderr, line, lineLength);
  }
  if ((log->outputs & ZCORE_LOG_FILE) && log->file) {
    writeTo(log->file, line, lineLength);
  }
  if ((log->outputs & ZCORE_LOG_CALLBACKS) && log->callbacks) {
    uint32_t count = 0;
    ztl_list_size(log->callbacks, &count);
    for (uint32_t i = 0; i < count; ++i) {
      // Reset on each turn, so an entry that cannot be read is skipped instead of calling the
      // previous callback again.
      void* entry = nullptr;
      ztl_list_get_voidptr(log->callbacks, static_cast<int32_t>(i), &entry);
      if (entry) {
        // The line is freed after the loop, so a callback that needs the text later has to copy
        // it.
        reinterpret_cast<zcore_log_callback>(entry)(line);
      }
    }
  }
  ztl_mem_free(line);
  return 0;
}

int zcore_log_printf(zcore_log_t* log, uint32_t module, uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = zcore_log_vprintf(log, module, level, format, args);
  va_end(args);
  return rc;
}

int zcore_log_flush(zcore_log_t* log) {
  if (!log) {
    return 1;
  }
  // Reaches the file or stream only; standard output and standard error are already flushed line
  // by line.
  if (log->file) {
    fflush(log->file);
  }
  return 0;
}

}  // extern "C"
