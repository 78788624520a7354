// GATT traffic from outside: records from the BLE command daemon and the
// Bluetooth manager, and packets written by a phone on the camera-management
// stream. The first byte selects the way in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dataRouter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DataRouter* r = [] {
    auto* router = new DataRouter();
    router->hooks.send_gatt = [](int, const uint8_t* rec, int len, int* pending) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < len; ++i)
        sink = static_cast<uint8_t>(sink + rec[i]);
      *pending = 0;
      return 0;
    };
    router->hooks.to_btman = [](const uint8_t* rec, int len) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < len; ++i)
        sink = static_cast<uint8_t>(sink + rec[i]);
      return 1;
    };
    return router;
  }();
  if (size < 1)
    return 0;
  std::vector<uint8_t> rec(data + 1, data + size);
  int len = static_cast<int>(rec.size());
  switch (data[0] % 4) {
    case 0:
      router_from_blesdk(r, rec.data(), len);
      break;
    case 1:
      router_from_btman(r, rec.data(), len);
      break;
    case 2:
      // A phone's write on stream 21, split into 20-byte packets.
      for (size_t off = 0; off < rec.size(); off += 20) {
        std::vector<uint8_t> pkt = {2, 1, 0, 0, 0, 21, 0};
        size_t n = std::min<size_t>(20, rec.size() - off);
        pkt[6] = static_cast<uint8_t>(n);
        pkt.insert(pkt.end(), rec.begin() + static_cast<long>(off), rec.begin() + static_cast<long>(off + n));
        router_from_gatt(r, pkt.data(), static_cast<int>(pkt.size()));
      }
      break;
    default:
      router_from_gatt(r, rec.data(), len);
      break;
  }
  return 0;
}
