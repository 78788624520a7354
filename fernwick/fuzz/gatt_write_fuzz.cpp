// A phone's GATT writes and reads on the camera's services: each input is a
// series of requests {kind, service, offset, value offset, length, value}
// delivered through the stack's event callback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "btsim.h"
#include "btstack.h"
#include "gattServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GattServer* server = [] {
    unsigned stack = static_cast<unsigned>(bts_open(1, 115200));
    auto* s = new GattServer();
    s->hooks.from_ble = [](uint8_t* rec, int len) {
      volatile uint8_t sink = 0;
      for (int i = 0; i < len; ++i)
        sink = static_cast<uint8_t>(sink + rec[i]);
      return 1;
    };
    s->hooks.security_ok = [](uint32_t) { return true; };
    init_gatt_server(s, stack);
    start_gatt_server(s);
    return s;
  }();
  btsim::set_queue_room(static_cast<int>(size % 3) - 1);
  size_t i = 0;
  while (i + 5 <= size) {
    uint8_t kind = data[i];
    uint32_t service = server->services[data[i + 1] & 1].service_id;
    uint16_t offset = data[i + 2] % 24;
    uint16_t voff = data[i + 3];
    size_t len = data[i + 4];
    i += 5;
    if (len > size - i)
      len = size - i;
    std::vector<uint8_t> value(data + i, data + i + len);
    i += len;
    switch (kind % 4) {
      case 0:
        btsim::phone_write(9, service, offset, value, false, 0);
        break;
      case 1:
        btsim::phone_write(9, service, offset, value, true, voff);
        break;
      case 2:
        btsim::phone_read(9, service, offset, voff);
        break;
      default: {
        // The camera notifies on a stream, as the router would ask.
        std::vector<uint8_t> rec = {
            2, 9, 0, 0, 0, static_cast<uint8_t>(voff % 25), static_cast<uint8_t>(len)};
        rec.insert(rec.end(), value.begin(), value.end());
        int pending = 0;
        gatt_server_send_packet(server, rec.data(), static_cast<int>(rec.size()), &pending);
        break;
      }
    }
  }
  btsim::clear();
  return 0;
}
