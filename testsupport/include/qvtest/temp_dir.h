// A private scratch directory per test, removed with its files afterwards.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Gives a test a directory of its own under $TMPDIR, or under /tmp when that is unset or empty,
// and deletes it in the destructor. path_ stays empty when mkdtemp fails, and the destructor then
// does nothing. put and get move whole files in binary; when a file cannot be opened, put returns
// without writing and get returns an empty string.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qt15.XXXXXX";
    // mkdtemp fills in the X's of a writable copy, its NUL included.
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.size() + 1);
    if (mkdtemp(name.data()) != nullptr)
      path_ = name.data();
  }
  ~TempDir() {
    if (path_.empty())
      return;
    // unlink takes files, not directories, and rmdir needs an empty directory, so the cleanup
    // covers files directly inside path_.
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string leaf = entry->d_name;
        if (leaf != "." && leaf != "..")
          unlink((path_ + "/" + leaf).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  std::string file(const std::string& leaf) const { return path_ + "/" + leaf; }
  const std::string& path() const { return path_; }

  static void put(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
      return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  static std::string get(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
      return bytes;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.append(chunk, n);
    fclose(f);
    return bytes;
  }

 private:
  std::string path_;
};
