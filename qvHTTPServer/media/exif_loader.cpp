/*
 * Walks the segments of a JPEG with a state machine that takes its input in pieces, and collects
 * either the Exif block of an APP1 segment or the payload of APP2 segments. All progress lives in
 * QvExifLoader, so a segment may be split between calls at any byte. The file functions feed a
 * loader until it wants no more; the block then goes to libexif, or becomes a screennail held in
 * memory or read from the still open file. A loader that has finished takes no more data until it
 * is reset.
 */
#include "exif_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "qvByteOrder.h"
#include "qvLog.h"

namespace {

constexpr size_t kReadPiece = 8192;
constexpr size_t kStreamPiece = 4096;
constexpr size_t kFullApp2 = 65533;  // largest APP2 payload: a longer screennail goes on in the next
// The big-endian word at kMpfOffsetAt occupies bytes 82 to 85, so 86 bytes must be there before it
// is read.
constexpr size_t kMpfMinimum = 86;
constexpr size_t kMpfOffsetAt = 82;
// A raw file that begins with "FUJIFILM" embeds a JPEG; the
// big-endian word at byte 84 says where it begins.
constexpr size_t kRawJpegOffsetAt = 84;
// 88: the bytes of a raw file already consumed once the offset word has been read.
constexpr size_t kRawLengthEnd = kRawJpegOffsetAt + 4;

// The Marker, Length and RawLength states take one byte per step with pending at 0; App1Peek, Skip
// and the Copy states count pending down. Continuation follows a full APP2 payload and accepts
// just another APP2.
enum class State {
  Marker,
  RawLength,
  Length1,
  Length2,
  App1Peek,
  Skip,
  CopyExif,
  CopyApp2,
  Continuation,
  Done
};
// What the block holds. Raw is temporary: it makes the end of a Skip lead to RawLength instead of
// Marker.
enum class Format { None, Exif, App2, Raw };

}  // namespace

struct QvExifLoader {
  int refs = 1;
  State state = State::Marker;
  Format format = Format::None;
  bool started = false;
  uint8_t marker = 0;
  uint32_t length = 0;  // segment length field
  size_t pending = 0;   // bytes still to skip or copy
  uint8_t peek[4] = {};
  size_t peekFill = 0;
  size_t collectedBefore = 0;  // APP2 payload collected before the current segment
  std::vector<uint8_t> block;
};

namespace {

// Refuses sizes above the limit before allocating. On failure the block keeps its earlier
// contents, so APP2 payloads already collected survive.
bool growBlock(QvExifLoader* l, size_t size) {
  if (size > QVEXIF_MAX_SCREENNAIL) {
    QV_KLOG(2, "Could not allocate %lu byte(s).", static_cast<unsigned long>(size));
    return false;
  }
  try {
    l->block.resize(size);
  } catch (const std::bad_alloc&) {
    QV_KLOG(2, "Could not allocate %lu byte(s).", static_cast<unsigned long>(size));
    return false;
  }
  return true;
}

// Drops what was collected and ends the scan. Returns 0 so that callers can pass it on as their
// own result.
int fail(QvExifLoader* l) {
  l->block.clear();
  l->format = Format::None;
  l->state = State::Done;
  return 0;
}

// A segment's length field is complete: decide what its payload is.
int segmentStart(QvExifLoader* l) {
  // The length field counts its own two bytes, so a smaller value is invalid and would wrap in the
  // subtraction below.
  if (l->length < 2) {
    return fail(l);
  }
  const size_t payload = l->length - 2;
  if (l->marker == 0xE1) {
    l->pending = payload;
    l->peekFill = 0;
    l->state = payload >= 4 ? State::App1Peek : State::Skip;
  } else if (l->marker == 0xE2) {
    // The block grows to its final size before the bytes arrive; CopyApp2 then fills the new part.
    // After one full segment of 65533 bytes, a payload of 1000 makes it 66533.
    if (!growBlock(l, l->collectedBefore + payload)) {
      l->state = State::Done;
      return 0;
    }
    l->format = Format::App2;
    l->pending = payload;
    l->state = State::CopyApp2;
  } else {
    l->pending = payload;
    l->state = State::Skip;
  }
  return 1;
}

// Segments that may precede the wanted one: Huffman and quantization tables, APP0, APP13 and
// comments. In the Marker state, a marker outside these, APP1 and APP2 ends the scan.
bool skippedMarker(uint8_t b) {
  return b == 0xC4 || b == 0xDB || b == 0xE0 || b == 0xED || b == 0xFE;
}

}  // namespace

QvExifLoader* qvexif_loader_new() {
  return new (std::nothrow) QvExifLoader();
}

void qvexif_loader_ref(QvExifLoader* loader) {
  if (loader != nullptr) {
    ++loader->refs;
  }
}

void qvexif_loader_unref(QvExifLoader* loader) {
  if (loader != nullptr && --loader->refs == 0) {
    delete loader;
  }
}

void qvexif_loader_reset(QvExifLoader* loader) {
  if (loader != nullptr) {
    // Other holders still count on their references, so the count outlives the reset.
    const int refs = loader->refs;
    *loader = QvExifLoader();
    loader->refs = refs;
  }
}

// Returns 1 while more data is wanted and 0 once the scan is over, whether it succeeded or failed.
// With `streaming` set, Exif segments are skipped so that the scan reaches the APP2 payload.
int qvexif_loader_write(QvExifLoader* l, const uint8_t* data, size_t n, bool streaming) {
  if (l == nullptr || data == nullptr || l->state == State::Done) {
    return 0;
  }
  size_t i = 0;
  if (!l->started) {
    l->started = true;
    // The two special beginnings are looked for in the first call alone, and need its first 8
    // bytes in one piece.
    if (n >= 8 && memcmp(data, "FUJIFILM", 8) == 0) {
      // Skipped to byte 84, where the embedded JPEG's offset is read.
      l->format = Format::Raw;
      l->pending = kRawJpegOffsetAt;
      l->state = State::Skip;
    } else if (n >= 8 && memcmp(data + 2, "Exif\0\0", 6) == 0) {
      // A bare EXIF block: its length, then "Exif" and two zero bytes.
      l->marker = 0xE1;
      l->length = (static_cast<uint32_t>(data[0]) << 8) | data[1];
      i = 2;
      if (segmentStart(l) == 0) {
        return 0;
      }
    }
  }
  while (i < n) {
    const uint8_t b = data[i];
    switch (l->state) {
      case State::Marker:
        ++i;
        // 0xFF introduces or pads a marker and 0xD8 starts the image; neither has a length field.
        if (b == 0xFF || b == 0xD8) {
          break;
        }
        if (b == 0xE1 || b == 0xE2 || skippedMarker(b)) {
          l->marker = b;
          l->state = State::Length1;
          break;
        }
        QV_KLOG(3, "The data supplied does not seem to contain EXIF data.");
        return fail(l);
      case State::Continuation:
        ++i;
        if (b == 0xFF || b == 0xD8) {
          break;
        }
        if (b == 0xE2) {
          l->marker = b;
          l->state = State::Length1;
          break;
        }
        // The next segment is something else: the screennail is complete, so the block is kept,
        // where the Marker state would discard it.
        l->state = State::Done;
        return 0;
      case State::RawLength:
        l->length = (l->length << 8) | b;
        ++i;
        if (++l->peekFill == 4) {
          // The scan goes on at the embedded JPEG (just here when the offset
          // points back into the header).
          l->format = Format::None;
          // Four header bytes past byte 84 are consumed by now, so an offset of 148 leaves 148 -
          // 88 = 60 bytes to skip.
          l->pending = l->length > kRawLengthEnd ? l->length - kRawLengthEnd : 0;
          l->state = State::Skip;
        }
        break;
      case State::Length1:
        l->length = static_cast<uint32_t>(b) << 8;
        l->state = State::Length2;
        ++i;
        break;
      case State::Length2:
        l->length |= b;
        ++i;
        if (segmentStart(l) == 0) {
          return 0;
        }
        break;
      case State::App1Peek:
        l->peek[l->peekFill++] = b;
        --l->pending;
        ++i;
        if (l->peekFill == 4) {
          if (memcmp(l->peek, "Exif", 4) != 0 || streaming) {
            l->state = State::Skip;
          } else {
            l->format = Format::Exif;
            // The four peeked bytes belong to the block, since libexif expects the data to begin
            // with the "Exif" header.
            l->block.assign(l->peek, l->peek + 4);
            l->block.reserve(4 + l->pending);
            l->state = State::CopyExif;
          }
        }
        break;
      case State::Skip: {
        const size_t k = std::min(l->pending, n - i);
        i += k;
        l->pending -= k;
        break;
      }
      case State::CopyExif: {
        const size_t k = std::min(l->pending, n - i);
        l->block.insert(l->block.end(), data + i, data + i + k);
        i += k;
        l->pending -= k;
        break;
      }
      case State::CopyApp2: {
        const size_t k = std::min(l->pending, n - i);
        // pending counts the unfilled tail of the block: with size 1000 and 400 pending, the next
        // bytes go to index 600.
        const size_t at = l->block.size() - l->pending;
        memcpy(l->block.data() + at, data + i, k);
        i += k;
        l->pending -= k;
        break;
      }
      case State::Done:
        return 0;
    }
    // A finished payload decides what comes next.
    if (l->pending == 0) {
      if (l->state == State::Skip && l->format == Format::Raw) {
        l->length = 0;
        l->peekFill = 0;
        l->state = State::RawLength;
      } else if (l->state == State::Skip) {
        l->state = State::Marker;
      } else if (l->state == State::CopyExif) {
        l->state = State::Done;
        return 0;
      } else if (l->state == State::CopyApp2) {
        l->collectedBefore = l->block.size();
        // A payload shorter than the maximum is the last. A total of 65533 or 131066 bytes means
        // that the screennail may go on in another APP2.
        if (l->collectedBefore % kFullApp2 != 0) {
          l->state = State::Done;
          return 0;
        }
        l->state = State::Continuation;
      }
    }
  }
  return 1;
}

// The result is a new libexif object that the caller must release. A block cut short by the end of
// the input is handed over as far as it came.
ExifData* qvexif_loader_get_data(QvExifLoader* loader) {
  if (loader == nullptr || loader->format != Format::Exif || loader->block.empty()) {
    return nullptr;
  }
  return exif_data_new_from_data(loader->block.data(), static_cast<unsigned int>(loader->block.size()));
}

// The pointer leads into the loader's own block: it holds until the loader is written to, reset or
// freed.
void qvexif_loader_get_buf(QvExifLoader* loader, const uint8_t** data, size_t* size) {
  const bool any = loader != nullptr && !loader->block.empty();
  if (data != nullptr) {
    *data = any ? loader->block.data() : nullptr;
  }
  if (size != nullptr) {
    *size = any ? loader->block.size() : 0;
  }
}

namespace {

// Feeds the file; null when it does not open.
FILE* feedFile(QvExifLoader* loader, const char* path, bool streaming) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) {
    QV_KLOG(3, "  The file '%s' could not be opened.", qvLogEscape(path).c_str());
    return nullptr;
  }
  uint8_t piece[kReadPiece];
  size_t got;
  while ((got = fread(piece, 1, sizeof piece, file)) > 0) {
    if (qvexif_loader_write(loader, piece, got, streaming) == 0) {
      break;
    }
  }
  // Left open for the caller to close, because an MPF screennail is read from this same file.
  return file;
}

// The empty line ends the header block, so every other header must be sent before this one.
bool sendHeader(const QvExifSink& sink, size_t length) {
  char line[64];
  const int n = snprintf(line, sizeof line, "Content-Length: %d\r\n\r\n", static_cast<int>(length));
  return sink(line, static_cast<size_t>(n));
}

}  // namespace

void qvexif_load_file(QvExifLoader* loader, const char* path) {
  if (loader == nullptr) {
    return;
  }
  FILE* file = feedFile(loader, path, false);
  if (file != nullptr) {
    fclose(file);
  }
}

// On true, `out` owns the image or the open file and must be sent or released; on false the file
// is closed already.
bool qvexif_find_screennail(QvExifLoader* loader, const char* path, QvScreennail* out) {
  *out = QvScreennail();
  if (loader == nullptr) {
    return false;
  }
  FILE* file = feedFile(loader, path, true);
  if (file == nullptr) {
    return false;
  }
  // The block has the announced size, so the part that did not arrive is cut off: 5000 announced
  // with 2000 pending leaves 3000.
  if (loader->state == State::CopyApp2) {
    loader->block.resize(loader->block.size() - loader->pending);  // the file ended inside the payload
  }
  std::vector<uint8_t>& block = loader->block;
  if (loader->format == Format::App2 && !block.empty()) {
    if (block.size() >= 4 && memcmp(block.data(), "MPF\0", 4) == 0) {
      // The second image runs from the index's offset to the end of the file.
      struct stat st {};
      if (block.size() >= kMpfMinimum && fstat(fileno(file), &st) == 0) {
        const uint64_t offset = qv_load_be32(block.data() + kMpfOffsetAt);
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // The first test keeps the subtraction from wrapping and the length above zero; the second
        // keeps it within the int that sendHeader prints. A size of 5000000 and an offset of
        // 4000000 give 1000000 bytes.
        if (offset < size && size - offset <= INT_MAX &&
            fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
          out->file = file;
          out->length = static_cast<size_t>(size - offset);
          return true;
        }
      }
    } else {
      // The swap hands the bytes over without copying and leaves the loader's block empty.
      out->image.swap(block);
      out->length = out->image.size();
      fclose(file);
      return true;
    }
  }
  fclose(file);
  return false;
}

// A sink that returns false stops the sending, but the screennail is released in either case.
void qvexif_send_screennail(QvScreennail* found, const QvExifSink& sink) {
  if (sendHeader(sink, found->length)) {
    if (found->file != nullptr) {
      uint8_t piece[kStreamPiece];
      size_t got;
      while ((got = fread(piece, 1, sizeof piece, found->file)) > 0 && sink(piece, got)) {
      }
    } else {
      sink(found->image.data(), found->image.size());
    }
  }
  qvexif_release_screennail(found);
}

void qvexif_release_screennail(QvScreennail* found) {
  if (found->file != nullptr) {
    fclose(found->file);
  }
  *found = QvScreennail();
}

// `begin` runs only once a screennail is found, so after false nothing has been sent and the
// caller can still answer differently. True does not say that the sink took everything.
bool qvexif_stream_screennail(QvExifLoader* loader, const char* path, const std::function<void()>& begin,
                              const QvExifSink& sink) {
  QvScreennail found;
  if (!qvexif_find_screennail(loader, path, &found)) {
    return false;
  }
  begin();
  qvexif_send_screennail(&found, sink);
  return true;
}
