// Daemon start-up and small utilities shared by several programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Sets the umask to QV_DAEMON_UMASK and detaches into the background unless
// the parent is process 1: fork (the parent exits 0), and in the child, once
// the parent has ended, setsid, working directory "/" (core: core files
// unlimited and "/tmp/fuse_b/"). Returns the directory change's result, or
// -1 when the fork failed.
constexpr unsigned QV_DAEMON_UMASK = 022;
int daemon_init_ext(int core);
int daemon_init();

constexpr const char* QV_CARD_ID_DIR = "/tmp/fuse_d/MISC/";
constexpr const char* QV_CARD_ID_FILE = "card";
constexpr int QV_CARD_ID_LEN = 32;
// Fills out (at least 32 bytes) with the card identifier from
// "/tmp/fuse_d/MISC/card", creating a new one when missing. out is "0"
// after a failure. Returns 0 or -1.
int getCardIDStr(char* out);

// File descriptors, going on after interruptions. qvWriteAll writes all
// `length` bytes (false on an error); qvReadFull reads until `size` bytes or
// the end of the file and returns the count read (short at the end of the
// file or on an error).
bool qvWriteAll(int fd, const void* data, size_t length);
size_t qvReadFull(int fd, void* buffer, size_t size);
// Makes a rename inside the directory of `path` durable.
void qvSyncDirectoryOf(const std::string& path);
// Replaces the content of `path` as a whole: the data goes into `path`
// ".tmp" (never followed if it is a link, given `mode`), is synced and
// renamed over `path`, and the rename is synced. False with errno kept and
// the temporary file removed when any step fails.
bool qvWriteFileWhole(const std::string& path, const void* data, size_t length, unsigned mode);
// The content of a regular file of 1 to `max` bytes into *out; false for
// anything else (missing, empty, larger, not a regular file, a failed read).
bool qvReadFileWhole(const std::string& path, size_t max, std::string* out);

// The value of a hexadecimal digit of either case, or -1 for any other
// character.
int qvHexValue(char c);

// Text for HTML or XML, in an element or a quoted attribute: & < > " '
// become entity references, every other byte stays.
std::string qvMarkupEscape(const std::string& text);
// Decodes %XX escapes in place; stores the decoded length.
void unescapeUrl(char* text, int* length);
// The length that a decoded value of `length` bytes keeps as a text: the
// NULs it ends in cut nothing and go ("Ann%00" is "Ann", "%00" is empty).
// -1 when a NUL has another byte behind it: the text would end there and
// lose what follows, so the value is malformed.
int qvTextLength(const char* value, int length);
// First character that is not a blank or tab; null for null or all blanks.
char* trim(char* text);
const char* trim(const char* text);

struct qvModel {
  int32_t id;
  const char* name;
};
constexpr int QV_MODELS = 17;
// Model ids and names, ended by the id -1.
extern const qvModel qvModelTable[QV_MODELS + 1];
// Name of a model id, or null.
const char* get_model_name(int id);
