// The bond store file as found on the card's settings partition: any bytes,
// read back through the start-up path and the readers of bonds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bondStore.h"
#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  // One folder in memory for every input, emptied after each: nothing is
  // left behind and no write reaches a disk.
  static const std::string dir = qvtest::MemoryScratchDir("fwkfuzz");
  const std::string path = dir + "/fernwick.json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  BtleServerData d;
  get_server_data(path.c_str(), &d, true);
  std::vector<BtleClient> clients;
  btle_server_load_all_clients(path.c_str(), &clients);
  std::vector<BtcBond> btc;
  btc_server_load_whitelist(path.c_str(), &btc);
  BtleClient c;
  btle_server_get_client(path.c_str(), &c, static_cast<int>(size % 26));
  // Writers only act on a valid document; a valid one must stay valid.
  if (file_valid(path.c_str()) == 0 && btle_server_change_auto_conn(path.c_str(), 0) == 0 &&
      file_valid(path.c_str()) != 0)
    std::abort();
  qvtest::EmptyDir(dir);
  return 0;
}
