// The platform daemon's cloud settings file from outside bytes: the client
// ids, secrets and API base of every server environment and camera model,
// and the internet check's hello page. Checked: whatever the file holds,
// every value in force is either its built-in one or well formed (64
// lower-case hex digits; an HTTPS origin; an HTTP(S) page without blanks).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "plaCloud.h"
#include "qvtest/memory_dir.h"
#include "qvtest/quiet_log.h"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

bool hex64(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool printableAfter(const std::string& t, size_t from) {
  for (size_t i = from; i < t.size(); ++i) {
    if (static_cast<unsigned char>(t[i]) <= 0x20 || t[i] == 0x7f)
      return false;
  }
  return true;
}

bool origin(const std::string& t) {
  const std::string prefix = "https://";
  return t.compare(0, prefix.size(), prefix) == 0 && t.size() > prefix.size() &&
         t.find('/', prefix.size()) == std::string::npos && printableAfter(t, 0);
}

bool page(const std::string& t) {
  return (t.compare(0, 7, "http://") == 0 || t.compare(0, 8, "https://") == 0) && printableAfter(t, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  static const std::string path = qvtest::MemoryScratchDir("placloudfuzz") + "/qvplatform.json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  pla_cloud_reset();
  pla_cloud_load(path.c_str());
  const PlaCloudValues& v = pla_cloud_values();
  for (int e = 0; e < PLA_SERVER_ENVS; ++e) {
    check(origin(v.baseUrl[e]));
    for (int m = 0; m < PLA_CLOUD_MODELS; ++m) {
      check(hex64(v.clientId[m][e]));
      check(hex64(v.clientSecret[m][e]));
    }
  }
  check(page(v.helloUrl));
  return 0;
}
