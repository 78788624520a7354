// File contents through the checksummed reader: markers, version, checksum
// region and JSON parse. A file the reader accepts must write back and read
// back again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jsonFile.h"
#include "qvLog.h"
#include "qvtest/memory_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = qvtest::MemoryScratchDir("qvjsonfuzz");
  static const std::string in = dir + "/in.json";
  static const std::string out = dir + "/out.json";
  g_debug_level = 0;
  if (write_file_whole(in.c_str(), data, size) != 0) {
    return 0;
  }
  json_file file = {0, nullptr, {in.c_str(), in.c_str(), in.c_str()}};
  if (_json_open(&file, in.c_str()) == 0) {
    if (file.root == nullptr) {
      __builtin_trap();
    }
    if (cJSON_GetArraySize(file.root) > 0) {
      if (json_write(&file, out.c_str()) != 0) {
        __builtin_trap();
      }
      json_file again = {0, nullptr, {out.c_str(), out.c_str(), out.c_str()}};
      if (_json_open(&again, out.c_str()) != 0) {
        __builtin_trap();
      }
      json_free_root(&again);
    }
  } else if (file.root != nullptr) {
    __builtin_trap();
  }
  json_free_root(&file);
  return 0;
}
