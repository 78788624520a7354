/*
 * Checks the functions that turn a request's text into decisions about serving a file: which path
 * it names, whether the name is hidden, its type, which bytes to send and whether the client's
 * copy is still current. It also checks the HTML of a directory listing and the encoding of its
 * links. Inputs are literals passed straight to the functions, with no server or connection
 * involved. The mapping tests share one set of options, parsed anew in each test; larger tests
 * walk a table and name the failing row through a scoped trace.
 */
#include <gtest/gtest.h>

#include <string>

#include "dir_listing.h"
#include "file_request.h"

namespace {

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// The options arrive as text, in this order: document root, rewrites as prefix=directory, hidden
// name pattern, extra types, index names, maximum age and the listing switch.
FileSettings cameraSettings() {
  return file_settings_from_options("/usr/local/zelko/www/", "/videos/DCIM=/tmp/fuse_d/DCIM", "*.thm",
                                    ".LRV=video/mp4", "index.html,index.htm", "3600", "yes");
}

TEST(FileSettings, FromTheWebServerOptions) {
  const FileSettings s = cameraSettings();
  // The root's trailing slash is dropped because the request path brings its own:
  // "/usr/local/zelko/www" plus "/index.html" joins with a single slash.
  EXPECT_EQ(s.documentRoot, "/usr/local/zelko/www");
  ASSERT_EQ(s.rewrites.size(), 1u);
  EXPECT_EQ(s.rewrites[0].first, "/videos/DCIM");
  EXPECT_EQ(s.rewrites[0].second, "/tmp/fuse_d/DCIM");
  ASSERT_EQ(s.indexFiles.size(), 2u);
  EXPECT_EQ(s.indexFiles[1], "index.htm");
  EXPECT_EQ(s.maxAge, 3600);
  EXPECT_TRUE(s.directoryListing);
  // An option that is not set comes as a null pointer and has to be accepted.
  const FileSettings none =
      file_settings_from_options(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "no");
  EXPECT_TRUE(none.rewrites.empty());
  EXPECT_FALSE(none.directoryListing);
}

TEST(FileMap, RequestPathsToFiles) {
  const FileSettings s = cameraSettings();
  const struct {
    const char* uri;
    bool ok;
    const char* path;
  } cases[] = {
      {"/index.html", true, "/usr/local/zelko/www/index.html"},
      {"/", true, "/usr/local/zelko/www/"},
      {"/videos/DCIM/100QVPRO/QV010001.MP4", true, "/tmp/fuse_d/DCIM/100QVPRO/QV010001.MP4"},
      {"/VIDEOS/dcim/x", true, "/tmp/fuse_d/DCIM/x"},
      {"/videos/DCIMx", true, "/tmp/fuse_d/DCIMx"},  // the option is a prefix pattern
      {"/videos/DCI", true, "/usr/local/zelko/www/videos/DCI"},
      {"/a/../etc/passwd", false, ""},
      {"/..", false, ""},
      {"relative", false, ""},
      {"/a/..b", true, "/usr/local/zelko/www/a/..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    std::string path;
    // Whole ".." segments are refused, while a name that merely starts with two dots, as in
    // "/a/..b", is an ordinary file.
    EXPECT_EQ(file_map_uri(s, c.uri, &path), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    }
  }
  std::string path;
  // A path of 5001 characters is refused, not cut short: a truncated path could name another file.
  EXPECT_FALSE(file_map_uri(s, ("/" + std::string(5000, 'a')).c_str(), &path));
  // The folder a path is served from: the rewrite's directory, the document
  // root, or their parent when the path continues the folder's last name.
  const struct {
    const char* uri;
    const char* root;
  } roots[] = {
      {"/videos/DCIM/100QVPRO/QV010001.MP4", "/tmp/fuse_d/DCIM"},
      {"/videos/DCIM", "/tmp/fuse_d/DCIM"},
      {"/videos/DCIMx/a", "/tmp/fuse_d"},
      {"/index.html", "/usr/local/zelko/www"},
  };
  for (const auto& c : roots) {
    SCOPED_TRACE(c.uri);
    size_t rootLength = 0;
    ASSERT_TRUE(file_map_uri(s, c.uri, &path, &rootLength));
    // The root is a prefix of the mapped path, given as a length. "/videos/DCIMx/a" maps to
    // "/tmp/fuse_d/DCIMx/a"; "DCIM" is only part of a name there, so the length is 11, which
    // leaves "/tmp/fuse_d".
    EXPECT_EQ(path.substr(0, rootLength), c.root);
  }
}

TEST(FileMap, HiddenNamesAndTypes) {
  const FileSettings s = cameraSettings();
  // The pattern is "*.thm", so this match shows that case is ignored and that directories in front
  // of the name don't prevent it.
  EXPECT_TRUE(file_hidden(s, "/tmp/fuse_d/DCIM/100QVPRO/QV010001.THM"));
  EXPECT_TRUE(file_hidden(s, "a.thm"));
  EXPECT_FALSE(file_hidden(s, "/tmp/fuse_d/DCIM/100QVPRO/QV010001.MP4"));
  EXPECT_FALSE(file_hidden(s, "/tmp/fuse_d/thm.dir/"));
  EXPECT_EQ(file_mime_type(s, "/x/QV010001.LRV"), "video/mp4");
  EXPECT_EQ(file_mime_type(s, "/x/QV010001.lrv"), "video/mp4");
  // The options name only .LRV; this type and the ones below come from the function itself.
  EXPECT_EQ(file_mime_type(s, "/x/QV010001.MP4"), "video/mp4");
  EXPECT_EQ(file_mime_type(s, "/x/index.html"), "text/html");
  EXPECT_EQ(file_mime_type(s, "/x/photo.JPG"), "image/jpeg");
}

TEST(ByteRanges, FirstRangeAgainstTheSize) {
  using K = RangeKind;
  // 5368709120 bytes, so the last valid offset is 5368709119. The range from 4294967290 to
  // 4294967305 crosses 2^32 and would wrap in 32-bit arithmetic.
  const uint64_t big = 5 * kGiB;
  const struct {
    const char* header;
    uint64_t size;
    K kind;
    uint64_t first;
    uint64_t last;
  } cases[] = {
      {"bytes=0-499", 1000, K::kPartial, 0, 499},
      {"bytes=500-", 1000, K::kPartial, 500, 999},
      {"bytes=-100", 1000, K::kPartial, 900, 999},
      {"bytes=-5000", 1000, K::kPartial, 0, 999},
      {"bytes=900-5000", 1000, K::kPartial, 900, 999},
      {"bytes=999-999", 1000, K::kPartial, 999, 999},
      {"bytes = 10 - 20", 1000, K::kPartial, 10, 20},
      {"BYTES=1-2", 1000, K::kPartial, 1, 2},
      {"bytes=0-0,5-6", 1000, K::kPartial, 0, 0},
      {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=5-1", 1000, K::kNone, 0, 0},
      {"bytes=", 1000, K::kNone, 0, 0},
      {"bytes=-", 1000, K::kNone, 0, 0},
      {"items=0-1", 1000, K::kNone, 0, 0},
      {"bytes=a-b", 1000, K::kNone, 0, 0},
      {"bytes=1-2x", 1000, K::kNone, 0, 0},
      // Beyond 4 GiB, on the offsets and the suffix.
      {"bytes=4294967290-4294967305", big, K::kPartial, 4294967290ull, 4294967305ull},
      {"bytes=5368709000-", big, K::kPartial, 5368709000ull, big - 1},
      {"bytes=-10", big, K::kPartial, big - 10, big - 1},
      {"bytes=99999999999999999999999-", big, K::kUnsatisfiable, 0, 0},
      {"bytes=0-99999999999999999999999", big, K::kPartial, 0, big - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    ByteRange range{0, 0};
    // Both ends are inclusive. A suffix counts back from the end: "-100" of 1000 bytes gives 900
    // to 999, and a suffix longer than the file gives all of it. A well-formed range that starts
    // at or past the size is unsatisfiable, whereas a malformed or reversed one counts as no
    // range. Digits too many for 64 bits act as a very large number instead of wrapping.
    ASSERT_EQ(parse_byte_range(c.header, c.size, &range), c.kind);
    if (c.kind == K::kPartial) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
  ByteRange range{0, 0};
  EXPECT_EQ(parse_byte_range(nullptr, 10, &range), K::kNone);
}

TEST(Validators, DatesTagsAndConditions) {
  const time_t mtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  EXPECT_EQ(http_date(mtime), "Tue, 14 Nov 2023 22:13:20 GMT");
  time_t parsed = 0;
  ASSERT_TRUE(parse_http_date("Tue, 14 Nov 2023 22:13:20 GMT", &parsed));
  EXPECT_EQ(parsed, mtime);
  EXPECT_FALSE(parse_http_date("yesterday", &parsed));
  EXPECT_FALSE(parse_http_date("Tue, 14 Nov 2023 22:13:20 GMT trailing", &parsed));

  // The tag is the modification time in hexadecimal, a dot and the size in decimal, inside quotes:
  // 1700000000 is 6553f100.
  const std::string etag = file_etag(mtime, 5 * kGiB);
  EXPECT_EQ(etag, "\"6553f100.5368709120\"");

  EXPECT_TRUE(file_not_modified(etag.c_str(), nullptr, etag, mtime));
  // The header may list several tags, and here a weak one matches as well, unlike in the If-Range
  // checks below.
  EXPECT_TRUE(file_not_modified(("\"x\", W/" + etag).c_str(), nullptr, etag, mtime));
  EXPECT_TRUE(file_not_modified("*", nullptr, etag, mtime));
  EXPECT_FALSE(file_not_modified("\"other\"", "Tue, 14 Nov 2023 22:13:20 GMT", etag, mtime));  // tag decides
  EXPECT_TRUE(file_not_modified(nullptr, "Tue, 14 Nov 2023 22:13:20 GMT", etag, mtime));
  // A date at or after the modification time means unchanged; an earlier or unreadable one does
  // not.
  EXPECT_TRUE(file_not_modified(nullptr, "Wed, 15 Nov 2023 00:00:00 GMT", etag, mtime));
  EXPECT_FALSE(file_not_modified(nullptr, "Mon, 13 Nov 2023 00:00:00 GMT", etag, mtime));
  EXPECT_FALSE(file_not_modified(nullptr, "garbage", etag, mtime));
  EXPECT_FALSE(file_not_modified(nullptr, nullptr, etag, mtime));

  // Without a condition the range applies.
  EXPECT_TRUE(file_if_range_holds(nullptr, etag, mtime));
  EXPECT_TRUE(file_if_range_holds(etag.c_str(), etag, mtime));
  EXPECT_FALSE(file_if_range_holds("\"changed\"", etag, mtime));
  EXPECT_FALSE(file_if_range_holds(("W/" + etag).c_str(), etag, mtime));  // weak tags never hold
  EXPECT_TRUE(file_if_range_holds("Tue, 14 Nov 2023 22:13:20 GMT", etag, mtime));
  // The date must equal the modification time here: one second later already fails, although
  // file_not_modified accepts later dates.
  EXPECT_FALSE(file_if_range_holds("Tue, 14 Nov 2023 22:13:21 GMT", etag, mtime));
}

TEST(Listing, EscapedSortedAndEncoded) {
  std::vector<DirEntry> entries = {
      {"b.MP4", false, 2048, 200},
      {"<script>.txt", false, 10, 100},
      {"100QVPRO", true, 0, 50},
      {"a b.JPG", false, 5 * kGiB, 300},
  };
  const std::string html = dir_listing_html("/videos/DCIM/", entries, nullptr);
  EXPECT_NE(html.find("<title>Index of /videos/DCIM/</title>"), std::string::npos);
  // The name must never appear raw: it is escaped as HTML in the text and percent-encoded in the
  // link.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;.txt"), std::string::npos);
  EXPECT_NE(html.find("href=\"%3Cscript%3E.txt\""), std::string::npos);
  EXPECT_NE(html.find("href=\"a%20b.JPG\">a b.JPG</a>"), std::string::npos);
  EXPECT_NE(html.find("[DIRECTORY]"), std::string::npos);
  // Sizes are scaled by 1024 with one decimal, so 2048 becomes 2.0k.
  EXPECT_NE(html.find("&nbsp;&nbsp;5.0G"), std::string::npos);
  EXPECT_NE(html.find("&nbsp;&nbsp;2.0k"), std::string::npos);
  // Directories first, then names in byte order.
  const size_t dir = html.find("100QVPRO/");
  const size_t lt = html.find("&lt;script");
  // The leading ">" finds the link's text, not its href.
  const size_t a = html.find(">a b.JPG");
  const size_t b = html.find(">b.MP4");
  EXPECT_LT(dir, lt);
  EXPECT_LT(lt, a);
  EXPECT_LT(a, b);
  // By size, descending: the 5 GiB file first among the files.
  const std::string bySize = dir_listing_html("/d/", entries, "sd");
  EXPECT_LT(bySize.find(">a b.JPG"), bySize.find(">b.MP4"));
  EXPECT_LT(bySize.find(">b.MP4"), bySize.find("&lt;script"));
  EXPECT_NE(bySize.find("href=\"?na\""), std::string::npos);
}

TEST(UrlEncode, KeepsPathCharacters) {
  // "?" and "#" would end the path in a URL, and a bare "%" would read as the start of an escape;
  // slashes stay, since they separate the folders.
  EXPECT_EQ(url_encode_path("/videos/DCIM/a b?#%.MP4"), "/videos/DCIM/a%20b%3F%23%25.MP4");
  EXPECT_EQ(url_encode_path("/x-y_z~1"), "/x-y_z~1");
}

}  // namespace
