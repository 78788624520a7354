#pragma once
// Scratch folders in memory for fuzz targets whose code under test only
// reads and writes files: a folder on tmpfs (/dev/shm, else $TMPDIR or /tmp)
// keeps each input's write, fsync and rename off the disk.
#include <string>

namespace qvtest {

// A new empty folder whose name starts with prefix; removed with everything
// in it when the process exits normally. Aborts when none can be made.
std::string MemoryScratchDir(const char* prefix);
// Removes everything inside folder (not the folder itself).
void EmptyDir(const std::string& folder);

}  // namespace qvtest
