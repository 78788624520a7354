// Small file-handle functions of the share service and the upload
// controller, over the core's file handles (zcore_file_t), so that the
// core's further file functions take the same handle.
#pragma once

#include <cstdint>

#include "zcore/zcore_os.h"

// Mode bits: exactly one of 1 (read), 2 (write), 4 (read and write); 8
// creates a missing file, 16 appends (else writing opens truncate), 32 makes
// a created file private (0600; else 0644).
enum FileHandleMode : uint32_t {
  kFileHandle_Read = 1,
  kFileHandle_Write = 2,
  kFileHandle_ReadWrite = 4,
  kFileHandle_Create = 8,
  kFileHandle_Append = 16,
  kFileHandle_Private = 32,
};

// 0, 1 for a bad mode or a failed open, 4 when the record cannot be made.
int FileHandleOpen(zcore_file_t** out, const char* path, uint32_t mode);
// 0, or 3 for a missing or closed handle.
int FileHandleClose(zcore_file_t* handle);
// 1 when the path opens for reading, else 0.
int FileExists(const char* path);
// 0 removed, 1 not.
int FileRemove(const char* path);
