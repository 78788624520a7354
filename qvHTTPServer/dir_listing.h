// The HTML index of a directory, as the web server shows it: a parent link,
// then directories before files, sorted by name, date or size after the
// query ("n", "d" or "s", followed by "d" for descending). Names are
// escaped in the text and percent-encoded in the links.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct DirEntry {
  std::string name;
  bool directory = false;
  uint64_t size = 0;
  time_t mtime = 0;
};

// uri: the directory's request path (ending in "/"); query may be null.
std::string dir_listing_html(const std::string& uri, std::vector<DirEntry> entries, const char* query);

// The entries of the open directory `dirFd` except "." and "..", names for
// which `hidden` returns true and everything that is neither a regular file
// nor a directory (symbolic links are not followed: a link on the card is
// not shown). False when the directory cannot be read; dirFd stays open.
bool dir_read_entries(int dirFd, bool (*hidden)(const std::string& name, const void* ctx), const void* ctx,
                      std::vector<DirEntry>* entries);
