// Unit tests, fuzz replays and fuzz targets run on the host, where /tmp is
// shared by every checkout and by every run of the same test: a fixed name
// under it (::testing::TempDir() answers "/tmp/" by default) lets two runs at
// once write each other's files. Linked into each of them, this gives the
// process a folder of its own as the program starts, names it in TEST_TMPDIR
// (which ::testing::TempDir() answers, and which programs the test starts
// inherit) and removes it with everything in it when the process exits
// normally; a run that crashes leaves its files for a look. Tests inside the
// sandbox have a private /tmp and do without.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

class PrivateTmp {
 public:
  PrivateTmp() {
    // Made inside a folder the caller already named for temporary files.
    const char* base = std::getenv("TEST_TMPDIR");
    if (base == nullptr || *base == '\0')
      base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
      base = "/tmp";
    std::string path = std::string(base) + "/qvtest.XXXXXX";
    if (mkdtemp(path.data()) == nullptr) {
      std::perror(("qvtest: cannot make a private folder in " + std::string(base)).c_str());
      std::abort();
    }
    path_ = path;
    owner_ = getpid();
    setenv("TEST_TMPDIR", path_.c_str(), 1);
  }
  ~PrivateTmp() {
    // A child forked by the test that leaves through exit() must not take
    // the folder from its parent.
    if (getpid() == owner_)
      nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

 private:
  std::string path_;
  pid_t owner_ = 0;
};

const PrivateTmp privateTmp;

}  // namespace
