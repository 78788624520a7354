// The static-file request parsers on arbitrary bytes. Input: lines for the
// request path, the Range header, If-None-Match, If-Modified-Since and
// If-Range, then the file size as decimal digits. Checked: a mapped path
// stays inside the folder it is served from, a partial range lies inside
// the file, and nothing reads past its input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_request.h"

namespace {

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

std::string nextLine(const std::string& input, size_t* at) {
  const size_t end = input.find('\n', *at);
  const size_t stop = end == std::string::npos ? input.size() : end;
  std::string line = input.substr(*at, stop - *at);
  *at = end == std::string::npos ? input.size() : end + 1;
  return line;
}

// Null for an absent header: a line that is exactly "-".
const char* header(const std::string& line) {
  return line == "-" ? nullptr : line.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string uri = nextLine(input, &at);
  const std::string range = nextLine(input, &at);
  const std::string ifNoneMatch = nextLine(input, &at);
  const std::string ifModifiedSince = nextLine(input, &at);
  const std::string ifRange = nextLine(input, &at);
  const uint64_t fileSize = std::strtoull(nextLine(input, &at).c_str(), nullptr, 10);

  static const FileSettings settings =
      file_settings_from_options("/usr/local/zelko/www", "/videos/DCIM=/tmp/fuse_d/DCIM", "*.thm",
                                 ".LRV=video/mp4", "index.html", "3600", "yes");
  std::string path;
  size_t rootLength = 0;
  if (file_map_uri(settings, uri.c_str(), &path, &rootLength)) {
    check(rootLength <= path.size() && path.size() <= 4095);
    const std::string rest = path.substr(rootLength);
    check(rest.empty() || rest[0] == '/');
    // No ".." segment survives the mapping.
    for (size_t p = rest.find("/.."); p != std::string::npos; p = rest.find("/..", p + 1)) {
      check(p + 3 < rest.size() && rest[p + 3] != '/');
    }
    file_hidden(settings, path);
    file_mime_type(settings, path);
  }
  url_encode_path(uri);

  ByteRange byteRange{0, 0};
  const RangeKind kind = parse_byte_range(header(range), fileSize, &byteRange);
  if (kind == RangeKind::kPartial) {
    check(byteRange.first <= byteRange.last && byteRange.last < fileSize);
  }
  time_t when = 0;
  parse_http_date(ifModifiedSince.c_str(), &when);
  const std::string etag = file_etag(static_cast<time_t>(fileSize & 0xffffffff), fileSize);
  file_not_modified(header(ifNoneMatch), header(ifModifiedSince), etag,
                    static_cast<time_t>(fileSize & 0xffff));
  file_if_range_holds(header(ifRange), etag, static_cast<time_t>(fileSize & 0xffff));
  return 0;
}
