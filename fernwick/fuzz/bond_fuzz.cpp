// The bond store file as found on the card's settings partition: any bytes,
// read back through the start-up path and the readers of bonds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bondStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A directory of its own per input, removed again: nothing is left behind
  // however the run ends.
  const char* base = std::getenv("TMPDIR");
  std::string dir = std::string(base ? base : "/tmp") + "/fwkfuzzXXXXXX";
  if (mkdtemp(dir.data()) == nullptr)
    return 0;
  std::string path = dir + "/fernwick.json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    rmdir(dir.c_str());
    return 0;
  }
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
  for (const std::string& f : {path, path + ".bak", path + ".tmp", path + ".bak.tmp"})
    unlink(f.c_str());
  rmdir(dir.c_str());
  return 0;
}
