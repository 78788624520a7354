// Firmware packages for the update tests: zip archives written with libzip,
// entry names exactly as given (also absolute ones and ".." components),
// symbolic-link entries as an archiver on a Unix system stores them.
#pragma once

#include <string>
#include <vector>

namespace ziptest {

struct Entry {
  enum Kind { kFile, kDirectory, kSymlink };
  std::string name;  // a directory's without its "/"
  std::string data;  // a symbolic link's target
  Kind kind = kFile;
  bool stored = false;  // without compression, so the data shows in the archive
};

// Writes the archive; false with libzip's reason in *why.
bool WriteZip(const std::string& path, const std::vector<Entry>& entries, std::string* why = nullptr);

// 40 lower-case hexadecimal digits.
std::string Sha1Hex(const std::string& bytes);

// The file's bytes ("" when missing) and whether a path exists (a dangling
// link counts).
std::string Contents(const std::string& path);
bool Exists(const std::string& path);

// Every path below a directory, relative to it, sorted.
std::vector<std::string> Tree(const std::string& directory);

}  // namespace ziptest
