// Error codes of the function-style daemons and their names.
#pragma once

enum qvErrno : int {
  QV_OK = 0,
  QV_ERR = -1,
  QV_ERR_OUTOFMEM = -2,
  QV_ERR_INVALID_PARAM = -3,
  QV_ERR_INCOMPLETE_CGI_PARAM = -4,
  QV_ERR_MQ_FAIL = -5,
  QV_ERR_NO_SDCARD = -6,
  QV_ERR_SDCARD_FULL = -7,
  QV_ERR_CREATING_MISC_DIR = -8,
  QV_ERR_UPLOADED_FILE = -9,
  QV_ERR_FILE_OPEN = -10,
  QV_ERR_FILE_READ = -11,
  QV_ERR_FILE_WRITE = -12,
  QV_ERR_REMOTE_FILE_OPEN = -14,
  QV_ERR_REMOTE_FILE_READ = -15,
  QV_ERR_REMOTE_FILE_WRITE = -16,
  QV_ERR_ACCESS_DENIED = -17,
  // The two results the HTTP control API turns into their own status (204
  // and 404); they have no entry in the name table.
  QV_ERR_NO_CONTENT = -18,
  QV_ERR_NOT_FOUND = -20,
  QV_ERR_DOWNLOAD_FAILED = -100,
  QV_ERR_NAK = -101,
  QV_ERR_RESPONSE_ALREADY_SENT = -102,
  QV_ERR_NAK_OFF = -103,
  QV_ERR_NOT_SUPPORTED = -104,
};

struct qvErrnoStr {
  int code;
  const char* name;
};
constexpr int QV_ERRNO_NAMES = 22;
extern const qvErrnoStr qvErrnoStrMap[QV_ERRNO_NAMES];

// The name of a code, or "UNKNOWN".
const char* qvErrno2Str(int code);
