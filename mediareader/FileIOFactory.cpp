#include "mediareader/FileIOFactory.h"

#include <unistd.h>
#include <cstdio>

#include "quicktime64/FileIO.h"

FileIOFactory defaultFileIOFactory;

FileIO* FileIOFactory::open(const std::string& path, const std::string& mode) {
  FileIO* file = create();
  if (file == nullptr) {
    return nullptr;
  }
  if (mode == "r") {
    file->openRead(path.c_str());
  } else if (mode == "w") {
    file->openWrite(path.c_str(), 1);
  } else if (mode == "a") {
    file->openWrite(path.c_str(), 0);
  } else if (mode == "rw") {
    file->openReadWrite(path.c_str(), 0);
  }
  return file;
}

FileIO* FileIOFactory::create() {
  return new FileIO();
}

uint32_t FileIOFactory::remove(const char* path) {
  if (path == nullptr) {
    return 3;
  }
  return ::unlink(path) == 0 ? 0 : 3;
}

// A null path reaches the system, which refuses it and sets errno (EFAULT)
// for the caller to read.
uint32_t FileIOFactory::rename(const char* from, const char* to) {
  return std::rename(from, to) == 0 ? 0 : 3;
}
