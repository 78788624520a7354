// The file-body sender with a file in memory and a writer that records what
// the client would receive.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "file_server.h"

namespace {

class SendFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = memfd_create("qvhttp_send_test", 0);
    ASSERT_GE(fd_, 0);
    for (int i = 0; i < 1500000; ++i) {
      content_ += static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(write(fd_, content_.data(), content_.size()), static_cast<ssize_t>(content_.size()));
  }
  void TearDown() override { close(fd_); }

  BodyWriter recorder() {
    return [this](const char* data, size_t n) {
      received_.append(data, n);
      ++writes_;
      if (onWrite_) {
        onWrite_();
      }
      return !failWrites_;
    };
  }

  int fd_ = -1;
  std::string content_;
  std::string received_;
  int writes_ = 0;
  bool failWrites_ = false;
  std::function<void()> onWrite_;
  std::atomic<int> flag_{0};
};

TEST_F(SendFile, WholeFileAfterTheHead) {
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "HEAD\r\n\r\n", recorder(), &flag_), content_.size());
  EXPECT_EQ(received_, "HEAD\r\n\r\n" + content_);
  // Chunks gathered into writes of at most one batch.
  EXPECT_EQ(writes_, static_cast<int>((content_.size() + QVHTTP_FILE_BATCH - 1) / QVHTTP_FILE_BATCH));
}

TEST_F(SendFile, RangeInsideTheFile) {
  EXPECT_EQ(send_file_data(fd_, 12345, 20000, "", recorder(), &flag_), 20000u);
  EXPECT_EQ(received_, content_.substr(12345, 20000));
}

TEST_F(SendFile, StopsAtAChunkBoundaryOnceTheFlagIsOne) {
  onWrite_ = [this] { flag_ = 1; };
  const uint64_t sent = send_file_data(fd_, 0, content_.size(), "H", recorder(), &flag_);
  EXPECT_LT(sent, content_.size());
  EXPECT_EQ(sent % QVHTTP_FILE_CHUNK, 0u);
  EXPECT_EQ(received_, "H" + content_.substr(0, sent));
}

TEST_F(SendFile, OtherFlagValuesDoNotStopARunningTransfer) {
  onWrite_ = [this] { flag_ = 2; };
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "", recorder(), &flag_), content_.size());
}

TEST_F(SendFile, FlagSetBeforeTheBodySendsTheHeadOnly) {
  flag_ = 1;
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "HEAD", recorder(), &flag_), 0u);
  EXPECT_EQ(received_, "HEAD");
}

TEST_F(SendFile, ClientGoneEndsTheTransfer) {
  failWrites_ = true;
  EXPECT_EQ(send_file_data(fd_, 0, content_.size(), "", recorder(), &flag_), 0u);
  EXPECT_EQ(writes_, 1);
}

TEST_F(SendFile, FileShorterThanAnnounced) {
  EXPECT_EQ(send_file_data(fd_, 1490000, 50000, "", recorder(), &flag_), 10000u);
  EXPECT_EQ(received_, content_.substr(1490000));
}

TEST_F(SendFile, LargeHeadIsWrittenOnItsOwn) {
  const std::string head(QVHTTP_FILE_CHUNK + 1, 'h');
  EXPECT_EQ(send_file_data(fd_, 0, 10, head, recorder(), &flag_), 10u);
  EXPECT_EQ(received_, head + content_.substr(0, 10));
}

TEST_F(SendFile, EmptyBody) {
  EXPECT_EQ(send_file_data(fd_, 0, 0, "HEAD", recorder(), &flag_), 0u);
  EXPECT_EQ(received_, "HEAD");
}

}  // namespace
