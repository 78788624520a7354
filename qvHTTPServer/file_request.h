// What a static-file reply depends on, as plain functions: where a request
// path leads on disk, hidden names, content types, validators (ETag,
// Last-Modified), conditional requests and byte ranges. Sizes and offsets
// are 64-bit, so files over 4 GiB are described exactly.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct FileSettings {
  std::string documentRoot;
  // Request-path pattern -> directory ("/videos/DCIM=/tmp/fuse_d/DCIM").
  std::vector<std::pair<std::string, std::string>> rewrites;
  // Names (last path component) to hide: 404, left out of listings.
  std::string hidePattern;
  // Suffix -> content type, tried before the built-in table.
  std::vector<std::pair<std::string, std::string>> mimeTypes;
  std::vector<std::string> indexFiles;
  int maxAge = 3600;
  bool directoryListing = false;
};

// Builds the settings from the web server's option texts (as mg_get_option
// gives them; null counts as empty).
FileSettings file_settings_from_options(const char* documentRoot, const char* rewrites, const char* hide,
                                        const char* mimeTypes, const char* indexFiles, const char* maxAge,
                                        const char* listing);

// The file for a request path (decoded, without "." and ".." segments): a
// matching rewrite's directory followed by the rest of the path, else the
// document root followed by the path. False for a path that does not start
// with "/", holds a ".." segment or leads to more than 4095 characters.
// *rootLength, when given, is the length of the folder the file is served
// from: the rewrite's directory or the document root (their parent when the
// rest of the path continues the folder's last name).
bool file_map_uri(const FileSettings& settings, const char* uri, std::string* path,
                  size_t* rootLength = nullptr);
// Opens `rest` below the folder `root` one component at a time, without
// following a symbolic link at any step, so a link on the card cannot lead
// out of it. Only a regular file or a directory opens (read-only, st filled
// in); -1 otherwise, with errno ENOENT when a component is missing.
int file_open_beneath(const std::string& root, const std::string& rest, struct stat* st);
// The last step of file_open_beneath: `name` inside the open directory.
int file_open_at(int dir, const char* name, struct stat* st);
// Whether the last component of path matches the hide pattern.
bool file_hidden(const FileSettings& settings, const std::string& path);
// The content type by the file name's suffix, case-insensitive.
std::string file_mime_type(const FileSettings& settings, const std::string& path);

// "\"<mtime hex>.<size>\"".
std::string file_etag(time_t mtime, uint64_t size);
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(time_t when);
// RFC 1123 dates only; false for anything else.
bool parse_http_date(const char* text, time_t* when);

// If-None-Match (a list of tags or "*", compared weakly) decides when
// present; otherwise If-Modified-Since. Null headers are absent.
bool file_not_modified(const char* ifNoneMatch, const char* ifModifiedSince, const std::string& etag,
                       time_t mtime);
// If-Range: a strong tag equal to etag, or a date equal to mtime. An absent
// header holds.
bool file_if_range_holds(const char* ifRange, const std::string& etag, time_t mtime);

struct ByteRange {
  uint64_t first;
  uint64_t last;  // inclusive
};
enum class RangeKind { kNone, kPartial, kUnsatisfiable };
// The first range of a "bytes=" Range header against a file of `size`
// bytes: "a-b", "a-" or "-n". kNone for an absent or malformed header (the
// whole file is sent), kUnsatisfiable when the range starts beyond the end.
RangeKind parse_byte_range(const char* header, uint64_t size, ByteRange* range);

// Percent-encodes a path for a Location header or a link: unreserved
// characters and '/' stay.
std::string url_encode_path(const std::string& path);
