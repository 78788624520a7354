// The cloud's device settings into the upload rules and sort rules: the
// whole answer text as the cloud sent it (printed again by the REST client,
// so any JSON reaches the parser). The sort rules built must parse again.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "XevUploadRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<UploadRule> rules;
  std::string sort;
  const int added = ParseUploadRules(text.c_str(), &rules, &sort);
  if (added != static_cast<int>(rules.size()) && !(added == -1 && rules.empty())) {
    __builtin_trap();
  }
  if (!sort.empty()) {
    cJSON* again = cJSON_Parse(sort.c_str());
    if (again == nullptr) {
      __builtin_trap();
    }
    cJSON_Delete(again);
  }
  return 0;
}
