// Line building of the logger, kept apart so tests can give it a fixed time.
#pragma once

#include <stddef.h>
#include <sys/time.h>

// Builds "<local time>.<ms> <message>\n" for the time `now`; the caller
// releases the result with ztl_mem_free. Null when out of memory.
char* zcore_log_build_line(const struct timeval* now, const char* message, size_t length);
