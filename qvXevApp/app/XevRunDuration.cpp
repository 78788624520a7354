/*
 * Turns the start and stop times of a run into rounded seconds and hands them to the analytics as
 * an announcement followed by its value.
 */
#include "XevRunDuration.h"

#include <cstdint>

namespace {

constexpr uint8_t kMeasureAnnounce = 't';
constexpr uint8_t kMeasureValue = 'u';
constexpr uint8_t kMeasureRunDuration = 6;

}  // namespace

long XevReportRunDuration(XEVAnalytics* analytics, const struct timespec& start, const struct timespec& now) {
  if (start.tv_sec <= 0) {
    return -1;
  }
  // The 64-bit sum also absorbs a negative nanosecond difference: from 10.9 s to 12.4 s it is
  // 2000000000 - 500000000, and the added half second rounds it to 2.
  const int64_t ns =
      (static_cast<int64_t>(now.tv_sec) - start.tv_sec) * 1000000000LL + (now.tv_nsec - start.tv_nsec);
  const long seconds = static_cast<long>((ns + 500000000LL) / 1000000000LL);
  const uint32_t value = static_cast<uint32_t>(seconds);
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  analytics->SendEvent(kMeasureAnnounce, kMeasureRunDuration, 2, 0, 2);
  analytics->SendEventBytes(kMeasureValue, bytes, 2);
  return seconds;
}
