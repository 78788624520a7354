// Advertising reports from the air: any bytes as raw advertising data or
// scan responses of a few peers, then the answer pages.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scanList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScanList* sl = new ScanList();
  sl->find_slaves = [] { return true; };
  sl->my_identity = [](const uint8_t* h) { return h[0] == 0xAA; };
  if (size < 3)
    return 0;
  AdvReport r{};
  r.report_type = data[0] & 4;
  r.addr_type = 1;
  for (int i = 0; i < 6; ++i)
    r.addr[i] = data[1] & 0x0f;
  r.rssi = static_cast<int8_t>(data[2]);
  r.data = data + 3;
  r.length = static_cast<int>(size - 3);
  proc_le_advertising_report(sl, r);
  std::vector<uint8_t> answer;
  btle_get_scan_list(sl, data[0] % 3 == 0 ? 0 : data[1] % 60, data[2] % 30, &answer);
  return 0;
}
