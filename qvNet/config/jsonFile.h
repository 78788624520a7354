// Checksummed JSON documents of the network manager: the configuration, the
// dynamic state and the manufacturing data. On disk a document is one JSON
// object whose first member is a header with the format version and whose
// last member is a footer with a checksum of everything between them:
//
//   {\t"QVHeader":{"ckver":"4.0"}      header
//   ,\n\t"name":\t{...},\n ... \n,     the formatted print of the root, its
//                                       braces replaced by commas
//   \t"QVFooter":{"cksum":"0x%08x"}\n}\n
//
// The checksum stored is minus the rotate-add sum of the body (json_cksum).
// Files are written whole: a temporary beside the file, fsync, rename; mode
// 0600 since the configuration holds passphrases.
//
// Every document lives in memory for the life of the daemon and is changed
// through json_set_string, which marks the owning file for the deferred
// saving that the main loop runs once per pass (json_save_pending). Main
// thread only.
#pragma once

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

enum JsonSaveFlag : uint32_t {
  JSON_SAVE_MAIN = 0x1,
  JSON_SAVE_BACKUP = 0x2,
  JSON_SAVE_SAFETY = 0x4,
};

// The sections that json_set_string knows; a change in one marks its file.
enum JsonSection : int {
  SEC_PERSISTENT_CSI = 0,  // conf_file "Persistent Camera State Integration"
  SEC_USER,                // conf_file "User Configuration"
  SEC_CONF_WIRELESS,       // conf_file "Dynamic Wireless State"
  SEC_DYNAMIC_CSI,         // dynamic_file "Dynamic Camera State Integration"
  SEC_DYNAMIC_WIRELESS,    // dynamic_file "Dynamic Wireless State"
  SEC_COUNT,
};
extern const char* const json_section_names[SEC_COUNT];

enum JsonPath : int { JSON_PATH_MAIN = 0, JSON_PATH_BACKUP = 1, JSON_PATH_SAFETY = 2 };

struct json_file {
  uint32_t flags;       // JsonSaveFlag bits
  cJSON* root;          // owned; null while none is loaded
  const char* path[3];  // main, backup, safety
};

extern json_file conf_file;     // /tmp/fuse_b/conf.json, .bak, /tmp/fuse_a/conf.json.bak
extern json_file dynamic_file;  // /tmp/qv_dynamic.json
extern json_file mfg_file;      // /tmp/fuse_b/mfg.json

// Rotate-add sum of n bytes: each little-endian u32 word is added and the
// sum rotated left by one; 1 to 3 trailing bytes are added without a
// rotation. 0 for n <= 0.
uint32_t json_cksum(const void* data, long n);

// Loads path into file->root (replacing nothing: the caller frees an old
// root first). 0 on success; -1 when the file is missing, empty, fails its
// checksum or does not parse (root stays null). Logs the CKSUM lines.
int _json_open(json_file* file, const char* path);
// Writes file->root to path in the checksummed format. 0 when the file is in
// place; -1 when nothing was written (no root, suspended, print or I/O
// failure; an old file at path is then left as it was).
int json_write(json_file* file, const char* path);
// The deferred saving, once per pass of the main loop: conf_file writes at
// most one of its three paths (main before backup before safety), the
// dynamic file its main path. While suspended nothing is written and the
// flags stay set, so the saves happen after the resume.
void json_save_pending();
// Writes a whole file: a temporary "<path>.tmp" (mode 0600), fsync, rename
// over path, fsync of the directory. 0, or -1 with path left as it was.
int write_file_whole(const char* path, const void* data, size_t n);
// Asks whether the daemon is suspended (status bit 34); null: never.
using JsonSuspendedFn = bool (*)();
void json_set_suspended_fn(JsonSuspendedFn fn);

// Sets a string item of a section: returns 0 when the item already holds the
// text (nothing changes), else replaces the item by one appended at the end
// of the section and returns 1; value null deletes the item (1). A change of
// one of the known sections sets JSON_SAVE_MAIN | JSON_SAVE_BACKUP on its
// file; other objects change without marking. Names compare without regard
// to case. -1 for a null section or name.
int json_set_string(cJSON* section, const char* name, const char* value);
// The same with the text "1".
int json_set_string_one(cJSON* section, const char* name);

// The section handle, or null while its document is not loaded.
cJSON* json_section(JsonSection id);
// Frees the file's root and forgets the handles of its sections.
void json_free_root(json_file* file);
// Gives the file a new empty root (the old one is freed).
void json_new_root(json_file* file);
// Takes the root out of the file (the caller owns it) and forgets the
// handles of its sections; the file has no root afterwards.
cJSON* json_detach_root(json_file* file);
// Adds an empty object under the section's name to its file's root and
// records the handle. Returns it, or null when the file has no root.
cJSON* json_add_section(JsonSection id);
// Records the handles of a loaded root's sections; 0 when every section of
// the file is present, else -1 (the handles found are still recorded).
int json_bind_sections(json_file* file);
// The "manufacture_data" object of mfg_file, or null.
cJSON* json_mfg_data();
// The text of a string item (name compared without regard to case), or null.
const char* json_get_string(const cJSON* object, const char* name);
