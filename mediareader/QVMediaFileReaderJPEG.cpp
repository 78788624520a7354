/*
 * Walks the segments of a JPEG file to collect its dimensions, EXIF fields, GPS position and
 * camera identity, and to note where the scan data and the first APP2 segment lie. parse() drives
 * this: walk() hands EXIF segments to exifStep(), which ends in cameraIdentity(), and
 * decodeMakerNote() then turns maker note bits into settings using that identity. The embedded
 * screennail is loaded on first request, from the noted APP2 offset and in a layout chosen by
 * firmware version. The reader owns its buffers, but the FileIO only when open() created it.
 */
#include "mediareader/QVMediaFileReaderJPEG.h"

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "quicktime64/FileIO.h"
#include "qvByteOrder.h"

namespace {

// Two marker bytes plus the largest 16-bit segment length, 65535. A read of length + 2 bytes
// therefore fits the buffer whatever length the file claims.
constexpr uint32_t kSegmentBufferSize = 65537;
// Marker (2), length (2) and the six-byte Exif identifier come before the TIFF header. Offsets
// inside EXIF count from that header, so this is added to each one to get a buffer position.
constexpr uint32_t kTiffStart = 10;
constexpr uint32_t kMaxApp2Screennail = 1048576;

// These markers are stepped over as two bare bytes with no length field: restart markers, SOI and
// EOI, and also the padding values 0x0000 and 0xFFFF.
bool IsStandalone(uint16_t marker) {
  return (marker >= 0xFFD0 && marker <= 0xFFD9) || marker == 0x0000 || marker == 0xFFFF;
}

bool IsValidMarker(uint16_t marker) {
  // Besides the standalone values, the high byte must be 0xFF; 0xFF00 is refused because it is a
  // stuffed data byte inside a scan.
  return IsStandalone(marker) || ((marker >> 8) == 0xFF && marker != 0xFF00);
}

// The file size found by seeking to the end and back; -1 when that fails.
int64_t FileSizeBySeek(FileIO* file) {
  const int64_t here = file->getFilePointerOffset();
  if (here < 0 || file->setFilePointerOffset(0, 2) != 0) {
    return -1;
  }
  const int64_t size = file->getFilePointerOffset();
  // The file position is put back, so measuring the size does not disturb the FileIO's owner.
  if (file->setFilePointerOffset(here, 0) != 0) {
    return -1;
  }
  return size;
}

// One positioned read; the count is 0 when the read reports none.
uint32_t ReadAt(FileIO* file, uint8_t* buffer, uint64_t length, uint64_t position, uint64_t* got) {
  uint64_t count = 0;
  // A count larger than the request cannot be a real one and is reported as 0, so callers may rely
  // on the count never exceeding length.
  const uint32_t rc = file->read(buffer, length, &count, position);
  *got = count > length ? 0 : count;
  return rc;
}

// The TIFF structure of an EXIF segment held in memory; every access is
// bounded by the bytes held.
struct Tiff {
  const uint8_t* bytes;
  uint32_t size;
  bool little;

  // Subtracting instead of adding keeps the test free of overflow: with size 100, position 96 and
  // length 4 pass, length 5 fails, and a position past size is refused before size - at could
  // wrap.
  bool Has(uint64_t at, uint64_t length) const { return at <= size && length <= size - at; }
  // U16 and U32 do no bounds check of their own; the caller must have covered the range with Has()
  // or an equivalent size test.
  uint16_t U16(uint32_t at) const {
    return little ? static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8) : qv_load_be16(bytes + at);
  }
  uint32_t U32(uint32_t at) const { return little ? qv_load_le32(bytes + at) : qv_load_be32(bytes + at); }
};

struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
  uint32_t valueAt;  // where the value field lies in the buffer
};

// Calls visit for each entry of the IFD at buffer position `at` that lies
// wholly inside the held bytes.
template <typename Visit>
void ForEachEntry(const Tiff& tiff, uint64_t at, Visit visit) {
  if (!tiff.Has(at, 2)) {
    return;
  }
  const uint16_t count = tiff.U16(static_cast<uint32_t>(at));
  for (uint32_t i = 0; i < count; ++i) {
    // An IFD is a two-byte count followed by 12-byte entries. The sum is kept in 64 bits because
    // an offset from the file can be close to 2^32. The first entry that overruns the held bytes
    // ends the loop, and the entries before it have already been visited.
    const uint64_t entry = at + 2 + 12ull * i;
    if (!tiff.Has(entry, 12)) {
      return;
    }
    const uint32_t e = static_cast<uint32_t>(entry);
    visit(IfdEntry{tiff.U16(e), tiff.U16(e + 2), tiff.U32(e + 4), tiff.U32(e + 8), e + 8});
  }
}

// A SHORT (type 3) value sits in the first two bytes of the value field.
int32_t DimensionValue(const Tiff& tiff, const IfdEntry& entry) {
  // Reading all four bytes would be wrong for big-endian files: the bytes 0F A0 00 00 mean 4000 as
  // a SHORT but 0x0FA00000 as a 32-bit number.
  if (entry.type == 3) {
    return tiff.U16(entry.valueAt);
  }
  return static_cast<int32_t>(entry.value);
}

// Turns a focal length into a field of view in degrees and sorts it into three classes. Lengths of
// 1 to 18 give class 1 (18 is about 100.5 degrees), 19 to 30 give class 2, and 31 or more give
// class 3. A length of 0 divides to infinity, which makes 180 degrees and so class 1.
int32_t FovClass(const Tiff& tiff, const IfdEntry& entry, int32_t current) {
  const uint16_t f = tiff.U16(entry.valueAt);
  const float fov = 2.0f * std::atan(21.635f / static_cast<float>(f)) * 180.0f / 3.14159f;
  if (fov > 100.0f)
    return 1;
  if (fov > 70.0f)
    return 2;
  if (fov > 0.0f)
    return 3;
  return current;
}

// Parses the TIFF header at kTiffStart: 0 and the IFD0 position, or 15/16.
uint32_t TiffHeader(const uint8_t* buffer, uint32_t size, Tiff* tiff, uint64_t* ifd0) {
  // The eight-byte TIFF header must be complete, which also covers the U16 and U32 reads below.
  if (size < kTiffStart + 8) {
    return 16;
  }
  const uint8_t* h = buffer + kTiffStart;
  if (h[0] == 'I' && h[1] == 'I') {
    tiff->little = true;
  } else if (h[0] == 'M' && h[1] == 'M') {
    tiff->little = false;
  } else {
    return 16;
  }
  // bytes points at the start of the segment, not at the TIFF header, so positions given to Tiff
  // already include kTiffStart.
  tiff->bytes = buffer;
  tiff->size = size;
  if (tiff->U16(kTiffStart + 2) != 42) {
    return 15;
  }
  *ifd0 = kTiffStart + static_cast<uint64_t>(tiff->U32(kTiffStart + 4));
  return 0;
}

double Rational(const Tiff& tiff, uint32_t at) {
  const int32_t numerator = static_cast<int32_t>(tiff.U32(at));
  const int32_t denominator = static_cast<int32_t>(tiff.U32(at + 4));
  // A zero denominator counts as 0.0, so an unset rational adds nothing to the sum it belongs to.
  return denominator == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(denominator);
}

// The maker's cameras, for deployments to fill: EXIF model text to display
// and short names; firmware fields to model numbers; firmware prefixes to
// names. Empty rows are skipped.
struct ModelName {
  const char* exifModel;
  const char* displayName;
  const char* shortName;
};
const ModelName kModelNames[] = {{"", "", ""}};

struct ModelNumber {
  int32_t productLine;
  int32_t generation;
  int32_t subModel;
  int32_t number;
};
// Rows of this table are skipped when number is 0; the two name tables go by an empty first string
// instead.
const ModelNumber kModelNumbers[] = {{0, 0, 0, 0}};

struct FirmwareName {
  const char* prefix;  // first three characters
  const char* digits;  // characters 4 and 5
  const char* displayName;
  const char* shortName;
};
const FirmwareName kFirmwareNames[] = {{"", "", "", ""}};

// Only b has to be null-terminated. a may be a slice of the segment buffer, of which exactly
// aLength bytes are read.
bool EqualNoCase(const char* a, size_t aLength, const char* b) {
  if (std::strlen(b) != aLength) {
    return false;
  }
  for (size_t i = 0; i < aLength; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// These three tables are indexed by the low four bits of the second setting word, hence 16
// entries. decodeMakerNote() picks one by settingI: kT1 for 2, kT2 for 3 and kT3 for 6.
const uint32_t kT1[16] = {26, 26, 26, 26, 26, 26, 26, 26, 0, 0, 0, 0, 0, 0, 0, 0};
const uint32_t kT2[16] = {4, 5, 6, 7, 8, 9, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const uint32_t kT3[16] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0, 0, 0, 0, 0, 0};

// Both ends are inclusive: Bits(0x1234, 4, 7) is 3. The span must stay below 32 bits, as a shift
// by 32 is undefined.
uint32_t Bits(uint32_t word, unsigned from, unsigned to) {
  return (word >> from) & ((1u << (to - from + 1)) - 1u);
}

}  // namespace

// A FileIO passed straight to parse() with ownsFile unset belongs to the caller, so it is left
// open and only the buffers go.
QVMediaFileReaderJPEG::~QVMediaFileReaderJPEG() {
  if (ownsFile) {
    close();
  } else {
    releaseBuffers();
  }
}

// Clearing each pointer lets this run twice, as happens when close() is followed by the
// destructor.
void QVMediaFileReaderJPEG::releaseBuffers() {
  delete[] imageDescription;
  imageDescription = nullptr;
  delete[] makerNote;
  makerNote = nullptr;
  delete[] settingWords;
  settingWords = nullptr;
  delete[] screennail.data;
  screennail.data = nullptr;
  screennail.size = 0;
}

// One reader holds one file at a time. The FileIO stays in place even when parsing fails, so
// close() must come before another open(), which otherwise answers 10.
uint32_t QVMediaFileReaderJPEG::open(const std::string& path) {
  if (isOpen || file != nullptr) {
    return 10;
  }
  ownsFile = 1;
  file = new FileIO();
  file->openRead(path.c_str());
  return parse(file);
}

uint32_t QVMediaFileReaderJPEG::close() {
  if (ownsFile && file != nullptr) {
    file->close();
    delete file;
    file = nullptr;
  }
  releaseBuffers();
  isOpen = 0;
  return 0;
}

uint32_t QVMediaFileReaderJPEG::getDimensions(int32_t* w, int32_t* h) {
  if (!isOpen) {
    return 2;
  }
  if (w != nullptr)
    *w = width;
  if (h != nullptr)
    *h = height;
  return 0;
}

// The first call adopts io; a later call must pass the same object or gets 7, as does a null one.
uint32_t QVMediaFileReaderJPEG::parse(FileIO* io) {
  if (file == nullptr) {
    file = io;
  } else if (file != io) {
    return 7;
  }
  if (file == nullptr) {
    return 7;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSegmentBufferSize]);
  const uint32_t rc = walk(buffer.get());
  // This has to follow walk(): which maker note bytes count depends on generation, productLine and
  // fromMakerCamera, all set during the EXIF step.
  decodeMakerNote();
  // The reader counts as open whatever walk() returned, so the getters can still report what was
  // gathered before an error; the result code goes to the caller.
  isOpen = 1;
  return rc;
}

// Reads eight bytes at each segment start, enough for marker, length and a four-byte identifier,
// and moves on by the length. Segment bodies are read only for EXIF and the frame header. Reaching
// an EOI marker is the one way to succeed.
uint32_t QVMediaFileReaderJPEG::walk(uint8_t* buffer) {
  uint64_t position = 0;
  bool first = true;
  for (;;) {
    const int64_t fileSize = FileSizeBySeek(file);
    uint8_t head[8] = {0};
    uint64_t got = 0;
    const uint32_t rc = ReadAt(file, head, 8, position, &got);
    // A short read is an error only when the file has more to give. At the tail it is normal: the
    // closing EOI leaves just two bytes to read.
    if ((got == 8 && rc != 0) || (got < 8 && fileSize > static_cast<int64_t>(position + 8))) {
      std::fprintf(stderr, "File Read error @ line:%d\n", 558);
      return 7;
    }
    if (got < 2) {
      std::fprintf(stderr, "File Read EOF error @ line:%d\n", 551);
      return 7;
    }
    const uint16_t marker = qv_load_be16(head);
    uint32_t length = 0;
    if (!IsStandalone(marker)) {
      if (!IsValidMarker(marker)) {
        std::fprintf(stderr, "Invlaid Marker: 0x%04x at file offset:%lld!\n", marker,
                     static_cast<long long>(position));
        return 7;
      }
      length = qv_load_be16(head + 2);
    }
    // The length field counts itself but not the marker. SOI at 0 leads to 2; a segment at 2 with
    // length 4096 leads to 2 + 2 + 4096 = 4100. Standalone markers keep length 0 and advance by 2.
    uint64_t next = position + 2 + length;
    switch (marker) {
      case 0xFFD8:
        if (!first) {
          std::fprintf(stderr, "SOI not the first marker Found!\n");
          return 14;
        }
        break;
      case 0xFFD9:
        return 0;
      case 0xFFE1:
        // APP1 is shared with other data such as XMP, so the identifier decides; other APP1
        // segments are skipped.
        if (got >= 8 && std::memcmp(head + 4, "Exif", 4) == 0) {
          const uint32_t exif = exifStep(buffer, position, length + 2);
          if (exif != 0) {
            return exif;
          }
        }
        break;
      case 0xFFE2:
        // 0 means none seen yet, so only the first APP2 segment is kept. The screennail loaders
        // start there.
        if (firstApp2Offset == 0) {
          firstApp2Offset = static_cast<uint32_t>(position);
        }
        break;
      case 0xFFDA: {
        const uint64_t scan = position + 2 + length;
        scanDataOffset = static_cast<int32_t>(scan);
        // The last two bytes are set aside for the EOI. In a 5000-byte file with SOS at 600 and
        // length 12, the scan starts at 614 and holds 5000 - 614 - 2 = 4384 bytes.
        const int64_t remaining = fileSize - static_cast<int64_t>(scan) - 2;
        scanDataLength = remaining > 0 ? static_cast<uint32_t>(remaining) : 0;
        // The EOI is expected in the last two bytes; from an SOS at or past
        // them the jump would lead back to the same segment or before it,
        // and the walk would never end.
        if (fileSize < 2 || static_cast<uint64_t>(fileSize - 2) <= position) {
          std::fprintf(stderr, "File Read EOF error @ line:%d\n", 551);
          return 7;
        }
        // Jumps over the compressed data instead of searching it; the next pass expects the EOI
        // there.
        next = static_cast<uint64_t>(fileSize - 2);
        break;
      }
      case 0xFFC0: {
        uint64_t n = 0;
        if (ReadAt(file, buffer, length + 2, position, &n) != 0 || n != length + 2) {
          std::fprintf(stderr, "File Read error @ line:%d\n", 920);
          return 7;
        }
        // Height lies at bytes 5 and 6 and width at 7 and 8, after marker, length and precision. A
        // shorter segment would leave bytes of an earlier read in those places. Values already
        // taken from EXIF are kept.
        if (n >= 9) {
          if (height < 0)
            height = qv_load_be16(buffer + 5);
          if (width < 0)
            width = qv_load_be16(buffer + 7);
        }
        break;
      }
      default:
        break;
    }
    first = false;
    position = next;
  }
}

// Reads the whole segment, then scans IFD0 and notes where the GPS and EXIF directories lie. These
// are visited only after IFD0 is finished, so the result does not depend on where the pointers
// stand among its entries. Returns 7 for a failed read, or TiffHeader()'s 15 or 16, which ends the
// walk.
uint32_t QVMediaFileReaderJPEG::exifStep(uint8_t* buffer, uint64_t position, uint32_t size) {
  uint64_t n = 0;
  if (ReadAt(file, buffer, size, position, &n) != 0 || n != size) {
    std::fprintf(stderr, "File Read error @ line:%d\n", 598);
    return 7;
  }
  Tiff tiff{};
  uint64_t ifd0 = 0;
  const uint32_t header = TiffHeader(buffer, size, &tiff, &ifd0);
  if (header != 0) {
    return header;
  }
  // Only positions are kept here; -1 stands for an absent tag. The text is examined by
  // cameraIdentity(), which needs all three together.
  int64_t make = -1, model = -1, software = -1;
  // 0 can stand for absent because a real position is at least kTiffStart.
  uint64_t exifIfd = 0, gpsIfd = 0;
  ForEachEntry(tiff, ifd0, [&](const IfdEntry& e) {
    // Values longer than four bytes are stored elsewhere and the field holds their offset. For
    // short values this position is meaningless, and the cases that read inline data do not use
    // it.
    const uint64_t at = kTiffStart + static_cast<uint64_t>(e.value);
    switch (e.tag) {
      case 0x0100:
        width = DimensionValue(tiff, e);
        break;
      case 0x0101:
        height = DimensionValue(tiff, e);
        break;
      case 0x010E:
        // A repeated tag or a second EXIF segment replaces the earlier copy, so that one is freed
        // first.
        delete[] imageDescription;
        imageDescription = nullptr;
        imageDescriptionLength = e.count;
        if (tiff.Has(at, e.count)) {
          imageDescription = new uint8_t[e.count ? e.count : 1];
          std::memcpy(imageDescription, buffer + at, e.count);
        } else {
          imageDescriptionLength = 0;
        }
        break;
      case 0x010F:
        if (at < size)
          make = static_cast<int64_t>(at);
        break;
      case 0x0110:
        if (at < size)
          model = static_cast<int64_t>(at);
        break;
      case 0x0131:
        if (at < size)
          software = static_cast<int64_t>(at);
        break;
      case 0x0132:
        dateTime.clear();
        if (e.count > 0 && tiff.Has(at, e.count) && buffer[at] != 0) {
          const char* text = reinterpret_cast<const char*>(buffer + at);
          // The text need not be null-terminated in the file, so strnlen limits it to the declared
          // count.
          dateTime.assign(text, strnlen(text, e.count));
        }
        break;
      case 0x8769:
        exifIfd = at;
        break;
      case 0x8825:
        gpsIfd = at;
        break;
      default:
        break;
    }
  });
  if (gpsIfd != 0) {
    // Signs are held apart from the degrees because they come from separate entries, and are
    // applied once the directory has been read.
    double latSign = 1, lonSign = 1;
    int seen = 0;
    ForEachEntry(tiff, gpsIfd, [&](const IfdEntry& e) {
      const uint64_t at = kTiffStart + static_cast<uint64_t>(e.value);
      switch (e.tag) {
        case 1:
          // The direction letter is short enough to sit in the value field itself, so it is read
          // at valueAt and not through an offset.
          if (buffer[e.valueAt] == 'S')
            latSign = -1;
          else if (buffer[e.valueAt] == 'N')
            latSign = 1;
          else
            std::printf("Error, only North/South compass directions allowed.\n");
          ++seen;
          break;
        case 3:
          if (buffer[e.valueAt] == 'W')
            lonSign = -1;
          else if (buffer[e.valueAt] == 'E')
            lonSign = 1;
          else
            std::printf("Error, only East/West compass directions allowed.\n");
          ++seen;
          break;
        case 2:
        case 4: {
          double degrees = 0;
          if (tiff.Has(at, 24)) {
            const uint32_t a = static_cast<uint32_t>(at);
            // Three eight-byte rationals hold degrees, minutes and seconds: 48/1, 30/1 and 36/1
            // give 48 + 0.5 + 0.01 = 48.51, which becomes -48.51 for S.
            degrees = Rational(tiff, a) + Rational(tiff, a + 8) / 60.0 + Rational(tiff, a + 16) / 3600.0;
          }
          // The unsigned degrees stay in the field even when the IFD turns
          // out incomplete; hasGps tells whether they are a position.
          (e.tag == 2 ? latitude : longitude) = degrees;
          ++seen;
          break;
        }
        default:
          break;
      }
    });
    // Two directions and two coordinates make a position; with fewer entries hasGps is not set.
    if (seen == 4) {
      hasGps = 1;
      latitude *= latSign;
      longitude *= lonSign;
    }
  }
  if (exifIfd != 0) {
    ForEachEntry(tiff, exifIfd, [&](const IfdEntry& e) {
      const uint64_t at = kTiffStart + static_cast<uint64_t>(e.value);
      switch (e.tag) {
        case 0xA405:
          fovClass = FovClass(tiff, e, fovClass);
          break;
        case 0xA002:
          // The EXIF directory only fills in a width IFD0 did not supply; the same goes for
          // height.
          if (width < 1)
            width = DimensionValue(tiff, e);
          break;
        case 0xA003:
          if (height < 1)
            height = DimensionValue(tiff, e);
          break;
        case 0x927C:
          delete[] makerNote;
          makerNote = nullptr;
          makerNoteLength = e.count;
          if (tiff.Has(at, e.count)) {
            // The note is copied because the segment buffer is reused by later segments and freed
            // when parse() ends.
            makerNote = new uint8_t[e.count ? e.count : 1]();
            std::memcpy(makerNote, buffer + at, e.count);
          } else {
            makerNoteLength = 0;
          }
          break;
        default:
          break;
      }
    });
  }
  cameraIdentity(buffer, size, make, model, software);
  return 0;
}

// Fills in firmware, model number and names, but only for photos whose make text matches. Names
// come from the model table first, then the raw model text, then the firmware table.
void QVMediaFileReaderJPEG::cameraIdentity(const uint8_t* buffer, uint32_t size, int64_t make, int64_t model,
                                           int64_t software) {
  settingA = 0;
  // Covers the absent tag (-1) and makes sure the five characters compared below lie inside the
  // segment. Longer make texts pass too, since only the first five count.
  if (make <= 0 || static_cast<uint64_t>(make) + 5 > size) {
    return;
  }
  const char* makeText = reinterpret_cast<const char*>(buffer + make);
  if (!EqualNoCase(makeText, 5, "Zelko")) {
    return;
  }
  fromMakerCamera = 1;
  if (software > 0) {
    const char* text = reinterpret_cast<const char*>(buffer + software);
    // strnlen stops at the segment's end, so a text without a terminator cannot run past the
    // buffer.
    std::string firmware(text, strnlen(text, size - static_cast<uint32_t>(software)));
    while (!firmware.empty() && std::strchr(" \r\n\t", firmware.back()) != nullptr) {
      firmware.pop_back();
    }
    firmwareVersion = firmware;
    if (firmware.compare(0, 2, "TN") == 0)
      productLine = 1;
    else if (firmware.compare(0, 2, "TP") == 0)
      productLine = 2;
    auto digit = [&](size_t i) {
      return i < firmware.size() && std::isdigit(static_cast<unsigned char>(firmware[i]));
    };
    // Positions are fixed: "TN3.11" would give generation 3 and subModel 11. digit() also checks
    // the length, so shorter texts simply leave the remaining fields as they were.
    if (digit(2)) {
      generation = firmware[2] - '0';
      if (digit(4) && digit(5)) {
        subModel = (firmware[4] - '0') * 10 + (firmware[5] - '0');
      }
    }
    for (const ModelNumber& row : kModelNumbers) {
      if (row.number != 0 && row.productLine == productLine && row.generation == generation &&
          row.subModel == subModel) {
        // There is no break, so the last matching row decides.
        modelNumber = row.number;
      }
    }
  }
  if (model > 0) {
    const char* text = reinterpret_cast<const char*>(buffer + model);
    const uint32_t room = size - static_cast<uint32_t>(model);
    size_t length = 0;
    bool ended = false;
    // Finds the end of the model text at a tab, line break or null. The search starts at 1, so the
    // first character is part of the name whatever it is. Without an end inside the segment the
    // table is not consulted.
    for (size_t i = 1; i < room; ++i) {
      if (std::strchr("\t\n\r", text[i]) != nullptr || text[i] == '\0') {
        length = i;
        ended = true;
        break;
      }
    }
    if (ended) {
      for (const ModelName& row : kModelNames) {
        if (row.exifModel[0] != '\0' && EqualNoCase(text, length, row.exifModel)) {
          displayName = row.displayName;
          shortName = row.shortName;
          break;
        }
      }
    }
    // The assignment below reads up to a null byte, so one must exist within the segment first.
    if (displayName.empty() && std::memchr(text, '\0', room) != nullptr) {
      shortName = text;
      displayName = shortName;
    }
  }
  // Six characters are needed for the comparison of characters 4 and 5, counted from zero.
  if (displayName.empty() && firmwareVersion.size() >= 6) {
    for (const FirmwareName& row : kFirmwareNames) {
      if (row.prefix[0] != '\0' && firmwareVersion.compare(0, 3, row.prefix) == 0 &&
          firmwareVersion.compare(4, 2, row.digits) == 0) {
        displayName = row.displayName;
        shortName = row.shortName;
        break;
      }
    }
  }
}

// Works in two stages. For newer models the first note byte chooses settingI directly; then two
// 32-bit words supply the remaining settings, and settingI too if it is still 0. Codes without a
// case mostly leave the field untouched.
void QVMediaFileReaderJPEG::decodeMakerNote() {
  if (makerNote != nullptr && makerNoteLength > 0) {
    if (generation > 3 || productLine == 2 ||
        (generation == 3 && subModel != 1 && subModel != 2 && subModel != 3 && subModel != 9)) {
      switch (makerNote[0]) {
        case 8:
          settingI = 6;
          break;
        case 9:
          settingI = 2;
          break;
        case 10:
          settingI = 3;
          break;
        case 11:
          settingI = 4;
          break;
        case 12:
          settingI = 5;
          break;
        case 13:
          settingI = 1;
          break;
        default:
          break;
      }
    }
    // The words occupy bytes 2 to 5 and 6 to 9, so ten bytes are required. They are little-endian
    // whatever byte order the TIFF header declares.
    if (fromMakerCamera && makerNoteLength > 9) {
      delete[] settingWords;
      settingWords = new uint32_t[2];
      settingWords[0] = qv_load_le32(makerNote + 2);
      settingWords[1] = qv_load_le32(makerNote + 6);
      settingWordCount = 2;
    }
  }
  // productLine 2 takes only settingI from the first byte; its words are stored but not
  // interpreted here.
  if (settingWords == nullptr || productLine == 2) {
    return;
  }
  const uint32_t w0 = settingWords[0];
  const uint32_t w1 = settingWords[1];
  // Bits 1 and 2 of the second word select 1, 2 or 3; the value 3 leaves settingK alone.
  auto kRule = [&]() {
    switch (Bits(w1, 1, 2)) {
      case 0:
        settingK = 1;
        break;
      case 1:
        settingK = 2;
        break;
      case 2:
        settingK = 3;
        break;
      default:
        break;
    }
  };
  // These four bits overlap the two that kRule reads. The low four bits of the first word decide
  // which reading applies: 1 for kRule, 2 for the tables.
  const uint32_t index = Bits(w1, 0, 3);
  if (Bits(w0, 0, 3) == 1) {
    if (settingI == 0) {
      switch (Bits(w0, 4, 7)) {
        case 1:
          settingI = 4;
          break;
        case 0:
          settingI = 1;
          kRule();
          break;
        case 2:
          settingI = 5;
          break;
        default:
          break;
      }
    } else if (settingI == 1) {
      kRule();
    }
  } else if (Bits(w0, 0, 3) == 2) {
    // A settingI already chosen by the first byte is kept and only selects the table. Otherwise
    // the first word decides: with low byte 0x12 the mode is 2 and the next four bits are 1, so
    // settingI becomes 3, and an index of 3 gives settingK = kT2[3] = 7.
    if (settingI == 0) {
      switch (Bits(w0, 4, 7)) {
        case 1:
          settingI = 3;
          settingK = kT2[index];
          break;
        case 0:
          settingI = 2;
          settingK = kT1[index];
          break;
        case 2:
          settingI = 6;
          settingK = kT3[index];
          break;
        default:
          break;
      }
    } else if (settingI == 3) {
      settingK = kT2[index];
    } else if (settingI == 2) {
      settingK = kT1[index];
    } else if (settingI == 6) {
      settingK = kT3[index];
    }
  }
  switch (Bits(w0, 8, 11)) {
    case 0:
      settingJ = 1;
      break;
    case 1:
      settingJ = 3;
      break;
    case 2:
      settingJ = 4;
      break;
    case 3:
      settingJ = 5;
      break;
    default:
      break;
  }
  const uint32_t h = Bits(w0, 12, 15);
  // Codes 4 and 14 are replaced by 20 and 30; other codes pass through unchanged. The same two
  // codes keep settingB from being written at the end.
  settingH = h == 4 ? 20 : h == 14 ? 30 : h;
  // The second word has priority; only when its two bits are 0 does bit 31 of the first word
  // choose between 1 and 2.
  switch (Bits(w1, 16, 17)) {
    case 1:
      settingD = 3;
      break;
    case 2:
      settingD = 4;
      break;
    case 3:
      settingD = 5;
      break;
    default:
      settingD = Bits(w0, 31, 31) ? 2 : 1;
      break;
  }
  switch (Bits(w1, 9, 11)) {
    case 3:
      settingF = 800;
      break;
    case 4:
      settingF = 400;
      break;
    case 6:
      settingF = 200;
      break;
    case 7:
      settingF = 100;
      break;
    default:
      settingF = 0;
      break;
  }
  const uint32_t k = Bits(w1, 12, 15);
  if (k != 0) {
    // Half steps around code 10: 1 gives -4.5, 10 gives 0.0 and 15 gives 2.5. Code 0 means no
    // value and keeps the old one.
    settingG = (static_cast<double>(k) - 10.0) * 0.5;
  }
  switch (Bits(w1, 6, 7)) {
    case 0:
      settingE = 1;
      break;
    case 1:
      settingE = 2;
      break;
    case 2:
      settingE = 3;
      break;
    default:
      break;
  }
  // The bit is inverted, so a clear bit yields 1. Photos without setting words keep the 0 from
  // cameraIdentity().
  settingA = Bits(w1, 8, 8) == 0 ? 1 : 0;
  settingC = Bits(w0, 17, 17) ? 2 : 1;
  if (h != 4 && h != 14) {
    settingB = static_cast<uint8_t>(Bits(w0, 16, 16));
  }
}

// Copies compressed scan bytes, starting at the beginning of the scan on every call. The result is
// all or nothing: a short read returns 7 and leaves the count at 0.
uint32_t QVMediaFileReaderJPEG::readImageData(void* buffer, uint32_t size, uint32_t* bytesRead) {
  if (bytesRead != nullptr) {
    *bytesRead = 0;
  }
  if (!isOpen || scanDataOffset <= 0) {
    return 2;
  }
  if (file == nullptr) {
    return 7;
  }
  // A larger request is cut to the scan length, so the caller must use bytesRead to learn how much
  // of the buffer is filled.
  const uint32_t want = size < scanDataLength ? size : scanDataLength;
  if (buffer == nullptr && want != 0) {
    return 7;
  }
  uint64_t got = 0;
  const uint32_t rc =
      ReadAt(file, static_cast<uint8_t*>(buffer), want, static_cast<uint64_t>(scanDataOffset), &got);
  if (rc != 0 || got != want) {
    return 7;
  }
  if (bytesRead != nullptr) {
    *bytesRead = want;
  }
  return 0;
}

uint32_t QVMediaFileReaderJPEG::getKeymark(uint8_t* flag) {
  if (flag != nullptr) {
    *flag = 0;
  }
  if (!isOpen) {
    return 12;
  }
  // The flag is bit 0 of the second note byte. For other makers' photos it stays 0 and the call
  // still succeeds.
  if (flag != nullptr && makerNoteLength >= 2 && fromMakerCamera && makerNote != nullptr) {
    *flag = makerNote[1] & 1u;
  }
  return 0;
}

uint32_t QVMediaFileReaderJPEG::loadScreennail() {
  if (!isOpen) {
    return 12;
  }
  if (file == nullptr) {
    return 7;
  }
  if (firstApp2Offset == 0) {
    return 18;
  }
  if (firmwareVersion.empty()) {
    return 13;
  }
  // The versions are compared as text: "TN3.99" sorts before "TN4" and uses the APP2 layout, while
  // "TN4.02" and anything starting with "TP" use the MPF layout.
  return firmwareVersion.compare(0, std::string::npos, "TN4", 3) < 0 ? loadApp2Layout() : loadMpfLayout();
}

// Joins a screennail that is spread over APP2 segments. Segments are skipped until one has a
// payload beginning with FF D8; from there APP2 payloads are appended until the data ends in FF D9
// or the main image's SOS is reached.
uint32_t QVMediaFileReaderJPEG::loadApp2Layout() {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSegmentBufferSize]);
  std::vector<uint8_t> collected;
  uint64_t position = firstApp2Offset;
  bool collecting = false;
  for (;;) {
    uint64_t got = 0;
    // A full window is demanded at each step, so the largest payload, 65533 bytes after the four
    // header bytes, lies wholly inside it. Closer to the end of the file the load fails with 18.
    if (ReadAt(file, buffer.get(), kSegmentBufferSize, position, &got) != 0 || got != kSegmentBufferSize) {
      return 18;
    }
    const uint16_t marker = qv_load_be16(buffer.get());
    if (IsStandalone(marker)) {
      position += 2;
      continue;
    }
    if (!IsValidMarker(marker)) {
      // On bytes that form no marker the search slides forward one byte at a time until it finds
      // one.
      position += 1;
      continue;
    }
    const uint32_t length = qv_load_be16(buffer.get() + 2);
    if (length == 0) {
      position += 2;
      continue;
    }
    // The payload length wraps for a segment length of 1, which the cap below
    // then refuses; bytes 4 and 5 lie inside the read window whatever the
    // length.
    const uint32_t payload = length - 2;
    const bool startsImage = buffer[4] == 0xFF && buffer[5] == 0xD8;
    if (!collecting && !startsImage) {
      if (marker == 0xFFDA) {
        return 18;
      }
      position += length + 2;
      continue;
    }
    if (marker == 0xFFE2) {
      if (static_cast<uint64_t>(collected.size()) + payload > kMaxApp2Screennail) {
        std::fprintf(stderr, "Screennail size larger than max Screennail size of %u\n", kMaxApp2Screennail);
        return 18;
      }
      collected.insert(collected.end(), buffer.get() + 4, buffer.get() + 4 + payload);
      const size_t n = collected.size();
      // The end is tested on the joined data, so an image of 100000 bytes is complete after
      // payloads of 65533 and 34467 bytes, even if FF and D9 fall into different segments.
      if (n >= 2 && collected[n - 2] == 0xFF && collected[n - 1] == 0xD9) {
        break;
      }
      collecting = true;
      position += length + 2;
      continue;
    }
    collecting = true;
    if (marker == 0xFFDA) {
      break;
    }
    position += length + 2;
  }
  // The old screennail is released only now, so the failures above leave it as it was.
  delete[] screennail.data;
  screennail.data = new uint8_t[collected.empty() ? 1 : collected.size()];
  std::memcpy(screennail.data, collected.data(), collected.size());
  screennail.size = static_cast<uint32_t>(collected.size());
  screennailLoaded = 1;
  return 0;
}

// Takes the screennail's file position from the MPF segment and loads everything from there to the
// end of the file.
uint32_t QVMediaFileReaderJPEG::loadMpfLayout() {
  uint8_t head[128] = {0};
  uint64_t got = 0;
  if (ReadAt(file, head, sizeof head, firstApp2Offset, &got) != 0 || got != sizeof head) {
    return 18;
  }
  const uint16_t marker = qv_load_be16(head);
  if (!IsValidMarker(marker) || marker != 0xFFE2 || qv_load_be16(head + 2) <= 85 ||
      std::memcmp(head + 4, "MPF\0", 4) != 0) {
    return 18;
  }
  const int32_t offset = static_cast<int32_t>(qv_load_be32(head + 86));
  const int64_t fileSize = FileSizeBySeek(file);
  // Also catches a failed size measurement: -1 is below any valid offset.
  if (offset >= fileSize) {
    return 18;
  }
  const uint64_t size = static_cast<uint64_t>(fileSize - offset);
  if (offset >= 0 && size > 0xFFFFFFFFu) {
    return 18;
  }
  delete[] screennail.data;
  screennail.data = nullptr;
  screennail.size = 0;
  // A negative offset names no place in the file: it fails as its read would
  // (7), before the allocation, which for an offset near -2^31 would ask for
  // 2 GiB more than the file holds.
  if (offset < 0) {
    return 7;
  }
  screennail.data = new uint8_t[size];
  screennail.size = static_cast<uint32_t>(size);
  if (ReadAt(file, screennail.data, size, static_cast<uint64_t>(offset), &got) != 0 || got != size) {
    delete[] screennail.data;
    screennail.data = nullptr;
    screennail.size = 0;
    return 7;
  }
  screennailLoaded = 1;
  // Data that does not start with SOI is kept in the buffer but not marked as loaded, although the
  // result is 0. Callers that need an image must check the flag as well.
  if (size < 2 || screennail.data[0] != 0xFF || screennail.data[1] != 0xD8) {
    screennailLoaded = 0;
  }
  return 0;
}

// Does for the screennail in memory what walk() does for the file, with EXIF dimensions again
// taking priority over the frame header. Damage just ends the walk; what was found before it
// stays.
void QVMediaFileReaderJPEG::walkScreennail() {
  const uint8_t* bytes = screennail.data;
  const uint64_t size = screennail.size;
  uint64_t position = 0;
  bool first = true;
  while (position < size && size - position >= 2) {
    const uint16_t marker = qv_load_be16(bytes + position);
    if (IsStandalone(marker)) {
      if (marker == 0xFFD9)
        break;
      if (marker == 0xFFD8 && !first) {
        std::fprintf(stderr, "SOI not the first marker Found!\n");
        break;
      }
      first = false;
      position += 2;
      continue;
    }
    if (!IsValidMarker(marker)) {
      std::fprintf(stderr, "Invlaid Marker: 0x%04x at file offset:%lld!\n", marker,
                   static_cast<long long>(position));
      break;
    }
    first = false;
    if (size - position < 4)
      break;
    const uint32_t length = qv_load_be16(bytes + position + 2);
    // Tested before any read of the segment body. An unread segment that overruns needs no special
    // care, because its length moves position past size and ends the loop.
    const bool fits = position + length + 2 <= size;
    const bool exif =
        marker == 0xFFE1 && size - position >= 8 && std::memcmp(bytes + position + 4, "Exif", 4) == 0;
    if (exif && !fits) {
      std::fprintf(stderr, "File Read error @ line:%d\n", 1713);
      break;
    }
    if (exif) {
      Tiff tiff{};
      uint64_t ifd0 = 0;
      if (TiffHeader(bytes + position, length + 2, &tiff, &ifd0) != 0)
        break;
      uint64_t exifIfd = 0;
      ForEachEntry(tiff, ifd0, [&](const IfdEntry& e) {
        if (e.tag == 0x0100)
          screennailWidth = DimensionValue(tiff, e);
        if (e.tag == 0x0101)
          screennailHeight = DimensionValue(tiff, e);
        if (e.tag == 0x8769)
          exifIfd = kTiffStart + static_cast<uint64_t>(e.value);
      });
      if (exifIfd != 0) {
        ForEachEntry(tiff, exifIfd, [&](const IfdEntry& e) {
          // This replaces the class found in the main image's EXIF data.
          if (e.tag == 0xA405)
            fovClass = FovClass(tiff, e, fovClass);
          if (e.tag == 0xA002 && screennailWidth < 1)
            screennailWidth = DimensionValue(tiff, e);
          if (e.tag == 0xA003 && screennailHeight < 1)
            screennailHeight = DimensionValue(tiff, e);
        });
      }
    } else if (marker == 0xFFC0) {
      if (!fits) {
        std::fprintf(stderr, "File Read error @ line:%d\n", 1853);
        break;
      }
      if (length + 2 >= 9) {
        if (screennailHeight < 0)
          screennailHeight = qv_load_be16(bytes + position + 5);
        if (screennailWidth < 0)
          screennailWidth = qv_load_be16(bytes + position + 7);
      }
    } else if (marker == 0xFFDA) {
      break;
    }
    position += length + 2;
  }
  // Set even after an early stop, so the same bytes are not walked again on the next request.
  screennailParsed = 1;
}

uint32_t QVMediaFileReaderJPEG::getScreennailDimensions(int32_t* w, int32_t* h) {
  if (w == nullptr || h == nullptr) {
    return 3;
  }
  // Loading can return 0 and still leave the flag clear, when the MPF data does not begin with
  // SOI, so both are tested.
  if (!screennailLoaded && (loadScreennail() != 0 || !screennailLoaded)) {
    return 18;
  }
  if (!screennailParsed) {
    if (screennail.size == 0 || screennail.data == nullptr) {
      return 12;
    }
    walkScreennail();
  }
  if (screennail.size == 0 || screennail.data == nullptr) {
    return 18;
  }
  *w = screennailWidth;
  *h = screennailHeight;
  return 0;
}

// Returns the reader's own record, never null but empty if nothing could be loaded. It must not go
// to freeBuffer(), which would delete a member of the reader; copyScreennail() makes a copy meant
// for that.
ScreennailBuffer* QVMediaFileReaderJPEG::getScreennail() {
  if (!screennailLoaded) {
    loadScreennail();
  }
  return &screennail;
}

uint32_t QVMediaFileReaderJPEG::copyScreennail(ScreennailBuffer** copy) {
  if (copy == nullptr) {
    return 3;
  }
  if (!screennailLoaded && loadScreennail() != 0) {
    return 18;
  }
  if (screennail.data == nullptr || screennail.size == 0) {
    return 18;
  }
  // The smart pointer frees the record if allocating its data throws; release() then passes
  // ownership to the caller, who ends it with freeBuffer().
  std::unique_ptr<ScreennailBuffer> record(new ScreennailBuffer());
  record->data = new uint8_t[screennail.size];
  std::memcpy(record->data, screennail.data, screennail.size);
  record->size = screennail.size;
  *copy = record.release();
  return 0;
}

uint32_t QVMediaFileReaderJPEG::freeBuffer(ScreennailBuffer* buffer) {
  if (buffer == nullptr) {
    return 0;
  }
  delete[] buffer->data;
  buffer->data = nullptr;
  buffer->size = 0;
  delete buffer;
  return 0;
}
