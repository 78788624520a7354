// multipart/form-data: the body stream with push-back, boundary matching,
// part headers, and the sinks that keep a part in memory or write a file
// part to the stored file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "formInternal.h"

namespace form {

namespace {

constexpr size_t kMaxToken = 1023;  // header names, values and parameters
constexpr size_t kFirstMemoryBytes = 256;

bool isBlank(unsigned char c) {
  return c == ' ' || c == '\t';
}

// Result of matching a working boundary: found, or the body ended (or a read
// failed) before it.
enum class Scan { kFound, kInputFailed };

// Reads up to the working boundary `w`. Bytes before it go to `emit` (or are
// dropped when it is null). A mismatch after a partial match of k bytes
// hands on the first byte of the failed match and pushes the rest back, so
// scanning resumes at its second byte and no body byte is lost.
template <typename Emit>
Scan scanToBoundary(MultipartStream& s, const std::string& w, Emit&& emit) {
  size_t k = 0;
  while (k < w.size()) {
    unsigned char c;
    if (!s.readByte(&c)) {
      return Scan::kInputFailed;
    }
    if (c == static_cast<unsigned char>(w[k])) {
      ++k;
      continue;
    }
    if (k == 0) {
      if (!emit(c)) {
        return Scan::kInputFailed;
      }
      continue;
    }
    if (!emit(static_cast<unsigned char>(w[0]))) {
      return Scan::kInputFailed;
    }
    unsigned char again[kMaxToken + 8];
    std::memcpy(again, w.data() + 1, k - 1);
    again[k - 1] = c;
    if (!s.putBack(again, k)) {
      return Scan::kInputFailed;
    }
    k = 0;
  }
  return Scan::kFound;
}

// After a boundary: the CR LF that ends its line, or the "--" of the final
// boundary, which is left for the part loop to see.
bool finishBoundaryLine(MultipartStream& s) {
  unsigned char two[2];
  if (s.readBytes(two, 2) < 2) {
    return false;
  }
  if (two[0] == '-') {
    return s.putBack(two, 2);
  }
  return true;
}

// 0, or FORM_PARSE_INPUT when the body ends before the boundary line does.
int skipToBoundary(MultipartStream& s, const std::string& w) {
  if (scanToBoundary(s, w, [](unsigned char) { return true; }) != Scan::kFound || !finishBoundaryLine(s)) {
    return FORM_PARSE_INPUT;
  }
  return FORM_PARSE_OK;
}

// A quoted string up to its closing quote, or text up to ";"; at most
// kMaxToken characters kept. Leaves `i` at the ";" or the end.
std::string readHeaderToken(const std::string& v, size_t& i) {
  std::string out;
  if (i < v.size() && v[i] == '"') {
    for (++i; i < v.size() && v[i] != '"'; ++i) {
      if (out.size() < kMaxToken) {
        out += v[i];
      }
    }
    while (i < v.size() && v[i] != ';') {
      ++i;
    }
    return out;
  }
  for (; i < v.size() && v[i] != ';'; ++i) {
    if (out.size() < kMaxToken) {
      out += v[i];
    }
  }
  return out;
}

void skipSpace(const std::string& v, size_t& i) {
  while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i]))) {
    ++i;
  }
}

// "first-token; name=value; ..." of Content-Disposition and Content-Type:
// the first token, and the "name" and "filename" parameters when asked for.
void splitHeaderValue(const std::string& v, std::string* first, std::string* name, std::string* fileName) {
  size_t i = 0;
  skipSpace(v, i);
  *first = readHeaderToken(v, i);
  while (i < v.size() && v[i] == ';') {
    ++i;
    skipSpace(v, i);
    std::string param;
    while (i < v.size() && std::isalnum(static_cast<unsigned char>(v[i]))) {
      param += v[i++];
    }
    skipSpace(v, i);
    if (i >= v.size() || v[i] != '=') {
      return;
    }
    ++i;
    skipSpace(v, i);
    std::string value = readHeaderToken(v, i);
    if (name != nullptr && equalsNoCase(param, "name")) {
      *name = value;
    } else if (fileName != nullptr && equalsNoCase(param, "filename")) {
      *fileName = value;
    }
  }
}

struct PartHeaders {
  std::string disposition;
  std::string name;
  std::string fileName;
  std::string contentType;
};

// The part's header lines, up to the first line without a name or a value
// (consumed) or the end of the body. A ':' after a name starts the value and
// is dropped with the blanks after it, later ones too.
void readPartHeaders(MultipartStream& s, PartHeaders* h) {
  for (;;) {
    std::string name;
    std::string value;
    bool inValue = false;
    for (;;) {
      unsigned char c;
      if (!s.readByte(&c)) {
        return;
      }
      if (c == '\r') {
        unsigned char next;
        if (s.readByte(&next) && next != '\n') {
          s.putBack(&next, 1);
        }
        break;
      }
      if (c == '\n') {
        break;
      }
      if (c == ':' && !name.empty()) {
        inValue = true;
        unsigned char b;
        while (s.readByte(&b)) {
          if (!isBlank(b)) {
            s.putBack(&b, 1);
            break;
          }
        }
        continue;
      }
      if (!inValue) {
        if (!std::isspace(c) && name.size() < kMaxToken) {
          name += static_cast<char>(c);
        }
      } else if (value.size() < kMaxToken) {
        value += static_cast<char>(c);
      }
    }
    if (name.empty() || value.empty()) {
      return;
    }
    if (equalsNoCase(name, "Content-Disposition")) {
      splitHeaderValue(value, &h->disposition, &h->name, &h->fileName);
    } else if (equalsNoCase(name, "Content-Type")) {
      splitHeaderValue(value, &h->contentType, nullptr, nullptr);
    }
  }
}

// Where a part's body goes: memory, or the stored file through a buffer of
// FORM_FILE_BUFFER_BYTES. A sink that is not finished removes its file.
class PartSink {
 public:
  ~PartSink() { abandon(); }

  // A file part: the stored file, or memory when it cannot be created.
  int openFile(const std::string& path) {
    path_ = path;
    buffer_.reset(new (std::nothrow) unsigned char[FORM_FILE_BUFFER_BYTES]);
    if (!buffer_) {
      FORM_LOG_ERR("%s: no memory for the file buffer\n", __func__);
      return FORM_PARSE_NO_MEMORY;
    }
    file_ = std::fopen(path.c_str(), "w+b");
    if (file_ == nullptr) {
      FORM_LOG_ERR("%s: cannot create %s: %s\n", __func__, path.c_str(), std::strerror(errno));
      buffer_.reset();
    }
    return FORM_PARSE_OK;
  }

  bool emit(unsigned char c) {
    ++length_;
    if (file_ != nullptr) {
      buffer_[fill_++] = c;
      return fill_ < FORM_FILE_BUFFER_BYTES || flush();
    }
    if (memory_.size() >= FORM_MAX_MEMORY_BYTES) {
      FORM_LOG_ERR("%s: field over %zu bytes\n", __func__, FORM_MAX_MEMORY_BYTES);
      error_ = FORM_PARSE_NO_MEMORY;
      return false;
    }
    if (memory_.capacity() == 0) {
      memory_.reserve(kFirstMemoryBytes);
    }
    memory_ += static_cast<char>(c);
    return true;
  }

  // The error that stopped emit(), FORM_PARSE_INPUT for a failed read.
  int error() const { return error_ != FORM_PARSE_OK ? error_ : FORM_PARSE_INPUT; }

  // Writes what is left and closes the file; the body length and the body
  // kept in memory go to the entry.
  bool finish(FormEntry* entry) {
    entry->valueLength = length_;
    entry->storedPath = path_;
    if (file_ == nullptr) {
      memory_.shrink_to_fit();
      entry->value = std::move(memory_);
      return true;
    }
    bool ok = flush();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    buffer_.reset();
    if (!ok) {
      FORM_LOG_ERR("%s: cannot write %s: %s\n", __func__, path_.c_str(), std::strerror(errno));
      std::remove(path_.c_str());
      return false;
    }
    path_.clear();  // finished: kept for the entry, no longer the sink's
    entry->value.clear();
    return true;
  }

 private:
  bool flush() {
    if (fill_ > 0 && std::fwrite(buffer_.get(), 1, fill_, file_) != fill_) {
      FORM_LOG_ERR("%s: cannot write %s: %s\n", __func__, path_.c_str(), std::strerror(errno));
      error_ = FORM_PARSE_INPUT;
      return false;
    }
    fill_ = 0;
    return true;
  }

  void abandon() {
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
      std::remove(path_.c_str());
    }
  }

  std::string path_;
  FILE* file_ = nullptr;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t fill_ = 0;
  std::string memory_;
  int64_t length_ = 0;
  int error_ = FORM_PARSE_OK;
};

}  // namespace

uint64_t MultipartStream::left() const {
  if (input_.contentLength < 0) {
    return UINT64_MAX;
  }
  int64_t n = input_.contentLength - consumed_;
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

size_t MultipartStream::pull(unsigned char* out, size_t n) {
  if (ended_ || n == 0 || !input_.read) {
    return 0;
  }
  long got = input_.read(reinterpret_cast<char*>(out), n);
  if (got <= 0 || static_cast<size_t>(got) > n) {
    if (got < 0) {
      FORM_LOG_ERR("%s: read failed after %lld bytes\n", "mpReadBytes", static_cast<long long>(consumed_));
    }
    ended_ = true;
    return 0;
  }
  return static_cast<size_t>(got);
}

bool MultipartStream::readByte(unsigned char* out) {
  return readBytes(out, 1) == 1;
}

size_t MultipartStream::readBytes(unsigned char* out, size_t n) {
  if (static_cast<uint64_t>(n) > left()) {
    n = static_cast<size_t>(left());
  }
  size_t got = 0;
  while (got < n && readPos_ != writePos_) {
    out[got++] = ring_[readPos_];
    readPos_ = (readPos_ + 1) % kRingSize;
    ++consumed_;
  }
  if (n - got == 1) {
    // Read ahead into the empty ring: what is there beyond the body's end
    // stays on the connection.
    size_t room = std::min(kRingSize - readPos_, kReadAhead);
    if (static_cast<uint64_t>(room) > left()) {
      room = static_cast<size_t>(left());
    }
    size_t filled = pull(ring_ + readPos_, room);
    if (filled > 0) {
      writePos_ = (readPos_ + filled) % kRingSize;
      out[got++] = ring_[readPos_];
      readPos_ = (readPos_ + 1) % kRingSize;
      ++consumed_;
    }
    return got;
  }
  while (got < n) {
    size_t k = pull(out + got, n - got);
    if (k == 0) {
      break;
    }
    got += k;
    consumed_ += static_cast<int64_t>(k);
  }
  return got;
}

bool MultipartStream::putBack(const unsigned char* bytes, size_t n) {
  for (size_t i = n; i > 0; --i) {
    size_t before = (readPos_ + kRingSize - 1) % kRingSize;
    if (before == writePos_) {
      FORM_LOG_ERR("%s: overflowed empty space of buffer - needing %d more bytes\n", "mpPutBack",
                   static_cast<int>(i));
      return false;
    }
    readPos_ = before;
    ring_[readPos_] = bytes[i - 1];
    --consumed_;
  }
  return true;
}

int parseMultipart(const FormInput& input, const std::string& boundary, const std::string& uploadPath,
                   std::vector<FormEntry>* entries) {
  if (input.contentLength == 0) {
    return FORM_PARSE_OK;
  }
  // A boundary comes from a content type of at most 1023 characters.
  if (boundary.size() > kMaxToken) {
    return FORM_PARSE_INPUT;
  }
  MultipartStream s(input);
  // The first boundary may open the body, so it goes without the CR LF.
  if (skipToBoundary(s, "--" + boundary) != FORM_PARSE_OK) {
    return FORM_PARSE_OK;
  }
  const std::string w = "\r\n--" + boundary;
  for (;;) {
    unsigned char two[2];
    if (s.readBytes(two, 2) < 2 || (two[0] == '-' && two[1] == '-')) {
      return FORM_PARSE_OK;
    }
    if (!s.putBack(two, 2)) {
      return FORM_PARSE_INPUT;
    }
    PartHeaders h;
    readPartHeaders(s, &h);
    if (!equalsNoCase(h.disposition, "form-data")) {
      int rc = skipToBoundary(s, w);
      if (rc != FORM_PARSE_OK) {
        return rc;
      }
      continue;
    }
    PartSink sink;
    if (!h.fileName.empty()) {
      int rc = sink.openFile(uploadPath);
      if (rc != FORM_PARSE_OK) {
        return rc;
      }
    }
    if (scanToBoundary(s, w, [&sink](unsigned char c) { return sink.emit(c); }) != Scan::kFound) {
      return sink.error();
    }
    if (!finishBoundaryLine(s)) {
      return FORM_PARSE_INPUT;
    }
    FormEntry entry;
    if (!sink.finish(&entry)) {
      return FORM_PARSE_INPUT;
    }
    entry.name = std::move(h.name);
    entry.fileName = std::move(h.fileName);
    entry.contentType = std::move(h.contentType);
    entries->push_back(std::move(entry));
  }
}

}  // namespace form
