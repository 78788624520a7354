// The saved-network document and the import file's lines from outside bytes:
// byte 0 chooses (even: the stored document, odd: import lines), the rest
// is the text. Every load is followed by a store of what was loaded.
#include <cstdint>
#include <cstdio>
#include <string>

#include "athFuzzQuiet.h"
#include "netLists.h"
#include "provisionNeeds.h"
#include "qvCrypto.h"
#include "qvLog.h"
#include "savedNetworks.h"

namespace {

void setUp() {
  ath_fuzz_quiet();
  list_ssid_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  setUp();
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    save_list_load(text.c_str());
  } else {
    FILE* f = fmemopen(&text[0], text.size() + 1, "r");
    if (f != nullptr) {
      save_list_import_lines(f);
      std::fclose(f);
    }
  }
  save_list_store();
  return 0;
}
