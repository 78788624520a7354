// Fuzzes the reader of the cloud's derivative-rule document and the rule
// test: whatever the document holds, reading it must stay inside its bytes,
// and every accepted rule must be testable against items of every media
// type.
#include <cstdint>
#include <string>
#include <vector>

#include "TranscodeRules.h"
#include "share/UploadItem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<TranscodeRule> rules;
  parseRuleset(std::string(reinterpret_cast<const char*>(data), size), &rules);
  if (rules.empty())
    return 0;
  for (uint32_t type = 0; type <= 11; ++type) {
    MediaShareInfo info;
    info.fileNames = {"/a.mp4", "/b.mp4"};
    info.mediaType = type;
    ZelkoUploadItem item(0, "", "", "", "", "", 0, info);
    item.setWidth(type * 300);
    item.setHeight(type * 200);
    item.setBitrate(type * 1000000);
    item.setFrameRate(30000, type);
    for (const TranscodeRule& rule : rules) {
      for (RuleMediaType entry : rule.mMediaTypes)
        ruleEntryApplies(rule, entry, &item);
      TranscodeRule copy = rule;
      (void)copy;
    }
  }
  return 0;
}
