// Items of the daemon's configuration by section and name. Every value is a
// text. The sections live in memory here; loading them from and saving them
// to the configuration files builds on these calls.
#pragma once

constexpr const char* CONF_USER = "User Configuration";
constexpr const char* CONF_WIRELESS = "Dynamic Wireless State";

// The text of an item, or null when the section has no such item. The
// pointer is valid until the item is changed.
const char* conf_get(const char* section, const char* name);
// Sets an item (value non-null) or deletes it (null). Returns 0 when the
// item already held the text and nothing changed, else 1; a change marks
// the configuration for saving. A replaced item moves to the end of its
// section.
int conf_set(const char* section, const char* name, const char* value);

// True when a change waits to be saved; conf_saved() clears the mark.
bool conf_save_wanted();
void conf_saved();
// Forgets every section (start of a test).
void conf_clear();
