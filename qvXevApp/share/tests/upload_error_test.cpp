/*
 * Checks the text given for upload error codes, including a gap at 26, values past 33 and a
 * negative one.
 */
#include "share/UploadError.h"

#include <gtest/gtest.h>

#include <string>

TEST(UploadError, NamesComeFromTheTableAndUnknownCodesShareOneName) {
  const struct {
    int code;
    const char* name;
  } cases[] = {
      {0, "kUploadError_None"},          {1, "kUploadError_Unknown"},
      {14, "kUploadError_ZUMI"},         {25, "kUploadError_CloudQuotaExceeded"},
      {26, "kUploadError_Unknown"},  // unassigned
      {27, "kUploadError_TryItemLater"}, {33, "kUploadError_BadMediaMetadata"},
      {34, "kUploadError_Unknown"},      {1000, "kUploadError_Unknown"},
      {-1, "kUploadError_Unknown"},
  };
  for (const auto& c : cases) {
    // Wrapping the result in std::string compares text, not pointers; the streamed code shows
    // which row failed.
    EXPECT_EQ(std::string(uploadErrorToString(static_cast<UploadError>(c.code))), c.name) << c.code;
  }
}
