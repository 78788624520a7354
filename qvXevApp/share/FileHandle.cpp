/*
 * Wraps the zcore file calls and unlink, reducing failures to small codes: 1 for bad arguments or
 * a general failure, 3 for a handle that is not open or fails to close.
 */
#include "share/FileHandle.h"

#include <unistd.h>

int FileHandleOpen(zcore_file_t** out, const char* path, uint32_t mode) {
  if (!out || !path) {
    return 1;
  }
  const uint32_t access = mode & (kFileHandle_Read | kFileHandle_Write | kFileHandle_ReadWrite);
  if (access != kFileHandle_Read && access != kFileHandle_Write && access != kFileHandle_ReadWrite) {
    return 1;
  }
  // Created files are never world-writable: 0644, or 0600 when private.
  const int rc = zcore_file_open(out, path, mode & 63u);
  if (rc != 0) {
    // Code 4 from zcore reaches the caller unchanged; every other failure becomes 1.
    return rc == 4 ? 4 : 1;
  }
  (*out)->flags = (mode & 31u) + 32u;
  return 0;
}

int FileHandleClose(zcore_file_t* handle) {
  if (!handle || handle->open == 0) {
    return 3;
  }
  return zcore_file_close(handle) == 0 ? 0 : 3;
}

int FileExists(const char* path) { return path ? zcore_file_exists(path) : 0; }

int FileRemove(const char* path) { return path && unlink(path) == 0 ? 0 : 1; }
