/*
 * Exercises the zcore file calls on real files: open flags, creation modes, positions, status
 * codes and the byte counts handed back through an out parameter. The fixture makes a new
 * temporary directory for each test and removes it afterwards. Its writeFile and readFile helpers
 * go through the same zcore calls that are under test, so a change in open, read, write or close
 * can show up in several tests at once. Some tests alter process-wide state (the umask, the file
 * size limit, descriptor 0) and put it back themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zcore/zcore_os.h"

namespace {

class ZcoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "zcore_file.XXXXXX";
    // mkdtemp replaces the six X characters in the string's own buffer, so dir_ may only be copied
    // from pattern after this call.
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir_ = pattern;
  }
  void TearDown() override {
    // A new test that creates another file name must add it here: rmdir refuses a directory that
    // is not empty. Names a test never created just make unlink fail, which is ignored.
    for (const char* name : {"a", "b", "c", "private", "fd0"}) {
      unlink(path(name).c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  // An ASSERT that fails in here returns from the helper only; the calling test is marked as
  // failed but carries on.
  void writeFile(const char* name, const std::string& content) {
    zcore_file_t* f = nullptr;
    ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path(name).c_str(), ZCORE_FILE_WRITE | ZCORE_FILE_CREATE));
    uint64_t done = 0;
    ASSERT_EQ(ZCORE_OK, zcore_file_write(f, content.data(), content.size(), &done));
    ASSERT_EQ(ZCORE_OK, zcore_file_close(f));
  }

  // Gives "<missing>" when the file cannot be opened, which keeps a missing file apart from an
  // empty one.
  std::string readFile(const char* name) {
    zcore_file_t* f = nullptr;
    if (zcore_file_open(&f, path(name).c_str(), ZCORE_FILE_READ) != ZCORE_OK) {
      return "<missing>";
    }
    char buf[256];
    uint64_t done = 0;
    std::string out;
    // A read may deliver fewer bytes than the buffer holds, so only done bytes are appended. The
    // loop ends on the first status other than ZCORE_OK, be it the end of the file or an error.
    while (zcore_file_read(f, buf, sizeof(buf), &done) == ZCORE_OK) {
      out.append(buf, done);
    }
    zcore_file_close(f);
    return out;
  }

  std::string dir_;
};

TEST_F(ZcoreFile, RejectsBadFlagCombinations) {
  writeFile("a", "x");
  // 3, 5, 6 and 7 set more than one of the three lowest bits, while 0, 8 and 16 set none of them.
  // The file exists, so only the flags can make these opens fail.
  for (uint32_t flags : {3u, 5u, 6u, 0u, 16u, 8u, 7u}) {
    SCOPED_TRACE(flags);
    zcore_file_t* f = nullptr;
    EXPECT_EQ(ZCORE_ERROR, zcore_file_open(&f, path("a").c_str(), flags));
    EXPECT_EQ(nullptr, f);
  }
  zcore_file_t* f = nullptr;
  EXPECT_EQ(ZCORE_ERROR, zcore_file_open(&f, path("missing").c_str(), ZCORE_FILE_READ));
  EXPECT_EQ(ZCORE_ERROR, zcore_file_open(nullptr, path("a").c_str(), ZCORE_FILE_READ));
}

TEST_F(ZcoreFile, CreateTruncateAppend) {
  writeFile("a", "first");
  writeFile("a", "new");  // 2|8 truncates an existing file
  EXPECT_EQ("new", readFile("a"));

  zcore_file_t* f = nullptr;
  // Append keeps the old content, so "new" followed by "+more" reads back as "new+more".
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path("a").c_str(), ZCORE_FILE_WRITE | ZCORE_FILE_APPEND));
  uint64_t done = 0;
  EXPECT_EQ(ZCORE_OK, zcore_file_write(f, "+more", 5, &done));
  EXPECT_EQ(5u, done);
  zcore_file_close(f);
  EXPECT_EQ("new+more", readFile("a"));

  // Read and write, truncating.
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path("a").c_str(), ZCORE_FILE_READWRITE));
  // Had the open kept the old content, overwriting two bytes of "new+more" would leave "rww+more";
  // the later readFile expects just "rw".
  EXPECT_EQ(ZCORE_OK, zcore_file_write(f, "rw", 2, &done));
  char buf[4] = {};
  // The write left the position at 2, so the read names offset 0 itself. buf starts zeroed, which
  // ends the two bytes as a string.
  EXPECT_EQ(ZCORE_OK, zcore_file_read_at(f, buf, 2, 0, &done));
  EXPECT_STREQ("rw", buf);
  zcore_file_close(f);
  EXPECT_EQ("rw", readFile("a"));

  // Without the create flag a missing file is not made.
  EXPECT_EQ(ZCORE_ERROR, zcore_file_open(&f, path("b").c_str(), ZCORE_FILE_WRITE));
  EXPECT_EQ(0, zcore_file_exists(path("b").c_str()));
}

TEST_F(ZcoreFile, CreationModes) {
  // With the mask cleared, the mode bits asked for at creation reach the file unchanged; a usual
  // mask of 022 or 077 could hide a wrong mode.
  mode_t old = umask(0);
  writeFile("a", "");
  zcore_file_t* f = nullptr;
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path("private").c_str(),
                                      ZCORE_FILE_WRITE | ZCORE_FILE_CREATE | ZCORE_FILE_PRIVATE));
  zcore_file_close(f);
  umask(old);
  struct stat st;
  ASSERT_EQ(0, stat(path("a").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777u);
  ASSERT_EQ(0, stat(path("private").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST_F(ZcoreFile, ReadTellSeekAndSize) {
  writeFile("a", "0123456789");
  zcore_file_t* f = nullptr;
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path("a").c_str(), ZCORE_FILE_READ));
  char buf[16] = {};
  // 99 is a count the next read cannot produce with a limit of 4, so the check proves that done
  // was written.
  uint64_t done = 99;
  EXPECT_EQ(ZCORE_OK, zcore_file_read(f, buf, 4, &done));
  EXPECT_EQ(4u, done);
  uint64_t pos = 0;
  EXPECT_EQ(ZCORE_OK, zcore_file_tell(f, &pos));
  EXPECT_EQ(4u, pos);

  uint64_t size = 0;
  EXPECT_EQ(ZCORE_OK, zcore_file_size(f, &size));
  EXPECT_EQ(10u, size);
  // Asking for the size must not move the position: it is still 4 after the first read.
  EXPECT_EQ(ZCORE_OK, zcore_file_tell(f, &pos));
  EXPECT_EQ(4u, pos);

  // Two back from the end of ten bytes is position 8, leaving "89". A request for 16 bytes then
  // succeeds with 2, and only the read after that reports the end of the file, with a count of 0.
  EXPECT_EQ(ZCORE_OK, zcore_file_seek(f, -2, ZCORE_SEEK_END));
  EXPECT_EQ(ZCORE_OK, zcore_file_read(f, buf, sizeof(buf), &done));
  EXPECT_EQ(2u, done);
  done = 99;
  EXPECT_EQ(ZCORE_END_OF_FILE, zcore_file_read(f, buf, sizeof(buf), &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(ZCORE_OK, zcore_file_seek(f, 3, ZCORE_SEEK_SET));
  EXPECT_EQ(ZCORE_OK, zcore_file_seek(f, 1, ZCORE_SEEK_CUR));
  EXPECT_EQ(ZCORE_OK, zcore_file_tell(f, &pos));
  EXPECT_EQ(4u, pos);
  // 0 and 4 are not accepted as origins, and a position before the start of the file is refused as
  // well.
  EXPECT_EQ(ZCORE_ERROR, zcore_file_seek(f, 0, 0));
  EXPECT_EQ(ZCORE_ERROR, zcore_file_seek(f, 0, 4));
  EXPECT_EQ(ZCORE_ERROR, zcore_file_seek(f, -1, ZCORE_SEEK_SET));
  EXPECT_EQ(ZCORE_OK, zcore_file_read_at(f, buf, 3, 7, &done));
  EXPECT_EQ(0, memcmp(buf, "789", 3));
  // Writing to a file opened read-only fails.
  EXPECT_EQ(ZCORE_ERROR, zcore_file_write(f, "x", 1, &done));
  EXPECT_EQ(0u, done);
  EXPECT_EQ(ZCORE_OK, zcore_file_close(f));
}

TEST_F(ZcoreFile, HandlesThatAreNotOpen) {
  // Filled in by hand rather than by zcore_file_open: the first two fields look plausible, yet the
  // calls below must still treat the record as not open.
  zcore_file_t closed = {5, ZCORE_FILE_READ, 0};
  uint64_t v = 0;
  char buf[4];
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_close(nullptr));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_close(&closed));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_read(&closed, buf, 1, &v));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_read_at(nullptr, buf, 1, 0, &v));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_write(nullptr, buf, 1, &v));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_write_at(&closed, buf, 1, 0, &v));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_tell(&closed, &v));
  EXPECT_EQ(ZCORE_NOT_OPEN, zcore_file_seek(nullptr, 0, ZCORE_SEEK_SET));
  v = 7;
  // The size call differs from the others: it answers ZCORE_ERROR for a closed handle, and it
  // resets the output from 7 to 0.
  EXPECT_EQ(ZCORE_ERROR, zcore_file_size(&closed, &v));
  EXPECT_EQ(0u, v);
}

TEST_F(ZcoreFile, ExistsAndDelete) {
  EXPECT_EQ(0, zcore_file_exists(nullptr));
  EXPECT_EQ(0, zcore_file_exists(path("c").c_str()));
  writeFile("c", "x");
  EXPECT_EQ(1, zcore_file_exists(path("c").c_str()));
  EXPECT_EQ(ZCORE_OK, zcore_file_delete(path("c").c_str()));
  EXPECT_EQ(ZCORE_ERROR, zcore_file_delete(path("c").c_str()));
  EXPECT_EQ(0, zcore_file_exists(path("c").c_str()));
}

TEST_F(ZcoreFile, ShortWriteReportsTheBytesWritten) {
  // A file size limit makes the platform stop the write part way.
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write itself fails and the code under test sees the error.
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limited = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
  // without privileges.
  limited.rlim_cur = 100;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));

  zcore_file_t* f = nullptr;
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, path("a").c_str(), ZCORE_FILE_WRITE | ZCORE_FILE_CREATE));
  std::string data(250, 'z');
  uint64_t done = 0;
  // Of 250 bytes, 100 fit under the limit: the call fails but reports 100. The second write starts
  // at the limit and reports 0.
  int rc = zcore_file_write(f, data.data(), data.size(), &done);
  uint64_t more = 9;
  int rc2 = zcore_file_write(f, data.data(), 10, &more);
  zcore_file_close(f);

  // Put back before the checks, because the limit covers the whole process and would also hit test
  // output that goes to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(ZCORE_ERROR, rc);
  EXPECT_EQ(100u, done);
  EXPECT_EQ(ZCORE_ERROR, rc2);
  EXPECT_EQ(0u, more);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ZcoreFile, CountsBeyond32BitsAreNotCutToTheirLowBits) {
  if (sizeof(size_t) < 8) {
    GTEST_SKIP() << "needs a 64-bit address space";
  }
  // 4 GiB + 5 of untouched address space, written to the null device, which
  // takes the bytes without reading them (at most about 2 GiB per call).
  // One write: the platform is asked for as much as it can take, not for the
  // count's low 32 bits (5 here; 0 for exactly 4 GiB, which a read would
  // report as the end of the file).
  const uint64_t count = (1ULL << 32) + 5;
  void* block = mmap(nullptr, count, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(MAP_FAILED, block);
  zcore_file_t* f = nullptr;
  ASSERT_EQ(ZCORE_OK, zcore_file_open(&f, "/dev/null", ZCORE_FILE_WRITE));
  uint64_t done = 0;
  EXPECT_EQ(ZCORE_ERROR, zcore_file_write(f, block, count, &done));  // fewer than asked
  // On Linux a single write moves at most 2147479552 bytes, which lies between the two bounds. A
  // count cut to 32 bits would give 5 and miss the lower one.
  EXPECT_GT(done, 1ULL << 30);
  EXPECT_LT(done, count);
  zcore_file_close(f);
  munmap(block, count);
}
#endif

TEST_F(ZcoreFile, DescriptorZeroIsClosed) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  // POSIX hands out the lowest free descriptor, so the next open gets 0. writeFile takes 0 first
  // and must release it, or the open below would receive another number.
  close(0);
  zcore_file_t* f = nullptr;
  writeFile("fd0", "x");
  int rc = zcore_file_open(&f, path("fd0").c_str(), ZCORE_FILE_READ);
  // The number is copied while the handle is still open, as f must not be used after the close.
  int fd = f ? f->fd : -1;
  if (rc == ZCORE_OK) {
    zcore_file_close(f);
  }
  // F_GETFD gives -1 for a descriptor that is not open, which shows that close did not take 0 for
  // "no file".
  int stillOpen = fcntl(0, F_GETFD);
  // Standard input is restored before the ASSERT, which could leave the test early.
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(ZCORE_OK, rc);
  EXPECT_EQ(0, fd);
  EXPECT_EQ(-1, stillOpen);
}

}  // namespace
