// The throttled recording-state reader, with the CSI store in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "http_utils.h"
#include "qvtest/csi_double.h"
#include "stop_flag.h"

namespace {

void setRecording(uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &value, 4);
  csidouble::Set(CSI_RECORDING, bytes);
}

// One process-wide reader: the cases run in this order.
TEST(RecordingStatus, ThrottledForcedAndFailing) {
  csidouble::Reset();
  setRecording(2);
  // The first call reads, forced or not.
  EXPECT_EQ(UTILS_UpdateRecordingStatus(0), 1);
  EXPECT_EQ(UTILS_GetRecordingStatus(), 1);  // any non-zero value is 1

  // Within 500 ms an unforced call skips the read.
  setRecording(0);
  EXPECT_EQ(UTILS_UpdateRecordingStatus(0), 0);
  EXPECT_EQ(UTILS_GetRecordingStatus(), 1);

  // A forced call reads at once.
  EXPECT_EQ(UTILS_UpdateRecordingStatus(1), 1);
  EXPECT_EQ(UTILS_GetRecordingStatus(), 0);

  // A failed read returns 255 and keeps the flag. The window of the
  // unforced calls below opens at one of these forced reads, so no earlier
  // than here.
  const auto windowFloor = std::chrono::steady_clock::now();
  setRecording(1);
  EXPECT_EQ(UTILS_UpdateRecordingStatus(1), 1);
  csidouble::Fail(CSI_RECORDING, -1);
  EXPECT_EQ(UTILS_UpdateRecordingStatus(1), 255);
  EXPECT_EQ(UTILS_GetRecordingStatus(), 1);

  // Unforced calls skip until the window has passed, then read again.
  csidouble::Fail(CSI_RECORDING, 0);
  setRecording(0);
  const auto start = std::chrono::steady_clock::now();
  int rc = 0;
  while (rc == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    rc = UTILS_UpdateRecordingStatus(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, 1);
  // (The window is measured on the wall clock: allow it a little slack.)
  EXPECT_GE(std::chrono::steady_clock::now() - windowFloor,
            std::chrono::milliseconds(QVHTTP_RECORDING_CHECK_MS - 20));
  EXPECT_EQ(UTILS_GetRecordingStatus(), 0);
}

}  // namespace
