/*
 * Gives the ZUMI tests the same file seen several ways: through the calculator's extractor,
 * through the Python reference script, and as a finished identifier. Extraction and identifier
 * calls each build a fresh calculator, so no state passes between them. Whole files are read into
 * memory and written back, which is how the MUID edit patches a movie in place.
 */
#include "zumi_support.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "CityHash.h"
#include "cloud/ZUMICalculator.h"
#include "qvtest/sandbox.h"

namespace zumitest {

namespace {

// Only ASCII letters change, so "clip.Mov" gives ".MOV". The path must contain a dot: without one,
// substr throws std::out_of_range.
std::string UpperExtension(const std::string& path) {
  std::string extension = path.substr(path.rfind('.'));
  for (char& c : extension) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return extension;
}

void PutBig32(Bytes* bytes, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes->push_back(static_cast<uint8_t>(v >> shift));
  }
}

}  // namespace

Bytes Extracted(const std::string& path, uint32_t* result) {
  ZUMICalculator calculator;
  MediaUniqueDataExtractor* extractor = calculator.findExtractor(UpperExtension(path));
  // Stays null when there is no extractor or it hands nothing back, which then yields empty bytes.
  // Otherwise the buffer belongs to this function and the unique_ptr frees it after the copy.
  ZumiBuffer* buffer = nullptr;
  const uint32_t rc = extractor != nullptr ? extractor->extract(path, &buffer) : kZumiNoExtractor;
  if (result != nullptr) {
    *result = rc;
  }
  std::unique_ptr<ZumiBuffer> owned(buffer);
  return owned ? Bytes(owned->data, owned->data + owned->size) : Bytes();
}

Bytes Reference(const std::string& path) {
  int status = 0;
  const std::string hex = qvtest::Run({ZUMI_PYTHON3, ZUMI_REFERENCE_SCRIPT, path}, &status);
  Bytes bytes;
  if (status != 0) {
    return bytes;
  }
  // Two hex digits make one byte up to the first newline, so "0bff\n" gives 0x0b, 0xff.
  for (size_t i = 0; i + 1 < hex.size() && hex[i] != '\n'; i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string Zumi(const std::string& path, uint32_t* result) {
  ZUMICalculator calculator;
  // A non-empty start value shows whether a failing calculate really clears its output.
  std::string zumi = "stale";
  const uint32_t rc = calculator.calculate(path, &zumi, false);
  if (result != nullptr) {
    *result = rc;
  }
  return zumi;
}

std::string HashText(const Bytes& bytes) {
  CityHash hasher;
  return hasher.hash(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool AppendMuid(const std::string& path, const Bytes& payload) {
  Bytes file = ReadAll(path);
  // The last top-level atom must be the moov.
  size_t at = 0, moov = 0;
  while (at + 8 <= file.size()) {
    const uint32_t size = Big32(file, at);
    // Sizes count the 8-byte header, so anything below 8 is refused; a zero would also keep the
    // loop from advancing.
    if (size < 8 || at + size > file.size()) {
      return false;
    }
    moov = at;
    at += size;
  }
  if (at != file.size() || std::string(file.begin() + moov + 4, file.begin() + moov + 8) != "moov") {
    return false;
  }
  // The MUID goes at the end of the moov's udta, or into a new udta at the
  // end of the moov.
  Bytes muid;
  PutBig32(&muid, static_cast<uint32_t>(8 + payload.size()));
  muid.insert(muid.end(), {'M', 'U', 'I', 'D'});
  muid.insert(muid.end(), payload.begin(), payload.end());
  // Offsets of the atoms whose size fields must grow. Their headers lie before the insertion
  // point, so the offsets still hold after the insert.
  std::vector<size_t> grown = {moov};
  size_t insertAt = file.size();
  for (size_t child = moov + 8; child + 8 <= file.size(); child += Big32(file, child)) {
    if (Big32(file, child) < 8) {
      return false;
    }
    if (std::string(file.begin() + child + 4, file.begin() + child + 8) == "udta") {
      grown.push_back(child);
      insertAt = child + Big32(file, child);
      break;
    }
  }
  // With no udta found, the MUID gets wrapped in one. A 7-byte payload makes a 15-byte MUID and a
  // 23-byte udta, so moov grows by 23; with an existing udta, both it and moov grow by 15.
  if (grown.size() == 1) {
    Bytes udta;
    PutBig32(&udta, static_cast<uint32_t>(8 + muid.size()));
    udta.insert(udta.end(), {'u', 'd', 't', 'a'});
    muid.insert(muid.begin(), udta.begin(), udta.end());
  }
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(insertAt), muid.begin(), muid.end());
  for (size_t atom : grown) {
    const uint32_t size = Big32(file, atom) + static_cast<uint32_t>(muid.size());
    for (int i = 0; i < 4; ++i) {
      file[atom + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }
  }
  WriteAll(path, file);
  return true;
}

// The caller must ensure that four bytes exist at `at`. Widening before the shift keeps a high
// first byte out of the sign bit of an int.
uint32_t Big32(const Bytes& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

}  // namespace zumitest
