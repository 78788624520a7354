// Outside JSON text through the exact parse: it accepts what cJSON accepts,
// and every number keeps digits that are its own (the double cJSON read from
// them) and only when the double alone could be a rounded value.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "qvJson64.h"

namespace {

void check(const cJSON* item) {
  for (; item != nullptr; item = item->next) {
    if (cJSON_IsNumber(item) && item->valuestring != nullptr) {
      if (std::strtod(item->valuestring, nullptr) != item->valuedouble ||
          std::fabs(item->valuedouble) < 9007199254740992.0) {
        __builtin_trap();
      }
      int64_t i = 0;
      uint64_t u = 0;
      json_item_i64(item, 10, &i);
      json_item_u64(item, 10, &u);
    }
    check(item->child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  cJSON* exact = json_parse_exact(text, size);
  cJSON* plain = cJSON_ParseWithLength(text, size);
  if ((exact == nullptr) != (plain == nullptr)) {
    __builtin_trap();
  }
  check(exact);
  cJSON* copy = cJSON_Duplicate(exact, 1);
  check(copy);
  cJSON_Delete(copy);
  cJSON_Delete(plain);
  cJSON_Delete(exact);
  return 0;
}
