// A phone's requests on the legacy access-point service: each input is a
// series of {kind, offset, value offset, encrypted, length, value}
// delivered through the stack's event callback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "apControl.h"
#include "attrDb.h"
#include "btsim.h"
#include "btstack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Qvapc* apc = [] {
    unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
    adb_init();
    adb_set_defaults();
    auto* s = new Qvapc();
    s->hooks.post_ind = [](uint32_t, const void*, uint32_t) { return 0; };
    uint32_t id = 0;
    RegisterQVAPC(s, stack, &id);
    return s;
  }();
  size_t i = 0;
  while (i + 5 <= size) {
    uint8_t kind = data[i];
    uint16_t offset = data[i + 1] % 14;
    uint16_t voff = data[i + 2] % 3;
    adbi_set(e_adbi_le_encrypted, data[i + 3] & 1);
    size_t len = data[i + 4];
    i += 5;
    if (len > size - i)
      len = size - i;
    std::vector<uint8_t> value(data + i, data + i + len);
    i += len;
    if (kind & 1)
      btsim::phone_read(9, apc->service_id, offset, voff);
    else
      btsim::phone_write(9, apc->service_id, offset, value, false, voff);
  }
  btsim::clear();
  return 0;
}
