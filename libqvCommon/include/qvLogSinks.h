// The sinks of the common log (qvLog.h) for the programs' own log families,
// and the named levels of its debug path. A family keeps its line form and
// its filter and hands the finished line to qvLogWrite, so every debug line
// of the system ends in one place.
#pragma once

#include <cstdint>

#include "qvLog.h"

// Named thresholds of the debug path, matched against the level byte of
// g_debug_level (a line is written when the byte is at least its level).
constexpr uint32_t QV_DBG_FATAL = 8;    // assertions and lines before an exit
constexpr uint32_t QV_DBG_ERROR = 16;   // failures
constexpr uint32_t QV_DBG_NOTICE = 24;  // unusual events worth a line
constexpr uint32_t QV_DBG_INFO = 32;    // what the program does
constexpr uint32_t QV_DBG_DETAIL = 36;  // step-by-step detail

// Writes one finished line to the sinks of the debug path: standard output
// (bit 30) and QV_LOG_FILE (bit 29) with the time stamp, then the system log
// at LOG_DEBUG, copied to standard error when `toStderr`. Whatever the level
// and without the line hook (qvDebugPrint offers the line to the hook first,
// then writes it here).
void qvLogWrite(const char* text, bool toStderr = true);

// Takes every line meant for the system log in its place, with the line's
// syslog priority (null restores the system log). For tests that read or
// silence the log; set it before other threads log.
using QvSyslogSink = void (*)(int priority, const char* text);
void qvLogSetSyslogSink(QvSyslogSink sink);
