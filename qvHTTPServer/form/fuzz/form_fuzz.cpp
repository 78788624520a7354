// The form parser on arbitrary requests, each parsed twice: once with the
// body in a single read and once in pieces whose sizes come from the input.
// Both must give the same fields and the same stored file.
//
// Input: byte 0 seeds the piece sizes, byte 1 picks the declared length
// (0 exact, 1 unknown, 2 longer than the body, 3 shorter), then the
// Content-Type up to the first line feed, then the body.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qvForm.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

struct Body {
  const std::string& bytes;
  uint32_t seed;  // 0: everything in one read
  size_t pos = 0;

  long Read(char* buffer, size_t size) {
    if (pos >= bytes.size()) {
      return 0;
    }
    size_t n = std::min(size, bytes.size() - pos);
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min(n, static_cast<size_t>(1 + (seed >> 16) % ((seed >> 8 & 1) ? 7 : 1500)));
    }
    std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  }
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Outcome {
  int rc;
  std::string fields;  // every field, flattened
  std::string file;
};

Outcome Run(const std::string& type, const std::string& body, int64_t length, uint32_t seed,
            const std::string& upload) {
  Body source{body, seed};
  FormInput in;
  in.method = "POST";
  in.contentType = type;
  in.contentLength = length;
  in.read = [&source](char* buffer, size_t size) { return source.Read(buffer, size); };
  FormRequest request(upload);
  request.begin(std::move(in));
  Outcome out;
  out.rc = request.parse();
  for (const FormEntry& e : request.entries()) {
    if (static_cast<int64_t>(e.value.size()) != e.valueLength && e.storedPath.empty()) {
      std::abort();  // a field kept in memory is as long as it says
    }
    out.fields += e.name + '\0' + e.value + '\0' + std::to_string(e.valueLength) + '\0' + e.fileName + '\0' +
                  e.contentType + '\0' + e.storedPath + '\n';
  }
  out.file = Slurp(upload);
  request.release();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) {
    return 0;
  }
  static const std::string dir = [] {
    static char path[] = "/tmp/qvform_fuzz_XXXXXX";
    if (mkdtemp(path) == nullptr) {
      std::abort();
    }
    std::atexit([] { rmdir(path); });
    return std::string(path);
  }();
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t eol = input.find('\n');
  const std::string type = input.substr(0, std::min(eol, input.size()));
  const std::string body = eol == std::string::npos ? "" : input.substr(eol + 1);
  int64_t length = static_cast<int64_t>(body.size());
  switch (data[1] & 3) {
    case 1:
      length = -1;
      break;
    case 2:
      length += 17;
      break;
    case 3:
      length = length / 2;
      break;
    default:
      break;
  }
  uint32_t seed = data[0] | 0x100u;
  Outcome whole = Run(type, body, length, 0, dir + "/whole.qvu");
  Outcome pieces = Run(type, body, length, seed, dir + "/pieces.qvu");
  // The stored path differs by design; compare the rest.
  auto strip = [](std::string s) {
    for (const char* name : {"/whole.qvu", "/pieces.qvu"}) {
      for (size_t at; (at = s.find(dir + name)) != std::string::npos;) {
        s.replace(at, dir.size() + std::strlen(name), "<stored>");
      }
    }
    return s;
  };
  if (whole.rc != pieces.rc || strip(whole.fields) != strip(pieces.fields) || whole.file != pieces.file) {
    std::abort();
  }
  return 0;
}
