// The cloud's derivative rules: the rule-set document read into
// TranscodeRule values (share/ShareTypes.h), and the test of one rule entry
// against an upload item. Malformed rules are logged and dropped; a
// malformed criterion is logged and then places no condition.
#pragma once

#include <string>
#include <vector>

#include "share/ShareTypes.h"

struct cJSON;
class UploadItem;

MatchOperator parseMatchOperator(const std::string& word);
// 0 when the rule is usable, -1 when it must be dropped.
int parseRule(TranscodeRule* rule, const cJSON* object);
// Appends the accepted rules in document order; -1 when the document is no
// JSON object with a "rules" array.
int parseRuleset(const std::string& text, std::vector<TranscodeRule>* rules);
// Whether the rule's media-type entry applies to the item: the item's media
// type is covered by the entry and every criterion of that entry matches.
bool ruleEntryApplies(const TranscodeRule& rule, RuleMediaType entry, UploadItem* item);

// Logs through the process logger under the share modules' id, when one is
// set up.
void cloudLog(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
