// The connection file IO with the connection played by the test: what
// reaches it, the position, and every refused operation.
#include "conn_file_io.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Plays the connection. The function from sender() captures this, so a Pipe must outlive the
// QVMGConnFileIO that holds it; each test declares it first. The default limit of -2 passes both
// checks below and accepts everything.
struct Pipe {
  std::string sent;
  int64_t limit = -2;  // when >= -1, the connection takes at most this many (or fails)
  QVMGConnFileIO::Sender sender() {
    return [this](const void* data, uint64_t length) -> int64_t {
      uint64_t n = length;
      if (limit == -1) {
        return -1;
      }
      // The limit applies per call, not to the total: with limit 10, a write of 20 appends ten
      // bytes and returns 10.
      if (limit >= 0 && n > static_cast<uint64_t>(limit)) {
        n = static_cast<uint64_t>(limit);
      }
      sent.append(static_cast<const char*>(data), n);
      return static_cast<int64_t>(n);
    };
  }
};

TEST(ConnFileIO, WritesContinueAtTheEnd) {
  Pipe pipe;
  QVMGConnFileIO io(pipe.sender());
  const std::string a(100, 'a');
  const std::string b(28, 'b');
  EXPECT_TRUE(io.canWrite());
  EXPECT_FALSE(io.canRead());
  EXPECT_EQ(io.write(a.data(), a.size()), 0u);
  // Offset 100 is where the first write ended, so this counts as continuing; the position becomes
  // 100 + 28 = 128.
  EXPECT_EQ(io.writeAt(b.data(), b.size(), 100), 0u);
  EXPECT_EQ(io.getFilePointerOffset(), 128);
  EXPECT_EQ(pipe.sent, a + b);
  // Elsewhere: nothing sent; a write of nothing is harmless.
  EXPECT_EQ(io.writeAt(b.data(), b.size(), 0), 3u);
  EXPECT_EQ(io.writeAt(b.data(), 0, 7), 0u);
  EXPECT_EQ(io.getFilePointerOffset(), 128);
  EXPECT_EQ(pipe.sent.size(), 128u);
}

TEST(ConnFileIO, RefusedOperations) {
  Pipe pipe;
  QVMGConnFileIO io(pipe.sender());
  char buffer[8];
  uint64_t count = 0;
  uint64_t size = 0;
  EXPECT_EQ(io.openRead("/x"), 3u);
  EXPECT_EQ(io.openReadWrite("/x", 1), 3u);
  EXPECT_EQ(io.openWrite("/x", 1), 0u);
  EXPECT_EQ(io.read(buffer, sizeof buffer, &count), 3u);
  EXPECT_EQ(io.read(buffer, sizeof buffer, &count, 0), 3u);
  EXPECT_EQ(io.getFileSize(&size), 3u);
  struct Case {
    int64_t offset;
    int32_t method;
    uint32_t rc;
  };
  // Nothing has been written, so the position is 0 and only the pair 0/0 is accepted; another
  // offset or method gives 3.
  for (const Case& c : {Case{0, 0, 0}, Case{5, 0, 3}, Case{0, 1, 3}, Case{0, 2, 3}, Case{0, 7, 3}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.method));
    EXPECT_EQ(io.setFilePointerOffset(c.offset, c.method), c.rc);
  }
  EXPECT_TRUE(pipe.sent.empty());
  EXPECT_EQ(io.close(), 0u);
  EXPECT_EQ(io.write("x", 1), 3u);
  EXPECT_FALSE(io.canWrite());
  EXPECT_TRUE(pipe.sent.empty());
}

TEST(ConnFileIO, ShortOrFailedConnectionWrites) {
  Pipe pipe;
  QVMGConnFileIO io(pipe.sender());
  pipe.limit = 10;
  EXPECT_EQ(io.write(std::string(20, 'x').data(), 20), 3u);
  // Ten bytes did reach the pipe, but a short write counts as failed and leaves the position at 0.
  EXPECT_EQ(io.getFilePointerOffset(), 0);
  pipe.limit = -1;
  EXPECT_EQ(io.write("abc", 3), 3u);
  EXPECT_EQ(io.getFilePointerOffset(), 0);
}

}  // namespace
