/*
 * Makes scratch folders for tests, in /dev/shm when that is a writable folder and otherwise under
 * TMPDIR or /tmp. MemoryScratchDir notes each folder in a shared list, which one exit handler
 * walks to delete them at normal exit. EmptyDir clears a folder but keeps the folder itself.
 */
#include "qvtest/memory_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace qvtest {
namespace {

std::vector<std::string>& madeFolders() {
  // Never destroyed: the exit handler below still reads it.
  static auto* folders = new std::vector<std::string>();
  return *folders;
}

void removeMadeFolders() {
  std::error_code ignored;
  for (const std::string& folder : madeFolders())
    std::filesystem::remove_all(folder, ignored);
}

std::string memoryBase() {
  struct stat st {};
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

std::string MemoryScratchDir(const char* prefix) {
  // mkdtemp overwrites the six X characters in place, so afterwards path holds the real folder
  // name.
  std::string path = memoryBase() + "/" + prefix + "XXXXXX";
  if (mkdtemp(path.data()) == nullptr)
    std::abort();
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(removeMadeFolders); });
  madeFolders().push_back(path);
  return path;
}

void EmptyDir(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace qvtest
