/*
 * Turns a request path and request headers into the facts a static-file reply needs.
 * file_settings_from_options parses the option texts once into a FileSettings, which file_map_uri,
 * file_hidden and file_mime_type then consult. file_map_uri yields a path and the length of its
 * root folder; cutting the path there gives the two arguments of file_open_beneath, which walks
 * down to the file. The size and time from its stat feed the validator and range functions, which
 * touch no file themselves.
 */
#include "file_request.h"

#include <civetweb.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "uri_match.h"

namespace {

constexpr size_t kMaxPath = 4095;

// Items are trimmed of blanks and empty ones dropped: " a, ,b" gives "a" and "b". Null gives an
// empty list.
std::vector<std::string> splitList(const char* text) {
  std::vector<std::string> items;
  if (text == nullptr) {
    return items;
  }
  const char* p = text;
  while (*p != '\0') {
    const char* comma = std::strchr(p, ',');
    const size_t length = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
    std::string item(p, length);
    const size_t begin = item.find_first_not_of(" \t");
    const size_t end = item.find_last_not_of(" \t");
    if (begin != std::string::npos) {
      items.push_back(item.substr(begin, end - begin + 1));
    }
    if (comma == nullptr) {
      break;
    }
    p = comma + 1;
  }
  return items;
}

std::vector<std::pair<std::string, std::string>> splitPairs(const char* text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& item : splitList(text)) {
    // The cut is at the first '=', so a value may contain more of them; an item without '=' or
    // with nothing before it is skipped.
    const size_t equals = item.find('=');
    if (equals != std::string::npos && equals > 0) {
      pairs.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    }
  }
  return pairs;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) {
    return false;
  }
  return strncasecmp(text.c_str() + text.size() - suffix.size(), suffix.c_str(), suffix.size()) == 0;
}

bool hasDotDotSegment(const char* uri) {
  for (const char* p = std::strstr(uri, "/.."); p != nullptr; p = std::strstr(p + 1, "/..")) {
    // Only a whole segment counts: "/a/.." and "/../a" are caught, while "/..a" is an ordinary
    // name and the search goes on behind it.
    if (p[3] == '\0' || p[3] == '/') {
      return true;
    }
  }
  return false;
}

const char* skipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  return p;
}

// Digits at *p into *value; false when there is none. A number beyond 64
// bits saturates.
bool parseNumber(const char** p, uint64_t* value) {
  if (!std::isdigit(static_cast<unsigned char>(**p))) {
    return false;
  }
  uint64_t n = 0;
  while (std::isdigit(static_cast<unsigned char>(**p))) {
    const uint64_t digit = static_cast<uint64_t>(**p - '0');
    // The test comes before the multiplication, because n * 10 + digit would wrap. Once n reaches
    // UINT64_MAX it stays there, so a huge offset cannot turn into a small one.
    n = n > (UINT64_MAX - digit) / 10 ? UINT64_MAX : n * 10 + digit;
    ++*p;
  }
  *value = n;
  return true;
}

// The entity tag of one list item, without a weak prefix; empty when none.
std::string opaqueTag(const std::string& item, bool* weak) {
  std::string tag = item;
  *weak = tag.compare(0, 2, "W/") == 0;
  if (*weak) {
    tag.erase(0, 2);
  }
  return tag;
}

}  // namespace

FileSettings file_settings_from_options(const char* documentRoot, const char* rewrites, const char* hide,
                                        const char* mimeTypes, const char* indexFiles, const char* maxAge,
                                        const char* listing) {
  FileSettings settings;
  settings.documentRoot = documentRoot != nullptr ? documentRoot : "";
  // Request paths begin with '/', so a trailing one here would double it. A root of just "/" is
  // kept, since an empty root means that none is configured.
  while (settings.documentRoot.size() > 1 && settings.documentRoot.back() == '/') {
    settings.documentRoot.pop_back();
  }
  settings.rewrites = splitPairs(rewrites);
  settings.hidePattern = hide != nullptr ? hide : "";
  settings.mimeTypes = splitPairs(mimeTypes);
  settings.indexFiles = splitList(indexFiles);
  settings.maxAge = maxAge != nullptr ? std::atoi(maxAge) : 0;
  settings.directoryListing = listing != nullptr && strcasecmp(listing, "yes") == 0;
  return settings;
}

bool file_map_uri(const FileSettings& settings, const char* uri, std::string* path, size_t* rootLength) {
  if (uri == nullptr || uri[0] != '/' || hasDotDotSegment(uri)) {
    return false;
  }
  std::string mapped;
  size_t root = 0;
  bool rewritten = false;
  // The first matching pattern wins, so the order in the option text matters when patterns
  // overlap.
  for (const auto& rewrite : settings.rewrites) {
    const ptrdiff_t matched = uri_match_prefix(rewrite.first.c_str(), uri);
    if (matched > 0) {
      mapped = rewrite.second + (uri + matched);
      root = rewrite.second.size();
      rewritten = true;
      break;
    }
  }
  if (!rewritten) {
    if (settings.documentRoot.empty()) {
      return false;
    }
    mapped = settings.documentRoot + uri;
    root = settings.documentRoot.size();
  }
  if (mapped.size() > kMaxPath) {
    return false;
  }
  // "/videos/DCIMx" leads to a sibling of the rewrite's folder: it is served
  // from their parent.
  while (root > 0 && root < mapped.size() && mapped[root] != '/') {
    // With "/videos/DCIM=/tmp/fuse_d/DCIM", "/videos/DCIMx/a" maps to "/tmp/fuse_d/DCIMx/a". root
    // starts at 16, on the 'x', and steps back to 11, leaving "/tmp/fuse_d" as the folder.
    --root;
  }
  if (rootLength != nullptr) {
    *rootLength = root;
  }
  *path = std::move(mapped);
  return true;
}

int file_open_at(int dir, const char* name, struct stat* st) {
  // Non-blocking, so a FIFO on the card cannot hold the worker in open().
  const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  // Checked on the open descriptor rather than by name, so the type and st belong to exactly the
  // file that is returned.
  if (fstat(fd, st) != 0 || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  // O_NONBLOCK was wanted only for the open itself; the caller gets a descriptor with ordinary
  // blocking reads.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int file_open_beneath(const std::string& root, const std::string& rest, struct stat* st) {
  // The folder itself is configured, so it may be reached through a link.
  int dir = open(root.empty() ? "/" : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    return -1;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound includes rest.size(), so an empty rest or one ending in '/' makes a last pass with
  // an empty part, which is dropped.
  while (start <= rest.size()) {
    size_t slash = rest.find('/', start);
    if (slash == std::string::npos) {
      slash = rest.size();
    }
    const std::string part = rest.substr(start, slash - start);
    // Refused here because openat() would follow ".." upwards, out of root, even with O_NOFOLLOW.
    if (part == "..") {
      close(dir);
      errno = EACCES;
      return -1;
    }
    if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  // Nothing is left below the root, so the root's own descriptor is returned and the caller owns
  // it.
  if (parts.empty()) {
    if (fstat(dir, st) != 0) {
      close(dir);
      return -1;
    }
    return dir;
  }
  // Each folder is opened relative to the one before, and the previous descriptor is closed on
  // success and failure alike, so only one is held between steps.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close() may overwrite errno, so the value from openat() is saved first.
    const int saved = errno;
    close(dir);
    if (next < 0) {
      // A link on the way is refused like a missing folder.
      errno = saved == ELOOP || saved == ENOTDIR ? EACCES : saved;
      return -1;
    }
    dir = next;
  }
  const int fd = file_open_at(dir, parts.back().c_str(), st);
  const int saved = errno;
  close(dir);
  errno = saved;
  return fd;
}

bool file_hidden(const FileSettings& settings, const std::string& path) {
  if (settings.hidePattern.empty()) {
    return false;
  }
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in '/' has an empty last component and is not hidden.
  return !name.empty() && uri_match_prefix(settings.hidePattern.c_str(), name.c_str()) > 0;
}

std::string file_mime_type(const FileSettings& settings, const std::string& path) {
  // The first matching suffix wins, so a longer suffix must be listed before a shorter one that it
  // ends with.
  for (const auto& mime : settings.mimeTypes) {
    if (endsWithNoCase(path, mime.first)) {
      return mime.second;
    }
  }
  return mg_get_builtin_mime_type(path.c_str());
}

std::string file_etag(time_t mtime, uint64_t size) {
  char tag[64];
  // The time is in hex and the size in decimal: mtime 255 and size 1024 give "ff.1024", quotes
  // included. Two versions of equal size written within the same second share a tag.
  std::snprintf(tag, sizeof tag, "\"%" PRIx64 ".%" PRIu64 "\"", static_cast<uint64_t>(mtime), size);
  return tag;
}

std::string http_date(time_t when) {
  struct tm tm;
  gmtime_r(&when, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

bool parse_http_date(const char* text, time_t* when) {
  if (text == nullptr) {
    return false;
  }
  struct tm tm {};
  const char* end = strptime(skipBlanks(text), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *skipBlanks(end) != '\0') {
    return false;
  }
  *when = timegm(&tm);
  return true;
}

bool file_not_modified(const char* ifNoneMatch, const char* ifModifiedSince, const std::string& etag,
                       time_t mtime) {
  // Once the tag header is present its answer is final: a list without a match returns false, and
  // the date is not consulted.
  if (ifNoneMatch != nullptr) {
    bool weak;
    const std::string own = opaqueTag(etag, &weak);
    for (const std::string& item : splitList(ifNoneMatch)) {
      if (item == "*" || opaqueTag(item, &weak) == own) {
        return true;
      }
    }
    return false;
  }
  time_t since;
  return ifModifiedSince != nullptr && parse_http_date(ifModifiedSince, &since) && mtime <= since;
}

bool file_if_range_holds(const char* ifRange, const std::string& etag, time_t mtime) {
  if (ifRange == nullptr) {
    return true;
  }
  const char* value = skipBlanks(ifRange);
  // A weak tag begins with W/ and not with a quote, so it falls through to the date parser, fails
  // there and does not hold. That keeps the comparison strong.
  if (value[0] == '"') {
    return etag == value;
  }
  time_t date;
  return parse_http_date(value, &date) && date == mtime;
}

RangeKind parse_byte_range(const char* header, uint64_t size, ByteRange* range) {
  if (header == nullptr) {
    return RangeKind::kNone;
  }
  const char* p = skipBlanks(header);
  if (strncasecmp(p, "bytes", 5) != 0) {
    return RangeKind::kNone;
  }
  p = skipBlanks(p + 5);
  if (*p != '=') {
    return RangeKind::kNone;
  }
  p = skipBlanks(p + 1);
  uint64_t first = 0;
  uint64_t last = 0;
  bool haveFirst = parseNumber(&p, &first);
  p = skipBlanks(p);
  if (*p != '-') {
    return RangeKind::kNone;
  }
  p = skipBlanks(p + 1);
  bool haveLast = parseNumber(&p, &last);
  p = skipBlanks(p);
  // A comma ends the parsing, so of "0-99,200-299" only 0-99 is used. A reversed range such as
  // "5-2" counts as malformed.
  if ((*p != '\0' && *p != ',') || (!haveFirst && !haveLast) || (haveFirst && haveLast && last < first)) {
    return RangeKind::kNone;
  }
  if (!haveFirst) {
    // The last `last` bytes.
    if (last == 0 || size == 0) {
      return RangeKind::kUnsatisfiable;
    }
    // For size 1000, "-200" gives 800 to 999, and "-5000" is cut to the whole file, 0 to 999.
    range->first = last >= size ? 0 : size - last;
    range->last = size - 1;
    return RangeKind::kPartial;
  }
  // An empty file ends here for every start offset, so size - 1 below cannot wrap.
  if (first >= size) {
    return RangeKind::kUnsatisfiable;
  }
  range->first = first;
  // An end beyond the file is cut to its last byte: "900-5000" on 1000 bytes gives 900 to 999.
  range->last = haveLast && last < size ? last : size - 1;
  return RangeKind::kPartial;
}

std::string url_encode_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The bytes are taken as unsigned because isalnum() and the kHex index need non-negative values;
  // a space becomes "%20" and the byte 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}
