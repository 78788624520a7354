// What the unit tests of the logging module reach beside its public API.
#pragma once

#include <cstdarg>
#include <cstddef>

constexpr int QV_KLOG_BUF = 441;  // line buffer of the severity path
constexpr int QV_KLOG_MSG = 350;  // room of name and message, NUL included

// "%b%d %H:%M:%S" of the local time.
void qvLogTimeStamp(char* dst, size_t capacity);
// The line that qvUtilKlogMsgLevel sends, built in buf (QV_KLOG_BUF bytes);
// returns its length.
int qvUtilKlogFormat(char* buf, int level, int line, const char* file, const char* fmt, va_list ap);
