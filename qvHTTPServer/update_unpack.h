// Unpacking of a firmware package (a zip archive) into the update
// directory, and the status codes the firmware update answers with.
//
// Nothing lands outside the directory: before anything is written every
// entry is checked (no absolute name, no ".." component, no backslash, no
// symbolic link or other special file), the sizes the archive declares must
// fit in the free space, and the tree is walked one component at a time
// without following a symbolic link that is already there. Each file is written
// whole (a temporary file beside it, synced, then renamed), and every byte
// an entry yields is checked against its declared size and checksum.
#pragma once

#include <cstdint>

// The "status" of the firmware update's JSON reply.
enum UpdateStatus : int {
  UPDATE_OK = 0,
  UPDATE_NO_SPACE = 1,        // not enough free space
  UPDATE_SHA1_MISMATCH = 2,   // the package is not the one "sha1" names
  UPDATE_NO_FILE = 4,         // no package in the field "file", or it cannot be opened
  UPDATE_NO_CARD = 6,         // "/tmp/fuse_d" is not a directory
  UPDATE_NO_MISC = 7,         // "/tmp/fuse_d/MISC" is unusable
  UPDATE_NOT_DIRECT = 8,      // "DirectToSD" is not 1
  UPDATE_BAD_ARCHIVE = 10,    // "/tmp/fuse_d/UPDATE" unusable, or not a zip archive
  UPDATE_MKDIR_FAILED = 11,   // a directory of the archive cannot be created
  UPDATE_ENTRY_REFUSED = 12,  // an entry cannot be opened, or is refused (name or type)
  UPDATE_CREATE_FAILED = 13,  // an output file cannot be created
  UPDATE_SHORT_READ = 14,     // an entry ends early, or fails its checksum
  UPDATE_SHORT_WRITE = 15,    // a write to an output file was short
  UPDATE_CLOSE_FAILED = 16,   // closing an output file failed
  UPDATE_STAT_FAILED = 17,    // the information of an entry cannot be read
  UPDATE_NO_MEMORY = 20,      // out of memory while unpacking
};

constexpr const char* UPDATE_CARD_DIR = "/tmp/fuse_d";
constexpr const char* UPDATE_MISC_DIR = "/tmp/fuse_d/MISC";
constexpr const char* UPDATE_UNPACK_DIR = "/tmp/fuse_d/UPDATE/";
constexpr int UPDATE_COPY_BYTES = 262144;
// What a package may unpack to: at most 1 GiB in all, and beyond 32 MiB
// at most 200 times the package's own size (deflate reaches about 1000:1,
// firmware images stay far below 200:1). Checked against the sizes the
// archive declares before anything is written, and against the bytes
// actually written; a package beyond it is refused (UPDATE_ENTRY_REFUSED)
// and what it wrote is removed.
constexpr uint64_t UPDATE_MAX_UNPACKED_BYTES = 1ull << 30;
constexpr uint64_t UPDATE_RATIO_FREE_BYTES = 32ull << 20;
constexpr uint64_t UPDATE_MAX_RATIO = 200;

// Unpacks "/tmp/fuse_d/MISC/firmware.qvu" into "/tmp/fuse_d/UPDATE/":
// UPDATE_OK or the status of the first failure.
int unpackFirmware();

// Unpacks `archive` into the existing `directory`: UPDATE_OK, or
// UPDATE_NO_SPACE and 10 to 17 or 20. Entries are handled in archive order;
// a directory entry must come before the files inside it unless the
// directory is there already. Files written before a failure stay, except
// for a package beyond the unpack limits.
int unpack_firmware_archive(const char* archive, const char* directory);

// An entry name that stays inside the directory it is joined to: not empty,
// not absolute, no ".." component, no backslash (a separator to some
// archivers, and a character the card's file system cannot hold).
bool update_entry_name_safe(const char* name);

// Whether `unpacked` bytes from a package of `packed` bytes stay within the
// unpack limits.
bool update_unpack_within_limits(uint64_t unpacked, uint64_t packed);

// Free bytes of the file system holding `path` (block size x free blocks);
// 0 when it cannot be queried.
uint64_t update_free_bytes(const char* path);
