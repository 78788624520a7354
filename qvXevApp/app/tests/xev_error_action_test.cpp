// The upload error → action table, row by row.
#include <gtest/gtest.h>

#include "XevErrorAction.h"
#include "share/UploadError.h"

namespace {

// Pins the action of each upload error code by number, then checks an unassigned code and codes
// outside the table, which still get an action though they are not valid.
TEST(ErrorAction, EveryCodeOfTheTable) {
  // Action per code 0..33, in order.
  const int expected[] = {0, 5, 5, 5, 1, 2, 5, 0, 1, 5, 5, 5, 3, 1, 2, 1, 0,
                          5, 2, 1, 5, 5, 0, 0, 5, 1, 5, 3, 4, 1, 1, 5, 2, 2};
  static_assert(sizeof expected / sizeof expected[0] == kXevLastUploadError + 1, "one row per code");
  for (int code = 0; code <= kXevLastUploadError; ++code) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(XevUploadErrorValid(code));
    EXPECT_EQ(expected[code], XevActionForError(code));
  }
}

TEST(ErrorAction, UnassignedCodeMarksTheItemFailed) {
  // Code 26 lies inside the table, so it is valid; its row above holds 5.
  EXPECT_TRUE(XevUploadErrorValid(26));
  EXPECT_EQ(kXevAction_MarkFailed, XevActionForError(26));
}

TEST(ErrorAction, CodesOutsideTheTableStopTheRun) {
  // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
  // an int.
  for (int code : {34, 40, 1000, -1, -2147483647 - 1}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(XevUploadErrorValid(code));
    EXPECT_EQ(kXevAction_StopRun, XevActionForError(code));
  }
  EXPECT_EQ(kXevAction_StopRun, XevActionForError(kUploadError_CloudQuotaExceeded));
  EXPECT_EQ(kXevAction_ServerBusy, XevActionForError(kUploadError_APIBusy));
}

}  // namespace
