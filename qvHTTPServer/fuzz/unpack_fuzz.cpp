// A firmware package from outside bytes, unpacked as the update does: the
// archive's entries judged (names, types, declared sizes) and written into
// a folder in memory. Checked: whatever the archive holds, nothing appears
// beside the unpack folder and nothing inside it is a symbolic link.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"
#include "update_unpack.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = (qvtest::QuietLogs(), qvtest::MemoryScratchDir("qvunpackfuzz"));
  if (size > 64 * 1024)
    return 0;
  const std::string archive = dir + "/firmware.qvu";
  const std::string out = dir + "/UPDATE";
  FILE* f = std::fopen(archive.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  mkdir(out.c_str(), 0755);
  unpack_firmware_archive(archive.c_str(), out.c_str());
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    check(name == "firmware.qvu" || name == "UPDATE");
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(out))
    check(!e.is_symlink());
  qvtest::EmptyDir(dir);
  return 0;
}
