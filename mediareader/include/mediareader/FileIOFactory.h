// The seam through which media code obtains, deletes and renames files
// without knowing which FileIO stands behind them: a subclass that overrides
// create changes what every open returns. Results: 0 success, 3 failure.
#pragma once

#include <cstdint>
#include <string>

class FileIO;

class FileIOFactory {
 public:
  virtual ~FileIOFactory() = default;
  // A new object from create, opened by mode: "r" read, "w" create or
  // truncate, "a" create or append, "rw" read-write (which the plain FileIO
  // refuses); any other mode leaves it closed. Never null on success of the
  // allocation; the caller tests canRead/canWrite and deletes it.
  virtual FileIO* open(const std::string& path, const std::string& mode);
  virtual FileIO* create();
  virtual uint32_t remove(const char* path);
  virtual uint32_t rename(const char* from, const char* to);
};

extern FileIOFactory defaultFileIOFactory;
