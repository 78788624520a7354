// The form library over a body that arrives in pieces: URL-encoded and
// multipart bodies parse the same in every split, the firmware package lands
// in the stored file byte for byte, and the accessors follow their rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formInternal.h"
#include "qvForm.h"

namespace {

// A body delivered in chunks of the given sizes (the last size repeats);
// a read asks for at most what remains of the current chunk.
struct ChunkedBody {
  std::string bytes;
  // An empty list delivers the whole body as one chunk.
  std::vector<size_t> chunks;
  size_t pos = 0;
  size_t chunk = 0;
  size_t leftInChunk = 0;
  // Counts every call, also those that return 0, so a test can show that a body was never touched.
  int reads = 0;

  long Read(char* buffer, size_t size) {
    ++reads;
    if (pos >= bytes.size()) {
      return 0;
    }
    if (leftInChunk == 0) {
      // The index keeps growing but is capped at the last entry: with {2, 5} the chunks are 2, 5,
      // 5 and so on.
      leftInChunk = chunks.empty() ? bytes.size() : chunks[std::min(chunk++, chunks.size() - 1)];
    }
    // A read never crosses a chunk end, even when the caller has room for more; that is what
    // forces the parser to ask again.
    size_t n = std::min({size, leftInChunk, bytes.size() - pos});
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    leftInChunk -= n;
    return static_cast<long>(n);
  }
};

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so tests that need its absence use
  // Exists() instead.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

const char* kBoundary = "----QvBoundary7MA4YWxk";

// One part of a multipart body.
std::string Part(const std::string& headers, const std::string& body) {
  // The headers bring their own line ends, and the "\r\n" after them makes the blank line that
  // closes the block. The final "\r\n" belongs to the next boundary line and not to the value.
  return std::string("--") + kBoundary + "\r\n" + headers + "\r\n" + body + "\r\n";
}
std::string Close() {
  // The two hyphens behind the boundary mark the end of the whole body.
  return std::string("--") + kBoundary + "--\r\n";
}
std::string Field(const std::string& name, const std::string& value) {
  return Part("Content-Disposition: form-data; name=\"" + name + "\"\r\n", value);
}

// Gives each test its own temporary directory and upload path. The body lives in a member because
// the reader passed to begin() refers to it through this, so it has to outlast the parse.
class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/qvform_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    upload_ = dir_ + "/firmware.qvu";
  }
  void TearDown() override {
    // rmdir only removes an empty directory, so the stored file goes first. When a test has
    // already removed it, unlink just fails and the result is ignored.
    unlink(upload_.c_str());
    rmdir(dir_.c_str());
  }

  // Begins and parses a request whose body arrives in `chunks`.
  int Parse(FormRequest& r, const std::string& method, const std::string& type, const std::string& body,
            std::vector<size_t> chunks = {}, int64_t length = -2, const std::string& query = "") {
    // Replacing the whole object also resets the position and the read counter, so each count
    // covers one parse.
    body_ = ChunkedBody{body, std::move(chunks)};
    FormInput in;
    in.method = method;
    in.contentType = type;
    in.queryString = query;
    // -2 stands for the real body size, since -1 already means an unknown length and 0 an empty
    // body.
    in.contentLength = length == -2 ? static_cast<int64_t>(body.size()) : length;
    in.read = [this](char* buffer, size_t size) { return body_.Read(buffer, size); };
    r.begin(std::move(in));
    return r.parse();
  }
  int ParseMultipart(FormRequest& r, const std::string& body, std::vector<size_t> chunks = {},
                     int64_t length = -2) {
    return Parse(r, "POST", std::string("multipart/form-data; boundary=") + kBoundary, body,
                 std::move(chunks), length);
  }

  std::string dir_;
  std::string upload_;
  ChunkedBody body_;
};

struct Expected {
  std::string name;
  std::string value;
  int64_t valueLength;
  std::string fileName;
  std::string contentType;
  // True when storedPath must equal the upload path, false when it must be empty.
  bool stored;
};

void ExpectEntries(const FormRequest& r, const std::vector<Expected>& expected, const std::string& upload) {
  // A different count leaves this helper here, before the loop could index past the shorter list.
  // It does not end the calling test.
  ASSERT_EQ(r.entries().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const FormEntry& e = r.entries()[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.value, expected[i].value);
    EXPECT_EQ(e.valueLength, expected[i].valueLength);
    EXPECT_EQ(e.fileName, expected[i].fileName);
    EXPECT_EQ(e.contentType, expected[i].contentType);
    EXPECT_EQ(e.storedPath, expected[i].stored ? upload : "");
  }
}

TEST_F(FormTest, ContentTypeAndBoundary) {
  struct Case {
    std::string header;
    std::string type;
    std::string boundary;
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=XyZ", "multipart/form-data", "XyZ"},
      {"multipart/form-data;BOUNDARY=abc def", "multipart/form-data", "abc"},
      {"multipart/form-data; charset=utf-8;  boundary=b1", "multipart/form-data", "b1"},
      {"application/x-www-form-urlencoded; charset=utf-8", "application/x-www-form-urlencoded", ""},
      {"", "", ""},
      {std::string(2000, 'a'), std::string(1023, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.substr(0, 60));
    FormRequest r(upload_);
    FormInput in;
    // No method and no reader are set, because begin() alone splits the header; parse() is not
    // called.
    in.contentType = c.header;
    r.begin(std::move(in));
    EXPECT_EQ(r.contentType(), c.type);
    EXPECT_EQ(r.boundary(), c.boundary);
  }
}

TEST_F(FormTest, UrlEncodedPairs) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // In the first case "%41" gives "A", "+" a blank, and "%4" is too short and ends the value,
  // which leaves "A " with a length of 2.
  const Case cases[] = {
      {"a=1&b=%41+%4", {{"a", "1"}, {"b", "A "}}},  // the incomplete escape is dropped
      {"a=1&novalue", {{"a", "1"}}},
      {"x+y=1%2B2&e=", {{"x y", "1+2"}, {"e", ""}}},
      {"a=%00b&c=%zz", {{"a", ""}, {"c", ""}}},   // a decoded zero ends the value
      {"a=1&b&c=2", {{"a", "1"}, {"b&c", "2"}}},  // a name runs to the next "="
      {"=v&%7e=%7E", {{"", "v"}, {"~", "~"}}},
      {"a=%", {{"a", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<FormEntry> entries;
    EXPECT_EQ(form::parseUrlEncoded(c.text.data(), c.text.size(), &entries), 0);
    ASSERT_EQ(entries.size(), c.fields.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].name, c.fields[i].first);
      EXPECT_EQ(entries[i].value, c.fields[i].second);
      EXPECT_EQ(entries[i].valueLength, static_cast<int64_t>(c.fields[i].second.size()));
      EXPECT_EQ(entries[i].storedPath, "");
    }
  }
}

TEST_F(FormTest, UrlEncodedBodyInEverySplit) {
  const std::string body = "sha1=%61%62c&DirectToSD=1&note=two+words%21&update=Submit";
  // Moves the first cut through every position of the body, so each escape and each separator is
  // split at some point. The rest then comes in single bytes, in threes or at once.
  for (size_t first = 1; first <= body.size(); ++first) {
    for (size_t rest : {size_t{1}, size_t{3}, body.size()}) {
      SCOPED_TRACE(std::to_string(first) + "/" + std::to_string(rest));
      FormRequest r(upload_);
      ASSERT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded", body, {first, rest}), FORM_PARSE_OK);
      // Lengths count decoded bytes: "two+words%21" has 12 characters in the body but gives the 10
      // of "two words!".
      ExpectEntries(r,
                    {{"sha1", "abc", 3, "", "", false},
                     {"DirectToSD", "1", 1, "", "", false},
                     {"note", "two words!", 10, "", "", false},
                     {"update", "Submit", 6, "", "", false}},
                    upload_);
    }
  }
}

TEST_F(FormTest, UrlEncodedBodyLengths) {
  const std::string body = "a=1&b=2";
  // One request object serves all the parses below; each begin() drops the entries of the one
  // before.
  FormRequest r(upload_);
  EXPECT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded", body, {2}, 0), FORM_PARSE_OK);
  EXPECT_TRUE(r.entries().empty());
  // A declared length of 0 returns before the reader is called.
  EXPECT_EQ(body_.reads, 0);
  // A body that ends before its length is an input failure.
  EXPECT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded", body, {2}, 20), FORM_PARSE_INPUT);
  // Without a length the body runs to its end.
  EXPECT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded", body, {2}, -1), FORM_PARSE_OK);
  EXPECT_EQ(r.entries().size(), 2u);
  // A body too large to hold is refused before it is read.
  EXPECT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded", body, {2}, FORM_MAX_MEMORY_BYTES + 1),
            FORM_PARSE_NO_MEMORY);
  // The declared length alone decides here, so neither a buffer nor a read is needed.
  EXPECT_EQ(body_.reads, 0);
  // With an unknown length the size shows only while reading, so this body is refused after one
  // byte more than the limit has arrived.
  EXPECT_EQ(Parse(r, "POST", "application/x-www-form-urlencoded",
                  std::string(FORM_MAX_MEMORY_BYTES + 10, 'x'), {65536}, -1),
            FORM_PARSE_NO_MEMORY);
}

TEST_F(FormTest, MethodDispatch) {
  FormRequest r(upload_);
  EXPECT_EQ(Parse(r, "GET", "", "", {}, -1, "a=1&b=x%20y"), FORM_PARSE_OK);
  ExpectEntries(r, {{"a", "1", 1, "", "", false}, {"b", "x y", 3, "", "", false}}, upload_);
  // The length was passed as -1; parse() replaced it with the size of the query string.
  EXPECT_EQ(r.contentLength(), 11);
  EXPECT_EQ(body_.reads, 0);

  // Other methods and other content types parse nothing and read nothing.
  EXPECT_EQ(Parse(r, "PUT", "application/x-www-form-urlencoded", "a=1", {}, -2, "b=2"), FORM_PARSE_OK);
  // The query string "b=2" is ignored too, since only a GET parses it.
  EXPECT_TRUE(r.entries().empty());
  EXPECT_EQ(Parse(r, "POST", "text/plain", "a=1"), FORM_PARSE_OK);
  EXPECT_TRUE(r.entries().empty());
  EXPECT_EQ(body_.reads, 0);
  // Method and type compare without regard to case.
  EXPECT_EQ(Parse(r, "post", "Application/X-WWW-Form-Urlencoded", "a=1"), FORM_PARSE_OK);
  EXPECT_EQ(r.entries().size(), 1u);
}

// The firmware form as a browser sends it, with package bytes that repeat
// the start of the boundary line in several ways.
std::string PackageBytes() {
  std::string b;
  // Covers every byte value, among them zero, CR and LF, so a parser that treated the package as
  // text would fail.
  for (int i = 0; i < 256; ++i) {
    b += static_cast<char>(i);
  }
  const std::string w = std::string("\r\n--") + kBoundary;
  b += w.substr(0, 5) + "Q";              // CR LF, two hyphens and one character of the boundary
  b += w.substr(0, w.size() - 1) + "!";   // all but the last character
  b += "\r\r\n-\r\n--" + w.substr(4, 3);  // a false start inside a false start
  b += "--" + std::string(kBoundary);     // the boundary without its CR LF
  b += "\r\n--" + std::string(kBoundary).substr(0, 6) + "\r\n";
  return b;
}

// The file part stands between plain fields, so the parser has to switch from memory to the stored
// file and back again.
std::string FirmwareForm(const std::string& package) {
  return "preamble to ignore\r\n" + Field("DirectToSD", "1") +
         Part(
             "Content-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n"
             "Content-Type: application/zip\r\n",
             package) +
         Field("sha1", "0123456789abcdef0123456789abcdef01234567") + Field("update", "Submit") + Close();
}

TEST_F(FormTest, MultipartInEverySplit) {
  const std::string package = PackageBytes();
  const std::string body = FirmwareForm(package);
  const std::vector<Expected> expected = {
      {"DirectToSD", "1", 1, "", "", false},
      {"file", "", static_cast<int64_t>(package.size()), "fw.zip", "application/zip", true},
      {"sha1", "0123456789abcdef0123456789abcdef01234567", 40, "", "", false},
      {"update", "Submit", 6, "", "", false},
  };
  std::vector<std::vector<size_t>> splits;
  // Cuts the body in two at every position, which puts a cut inside each boundary line, header and
  // false start.
  for (size_t first = 1; first <= body.size(); ++first) {
    splits.push_back({first, body.size()});
  }
  // The small sizes spread one boundary over many reads, while 1000, 1024 and 1025 lie just below,
  // at and above a round block size.
  for (size_t size : {1, 2, 3, 7, 64, 1000, 1024, 1025, 4096}) {
    splits.push_back({size});
  }
  for (const auto& split : splits) {
    SCOPED_TRACE(std::to_string(split[0]) + (split.size() > 1 ? "+rest" : " each"));
    FormRequest r(upload_);
    ASSERT_EQ(ParseMultipart(r, body, split), FORM_PARSE_OK);
    ExpectEntries(r, expected, upload_);
    // Compares the content for every split, since a byte lost or doubled at a cut could leave the
    // entry list looking right.
    ASSERT_EQ(ReadFile(upload_), package);
  }
}

TEST_F(FormTest, MultipartUnknownLengthAndTrailingBytes) {
  const std::string package = PackageBytes();
  const std::string body = FirmwareForm(package);
  FormRequest r(upload_);
  // With length -1 only the closing boundary or the end of the reads can stop the parser.
  ASSERT_EQ(ParseMultipart(r, body, {100}, -1), FORM_PARSE_OK);
  EXPECT_EQ(r.entries().size(), 4u);
  // Bytes after the declared length belong to the next request: never read.
  ASSERT_EQ(ParseMultipart(r, body + "GET / HTTP/1.1\r\n", {4096}, static_cast<int64_t>(body.size())),
            FORM_PARSE_OK);
  // The position may not pass the declared length even though the chunk size of 4096 offers more.
  EXPECT_LE(body_.pos, body.size());
}

TEST_F(FormTest, LargePackageReachesTheFile) {
  // 600000 bytes are more than two file buffers of 262144, so two full buffers and a remainder of
  // 75712 bytes have to be written.
  std::string package(600000, '\0');
  // A fixed seed gives the same bytes in every run; the product wraps around, which is well
  // defined for unsigned numbers.
  unsigned int seed = 12345;
  for (char& c : package) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  const std::string body = FirmwareForm(package);
  // Small pieces, large pieces and, with the empty list, the whole body as one chunk.
  for (std::vector<size_t> split :
       {std::vector<size_t>{1460}, std::vector<size_t>{65536}, std::vector<size_t>{}}) {
    FormRequest r(upload_);
    ASSERT_EQ(ParseMultipart(r, body, split), FORM_PARSE_OK);
    const FormEntry* file = r.find("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->valueLength, 600000);
    EXPECT_EQ(file->value, "");
    EXPECT_EQ(ReadFile(upload_), package);
    // The stored package lasts as long as the entries do, so anything that needs it must read or
    // copy it before this call.
    r.release();
    EXPECT_FALSE(Exists(upload_));
  }
}

TEST_F(FormTest, MultipartHeaderRules) {
  const std::string body =
      Part("Content-Disposition: form-data; name=\"a:b\"\r\n", "v1") +
      // A header line with a name and a colon only ends the header block.
      Part("Content-Disposition: form-data; name=\"early\"\r\nX-Empty:\r\nContent-Type: text/plain\r\n",
           "v2") +
      // Parameters in any case, unquoted values, blanks around "=".
      Part(
          "content-disposition:   FORM-DATA; NAME = plain ; FileName=\"x.bin\" ; other=1\r\n"
          "CONTENT-TYPE: text/plain; charset=utf-8\r\n",
          "v3") +
      // A part that is not form-data is skipped.
      Part("Content-Disposition: attachment; name=\"skipped\"\r\n", "v4") +
      // Bare LF line ends.
      std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"lf\"\n\nv5\r\n" + Close();
  // Chunks of 1 and 5 bytes cut through header names, parameters and line ends, where the rules
  // above are decided.
  for (size_t chunk : {size_t{1}, size_t{5}, body.size()}) {
    SCOPED_TRACE(chunk);
    FormRequest r(upload_);
    ASSERT_EQ(ParseMultipart(r, body, {chunk}), FORM_PARSE_OK);
    // The colon drops out of "a:b", and the unquoted name keeps the blank before its semicolon.
    // The 30 bytes of "early" are the 24 of the header line, two line ends of 2 and the 2 of "v2".
    ExpectEntries(r,
                  {{"ab", "v1", 2, "", "", false},
                   {"early", "Content-Type: text/plain\r\n\r\nv2", 30, "", "", false},
                   {"plain ", "", 2, "x.bin", "text/plain", true},
                   {"lf", "v5", 2, "", "", false}},
                  upload_);
    // Only the third part carries a file name, so it alone reaches the stored file.
    EXPECT_EQ(ReadFile(upload_), "v3");
  }
}

TEST_F(FormTest, MultipartEmptyAndShortBodies) {
  FormRequest r(upload_);
  // A multipart POST without a body, or without any boundary: no fields.
  EXPECT_EQ(ParseMultipart(r, "", {}, 0), FORM_PARSE_OK);
  EXPECT_TRUE(r.entries().empty());
  // Here the body has bytes but no boundary line, so everything counts as preamble.
  EXPECT_EQ(ParseMultipart(r, "no boundary here\r\n"), FORM_PARSE_OK);
  EXPECT_TRUE(r.entries().empty());

  const std::string first = Field("DirectToSD", "1");
  // The body ends where a part would start: the fields so far. It ends
  // inside the boundary line: an input failure.
  EXPECT_EQ(ParseMultipart(r, first + "--" + kBoundary + "\r\n"), FORM_PARSE_OK);
  EXPECT_EQ(r.entries().size(), 1u);
  EXPECT_EQ(ParseMultipart(r, first + "--" + kBoundary), FORM_PARSE_INPUT);

  // The body ends inside a file part: an input failure, the stored file
  // removed, the earlier fields kept.
  const std::string cut =
      first +
      Part("Content-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n", std::string(5000, 'z'));
  // Cutting 100 bytes removes the line end and 98 of the 5000 bytes, so the part stops in
  // mid-data. Cutting 2 removes just the line end, so all the data is there but no boundary
  // follows.
  for (size_t end : {cut.size() - 100, cut.size() - 2}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(ParseMultipart(r, cut.substr(0, end), {333}), FORM_PARSE_INPUT);
    // The one entry left is DirectToSD; the unfinished file part adds none.
    EXPECT_EQ(r.entries().size(), 1u);
    EXPECT_FALSE(Exists(upload_));
  }
  // A declared length beyond the bytes that come: the same.
  EXPECT_EQ(ParseMultipart(r, cut, {333}, static_cast<int64_t>(cut.size()) + 50), FORM_PARSE_INPUT);
  EXPECT_FALSE(Exists(upload_));
  // A read error inside a part.
  FormInput in;
  in.method = "POST";
  in.contentType = std::string("multipart/form-data; boundary=") + kBoundary;
  // Far more than the reader will serve, so the parser is still asking for bytes when the error
  // comes.
  in.contentLength = 100000;
  size_t served = 0;
  // Serves the same unfinished body but then returns -1 where ChunkedBody returns 0, so the
  // failure comes from a read error and not from the end of the body.
  in.read = [&](char* buffer, size_t size) -> long {
    if (served >= cut.size()) {
      return -1;
    }
    size_t n = std::min(size, cut.size() - served);
    std::memcpy(buffer, cut.data() + served, n);
    served += n;
    return static_cast<long>(n);
  };
  r.begin(std::move(in));
  EXPECT_EQ(r.parse(), FORM_PARSE_INPUT);
  EXPECT_FALSE(Exists(upload_));
}

TEST_F(FormTest, MultipartMemoryLimits) {
  FormRequest r(upload_);
  // A plain field larger than memory allows.
  EXPECT_EQ(ParseMultipart(r, Field("big", std::string(FORM_MAX_MEMORY_BYTES + 1, 'b')) + Close(), {65536}),
            FORM_PARSE_NO_MEMORY);
  // Exactly the maximum is still accepted, and one byte more, as above, is not.
  EXPECT_EQ(ParseMultipart(r, Field("big", std::string(FORM_MAX_MEMORY_BYTES, 'b')) + Close(), {65536}),
            FORM_PARSE_OK);
  EXPECT_EQ(r.entries()[0].valueLength, static_cast<int64_t>(FORM_MAX_MEMORY_BYTES));

  // When the stored file cannot be created the part stays in memory; the
  // entry still names the path, which cannot be opened.
  FormRequest noDir(dir_ + "/missing/firmware.qvu");
  // This request is set up by hand and not through Parse(), so the counters of the earlier body
  // have to be cleared here.
  body_ = ChunkedBody{};
  const std::string body =
      Part("Content-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n", "package") + Close();
  FormInput in;
  in.method = "POST";
  in.contentType = std::string("multipart/form-data; boundary=") + kBoundary;
  in.contentLength = static_cast<int64_t>(body.size());
  body_.bytes = body;
  in.read = [this](char* buffer, size_t size) { return body_.Read(buffer, size); };
  noDir.begin(std::move(in));
  ASSERT_EQ(noDir.parse(), FORM_PARSE_OK);
  ASSERT_EQ(noDir.entries().size(), 1u);
  // The bytes stay in value, unlike those of a part that was stored, whose value is empty.
  EXPECT_EQ(noDir.entries()[0].value, "package");
  EXPECT_EQ(noDir.entries()[0].storedPath, dir_ + "/missing/firmware.qvu");
  FormFile* file = nullptr;
  EXPECT_EQ(noDir.openFile("file", &file), FORM_OPEN_FAILED);
  EXPECT_EQ(file, nullptr);
}

TEST_F(FormTest, StoredFileWriteFailure) {
  // A file size limit makes the second buffer write fail; the parse reports
  // it and leaves no partial package behind.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal ends the process when a write passes the limit; ignored, it lets the
  // write fail with an error that the parser can report.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The first buffer of 262144 bytes fits below 300000; the second would end at 524288 and does
  // not.
  small.rlim_cur = 300000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FormRequest r(upload_);
  int rc = ParseMultipart(r, FirmwareForm(std::string(600000, 'p')), {65536});
  // Limit and signal handler are put back before any expectation, so a failure below cannot leave
  // later tests with a small file limit.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(rc, FORM_PARSE_INPUT);
  // The field before the package was complete and stays in the list.
  EXPECT_EQ(r.entries().size(), 1u);
  EXPECT_FALSE(Exists(upload_));
}

TEST_F(FormTest, Accessors) {
  FormRequest r(upload_);
  // "num" and "neg" carry a leading blank, a sign and a trailing letter, and "huge" does not fit
  // an int; together they fix what getInteger() accepts.
  const std::string body =
      Field("crlf", "x\r\n\r\ny") + Field("crcr", "x\r\r\ny") + Field("empty", "") + Field("num", " +12") +
      Field("neg", "\t-7x") + Field("abc", "abc") + Field("huge", "99999999999") +
      Part("Content-Disposition: form-data; name=\"file\"; filename=\"fw.zip\"\r\n", "0123456789") + Close();
  ASSERT_EQ(ParseMultipart(r, body), FORM_PARSE_OK);

  char buffer[64];
  EXPECT_EQ(r.getString("crlf", buffer, sizeof buffer), FORM_OK);
  EXPECT_STREQ(buffer, "x\n\ny");
  EXPECT_EQ(r.getString("crcr", buffer, sizeof buffer), FORM_OK);
  EXPECT_STREQ(buffer, "x\n\ny");
  // Three bytes hold two characters and the terminator, so "x\n\ny" is cut to "x\n".
  EXPECT_EQ(r.getString("crlf", buffer, 3), FORM_TRUNCATED);
  EXPECT_STREQ(buffer, "x\n");
  EXPECT_EQ(r.getString("empty", buffer, sizeof buffer), FORM_EMPTY);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(r.getString("missing", buffer, sizeof buffer), FORM_NOT_FOUND);
  EXPECT_STREQ(buffer, "");

  struct IntCase {
    const char* name;
    FormResult rc;
    int value;
  };
  // The default of 42 differs from the starting 0 and from every parsed number, so it shows that
  // the failing cases really store it.
  for (IntCase c : {IntCase{"num", FORM_OK, 12}, IntCase{"neg", FORM_OK, -7},
                    IntCase{"abc", FORM_BAD_TYPE, 42}, IntCase{"empty", FORM_EMPTY, 42},
                    IntCase{"missing", FORM_NOT_FOUND, 42}, IntCase{"huge", FORM_OK, INT_MAX}}) {
    SCOPED_TRACE(c.name);
    int value = 0;
    EXPECT_EQ(r.getInteger(c.name, &value, 42), c.rc);
    EXPECT_EQ(value, c.value);
  }

  EXPECT_EQ(r.getFileName("file", buffer, sizeof buffer), FORM_OK);
  EXPECT_STREQ(buffer, "fw.zip");
  // "fw.zip" has six characters and needs seven bytes with its terminator; six bytes keep five of
  // them.
  EXPECT_EQ(r.getFileName("file", buffer, 6), FORM_TRUNCATED);
  EXPECT_STREQ(buffer, "fw.zi");
  EXPECT_EQ(r.getFileName("num", buffer, sizeof buffer), FORM_NO_FILE_NAME);
  EXPECT_EQ(r.getFileName("missing", buffer, sizeof buffer), FORM_NOT_FOUND);
  EXPECT_EQ(r.isPresent("empty"), FORM_OK);
  // Field names compare with regard to case, unlike the variable names of formQueryVariable().
  EXPECT_EQ(r.isPresent("Empty"), FORM_NOT_FOUND);

  FormFile* file = nullptr;
  // The field exists but has no stored path, which is a different answer from a name that is not
  // there at all.
  EXPECT_EQ(r.openFile("num", &file), FORM_NOT_A_FILE);
  EXPECT_EQ(r.openFile("missing", &file), FORM_NOT_FOUND);
  ASSERT_EQ(r.openFile("file", &file), FORM_OK);
  int got = 0;
  EXPECT_EQ(formFileRead(file, buffer, 4, &got), FORM_OK);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Four of the ten bytes are gone, so a larger buffer gets the remaining six and still FORM_OK;
  // the end shows only on the next read.
  EXPECT_EQ(formFileRead(file, buffer, sizeof buffer, &got), FORM_OK);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(formFileRead(file, buffer, sizeof buffer, &got), FORM_EOF);
  // Closing frees the handle, so the null checks below use a null pointer and not this one.
  EXPECT_EQ(formFileClose(file), FORM_OK);
  EXPECT_EQ(formFileRead(nullptr, buffer, 4, &got), FORM_NO_HANDLE);
  EXPECT_EQ(formFileClose(nullptr), FORM_NO_HANDLE);

  r.release();
  EXPECT_TRUE(r.entries().empty());
  EXPECT_FALSE(Exists(upload_));
}

TEST_F(FormTest, ValueEscape) {
  // Angle brackets and the ampersand pass through unchanged; only the quotes are replaced.
  EXPECT_EQ(formValueEscaped("a\"b\"<c>&"), "a&#34;b&#34;<c>&");
  EXPECT_EQ(formValueEscaped(""), "");
  EXPECT_EQ(formValueEscaped(nullptr), "");
}

TEST(MultipartStreamTest, PushBackRestoresOrder) {
  const std::string body = "abcdefghij";
  size_t pos = 0;
  FormInput in;
  in.contentLength = static_cast<int64_t>(body.size());
  in.read = [&](char* buffer, size_t size) -> long {
    // Hands out at most 3 bytes a call, so a request for more makes the stream read repeatedly.
    size_t n = std::min<size_t>({size, 3, body.size() - pos});
    std::memcpy(buffer, body.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  };
  form::MultipartStream s(in);
  unsigned char c[8];
  ASSERT_EQ(s.readBytes(c, 1), 1u);
  ASSERT_EQ(s.readBytes(c + 1, 1), 1u);
  // consumed() is a net count: two bytes read make 2, and putting both back returns it to 0.
  EXPECT_EQ(s.consumed(), 2);
  ASSERT_TRUE(s.putBack(c, 2));
  EXPECT_EQ(s.consumed(), 0);
  ASSERT_EQ(s.readBytes(c, 5), 5u);  // ring first, then the connection
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 5), "abcde");
  // The bytes put back need not be the ones that were read. The net count falls from 5 to 3, which
  // leaves 10 - 3 = 7 bytes, so the request for 8 below gets "xy" and then "fghij".
  ASSERT_TRUE(s.putBack(reinterpret_cast<const unsigned char*>("xy"), 2));
  ASSERT_EQ(s.readBytes(c, 8), 7u);  // cut to the body's length
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 7), "xyfghij");
  // The declared length is used up, so the stream reports its end.
  EXPECT_EQ(s.readBytes(c, 1), 0u);
}

}  // namespace

namespace {

TEST(FormQueryVariableTest, LegacyCommandVariables) {
  struct Case {
    const char* query;
    const char* name;
    size_t size;
    int rc;
    std::string value;
  };
  // In "%2501" the escape "%25" gives a percent sign and "01" follows as plain text, so the result
  // is "%01" with length 3. The expected code is the length before cutting, hence 10 for a value
  // of which 7 characters are kept.
  const Case cases[] = {
      {"cmd=SH&p=%2501&t=abc", "cmd", 8, 2, "SH"},
      {"cmd=SH&p=%2501&t=abc", "p", 32, 3, "%01"},  // decoded once; the handler decodes again
      {"cmd=SH&p=%2501&t=abc", "t", 32, 3, "abc"},
      {"CMD=ab", "cmd", 8, 2, "ab"},                // names without regard to case
      {"cmd=ABCDEFGHIJ", "cmd", 8, 10, "ABCDEFG"},  // cut to the buffer
      {"xcmd=1&cmd=2", "cmd", 8, 1, "2"},           // whole names only
      {"cmd=1&cmd=2", "cmd", 8, 1, "1"},            // the first one
      {"p=a+b%2", "p", 32, 5, "a b%2"},             // an incomplete escape stays
      {"p=%zz%41", "p", 32, 4, "%zzA"},
      {"p=", "p", 32, 0, ""},
      {"t=1", "p", 32, -1, ""},
      {"", "p", 32, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.name);
    char buffer[32];
    // Filling the buffer first shows that each call writes its own terminator, also when the
    // variable is absent. The sizes in the table never exceed these 32 bytes.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(formQueryVariable(c.query, c.name, buffer, c.size), c.rc);
    EXPECT_EQ(std::string(buffer), c.value);
  }
}

}  // namespace
