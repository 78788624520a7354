// The download-pause rule over the CSI keys, with the CSI store in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvtest/csi_double.h"
#include "stop_flag.h"

namespace {

// Stores the value as its four bytes in native order, the length a key needs to count as a number.
void setKey(uint32_t key, uint32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(&bytes[0], &value, 4);
  csidouble::Set(key, bytes);
}

TEST(StopFlagRule, FromRecordingAndBrookvaleKeys) {
  // A nonzero recording value becomes the flag unchanged. Otherwise a nonzero pause in activity 1
  // or 2 gives 1, whatever busy holds (5, 2, 9 gives 1), and in the remaining cases the busy value
  // itself is the flag.
  const struct {
    const char* name;
    uint32_t recording, paused, activity, busy;
    int flag;
  } cases[] = {
      {"idle", 0, 0, 0, 0, 0},
      {"recording", 1, 0, 0, 0, 1},
      {"recording keeps its value", 2, 0, 0, 0, 2},
      {"recording wins over busy", 1, 1, 3, 7, 1},
      {"paused in activity 1", 0, 1, 1, 0, 1},
      {"paused in activity 2", 0, 5, 2, 9, 1},
      {"paused in activity 3: busy decides", 0, 1, 3, 4, 4},
      {"paused in activity 3, not busy", 0, 1, 3, 0, 0},
      {"activity without pause", 0, 0, 1, 0, 0},
      {"busy", 0, 0, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csidouble::Reset();
    setKey(CSI_RECORDING, c.recording);
    setKey(CSI_BV_PAUSED, c.paused);
    setKey(CSI_BV_ACTIVITY, c.activity);
    setKey(CSI_BV_BUSY, c.busy);
    // Starts at -1, which no case expects, so a result of 0 proves the flag was written.
    std::atomic<int> flag{-1};
    compute_stop_flag(&flag, false);
    EXPECT_EQ(flag.load(), c.flag);
  }
}

TEST(StopFlagRule, FailedReadsCountAsZero) {
  csidouble::Reset();
  setKey(CSI_BV_BUSY, 3);
  // The failed recording read must not end the evaluation: busy still decides, giving 3.
  csidouble::Fail(CSI_RECORDING, -5);
  std::atomic<int> flag{-1};
  compute_stop_flag(&flag, false);
  EXPECT_EQ(flag.load(), 3);
  csidouble::Reset();
  std::atomic<int> none{-1};
  compute_stop_flag(&none, false);
  EXPECT_EQ(none.load(), 0);
  // A value that is not 4 bytes long is no number.
  csidouble::Set(CSI_RECORDING, "\x01");
  // Read as a number, the single byte would be 1 and set the flag to 1.
  compute_stop_flag(&none, false);
  EXPECT_EQ(none.load(), 0);
}

}  // namespace
