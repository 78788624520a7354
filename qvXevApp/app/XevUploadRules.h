// The user's upload rules and sort rules as the cloud's device settings give
// them, and the companion files of chaptered videos. The rule record is the
// media list's own (UploadRule, XEVMediaList.h), so the rules built here go
// to the media list unchanged.
//
// The device settings are outside bytes: every member is checked for its
// JSON type before use, and a member of the wrong type keeps its default.
#pragma once

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "XEVMediaList.h"

// Reads the bound object {"min": n, "max": n} of `key` in `object` into
// `bounds`: each member only when it is a JSON number (the low 32 bits of
// its integer value). Leaves `bounds` untouched when the key is missing or
// is not an object.
void ReadMinMax(const cJSON* object, const char* key, UploadRule::Bounds* bounds);

// Turns the text of the cloud's device settings into rules and the sort
// rules JSON. Appends one rule per element of
// "upload_settings"/"media_type_inclusion" that names a known kind (the
// first known key of the element wins, in the order photo, burst, session,
// user_video_clip, auto_video_clip, quick_edit, time_lapse, video,
// continuous, keymarks). When "sort_rules" is an array, assigns to
// *sortRulesJson the object {"sort_rules": [...], "media_type_order":
// [names of every rule in *rules]} printed unformatted; otherwise leaves it.
// Returns the number of rules appended; -1 when the text is not JSON
// (nothing changed).
int ParseUploadRules(const char* text, std::vector<UploadRule>* rules, std::string* sortRulesJson);

// The companions of a chaptered video's files: for each path, the file of the
// same folder whose second character is 'M' (ZX010001.MP4 -> ZM010001.MP4).
// A file qualifies when its name is eight characters, '.', an extension equal
// to "MP4" ignoring case, with 'Z' first and 'X' or 'H' second. The result
// has one companion per path in input order, or is empty when any path does
// not qualify or its companion does not exist.
std::vector<std::string> FindCompanionFiles(const std::vector<std::string>& paths);
