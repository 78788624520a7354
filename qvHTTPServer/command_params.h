// Query parameters of this program's own control commands. A key counts only
// where a parameter starts (at the beginning of the query or after a '&'),
// as in the control library's own handlers: "p=" is not found inside
// "timestamp=", nor "p1=" inside "ap1=". Values stay undecoded.
#pragma once

#include <string>

// The value after the first occurrence of key (for example "p=") anywhere in
// params, also inside a longer key ("timestamp=5" reads as "p=5"), up to the
// next '&' or the end. False, value unchanged, when the key does not occur
// or params is null.
bool cmd_param(const char* params, const char* key, std::string& value);

// A decoded value as the text a command keeps: the NULs it ends in cut
// nothing and are taken off ("Ann%00" is "Ann"). False, the text
// unchanged, when a NUL has another byte behind it: the text would end
// there and lose what follows, so the value is malformed.
bool cmd_drop_trailing_nuls(std::string& text);

// An int as the standard stream extraction reads it: leading white space
// skipped, an optional sign, digits up to the first other character ("12abc"
// reads 12). False for a text that begins with no number or a number outside
// the int range.
bool cmd_read_int(const std::string& text, int* value);
