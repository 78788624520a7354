// Arbitrary bytes as QVMF telemetry: every walker operation on every item a
// walk reaches, the keymark flag parse, and the bytes as a type string.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "qvmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The cap of 1 MiB keeps the cast to 32 bits exact; a larger input is cut, not rejected.
  const uint32_t length = size > 1u << 20 ? 1u << 20 : static_cast<uint32_t>(size);
  QVMFKeymarkFlagParser parser;
  parser.parse(data, length);
  bool flag = false;
  parser.getKeymarkFlag(&flag);

  qvmf_walker w;
  qvmf_walk_open(&w, data, length);
  // The checks run on copies, so w still stands at the start for the walk below.
  qvmf_walker check = w;
  qvmf_walk_check(&check, 1);
  check = w;
  qvmf_walk_check(&check, 0);
  uint8_t out[512];
  // The bound of 4096 steps limits the time that one input can take.
  for (int steps = 0; steps < 4096 && qvmf_walk_step(&w, 1) == QVMF_OK; ++steps) {
    qvmf_item_elements(&w);
    qvmf_walk_read(&w, out, sizeof out, 0, 1);
    qvmf_walk_read(&w, out, sizeof out, 0, qvmf_item_repeat(&w));
    for (char type : {'f', 'd', 'l', 'B'}) {
      // Scaled reads ask for at most 4 repeats: an item with 9 is read for 4, an item with 2 for
      // 2.
      qvmf_walk_read_scaled(&w, out, sizeof out, 0, qvmf_item_repeat(&w) > 4 ? 4 : qvmf_item_repeat(&w),
                            type);
    }
    // Seeking moves a walker, so each search starts from a fresh copy and the outer walk keeps its
    // place.
    qvmf_walker probe = w;
    qvmf_walk_seek_back(&probe, qvmf_key("TYPE"), 1);
    probe = w;
    qvmf_walk_to_samples(&probe);
    char name[32];
    qvmf_walk_device_name(&w, name, sizeof name);
  }
  qvmf_walk_rewind(&w);
  qvmf_walk_seek_key(&w, qvmf_key("ZZZZ"), 1);

  char expanded[64];
  uint32_t expandedSize = sizeof expanded;
  // The bytes have no closing zero, so the length goes along.
  qvmf_type_expand(reinterpret_cast<const char*>(data), length, expanded, &expandedSize);
  qvmf_type_struct_size(reinterpret_cast<const char*>(data), length < 255 ? length : 255);
  return 0;
}
