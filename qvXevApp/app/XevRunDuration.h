// The duration of an upload run, reported when the run stops.
#pragma once

#include <ctime>

#include "XevRecords.h"

// Seconds from `start` to `now`, to the nearest whole second. When the
// start time exists (seconds above 0) it writes the measurement pair: the
// 't' record [0x74, 6, 2] and the 'u' record with the low 16 bits of the
// duration, most significant first; returns the seconds, or -1 (nothing
// written) without a start time.
long XevReportRunDuration(XEVAnalytics* analytics, const struct timespec& start, const struct timespec& now);
