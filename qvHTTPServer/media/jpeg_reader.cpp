/*
 * Walks a JPEG marker by marker through a FileIO, reading eight bytes at each marker and a whole
 * segment only where its contents are needed. parse leaves its results in the reader's fields, and
 * getQVMFData and getKeymark answer from these without reading the file again. An EXIF segment is
 * wrapped as a tiny photo in memory and handed to the shared reader, whose object is kept for the
 * MakerNote flag. parse has to run before getKeymark, and a reader that has parsed must be closed
 * before open accepts a path.
 */
#include "jpeg_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mediareader/QVMediaFileReaderJPEG.h"
#include "qvByteOrder.h"
#include "qvmf.h"

namespace qvhttp {
namespace {

constexpr size_t kWorkBuffer = 65537;  // a whole segment: length field 65535 plus the marker
// The zero byte is part of the signature, so all six bytes are compared.
constexpr uint8_t kSignature[6] = {'Z', 'e', 'l', 'k', 'o', 0};

// The file's size without moving its position; all ones when a seek fails.
uint64_t fileSize(FileIO* file) {
  const int64_t at = file->getFilePointerOffset();
  if (at < 0 || file->setFilePointerOffset(0, 2) != 0) {
    return UINT64_MAX;
  }
  const int64_t end = file->getFilePointerOffset();
  // The position is put back before the result of the end seek is judged, so a bad end offset does
  // not leave the file at its end.
  if (file->setFilePointerOffset(at, 0) != 0 || end < 0) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(end);
}

// A photo held in memory: SOI, one EXIF segment, EOI. The shared reader walks
// it to interpret exactly that segment, without a second walk of the file.
class ExifSegmentFileIO : public FileIO {
 public:
  ExifSegmentFileIO(const uint8_t* segment, size_t length) {
    // Two bytes of SOI and two of EOI surround the segment.
    bytes_.reserve(length + 4);
    bytes_.push_back(0xFF);
    bytes_.push_back(0xD8);
    bytes_.insert(bytes_.end(), segment, segment + length);
    bytes_.push_back(0xFF);
    bytes_.push_back(0xD9);
    isOpen = 1;
    readable = 1;
  }
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offset) override {
    // An offset past the end gives 0 available bytes; a plain subtraction would wrap to a huge
    // count.
    const uint64_t available = offset < bytes_.size() ? bytes_.size() - offset : 0;
    const uint64_t n = length < available ? length : available;
    if (n > 0) {
      memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(n));
    }
    position_ = offset + n;
    if (bytesRead != nullptr) {
      *bytesRead = n;
    }
    // A short read still delivers its bytes and moves the position, but returns 1.
    return n == length ? 0 : 1;
  }
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    return read(buffer, length, bytesRead, position_);
  }
  int64_t getFilePointerOffset() override { return static_cast<int64_t>(position_); }
  uint32_t setFilePointerOffset(int64_t offset, int32_t method) override {
    const int64_t base = method == 0   ? 0
                         : method == 1 ? static_cast<int64_t>(position_)
                         : method == 2 ? static_cast<int64_t>(bytes_.size())
                                       : -1;
    // Seeking beyond the end is allowed, and a read there yields nothing; only an unknown method
    // or a negative target is refused.
    if (base < 0 || base + offset < 0) {
      return 3;
    }
    position_ = static_cast<uint64_t>(base + offset);
    return 0;
  }
  uint32_t getFileSize(uint64_t* size) override {
    if (size == nullptr) {
      return 3;
    }
    *size = bytes_.size();
    return 0;
  }
  uint32_t close() override { return 0; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

}  // namespace

QVMediaFileReaderJPEG::QVMediaFileReaderJPEG() = default;

QVMediaFileReaderJPEG::~QVMediaFileReaderJPEG() {
  close();
}

int QVMediaFileReaderJPEG::readFileAt(FileIO* file, uint64_t position, uint64_t size, uint8_t* buffer,
                                      uint64_t* bytesRead) {
  if (file == nullptr) {
    return -1;
  }
  uint64_t got = 0;
  const uint32_t rc = file->read(buffer, size, &got, position);
  // An all-ones count is taken as nothing read, so callers can compare got with the sizes they
  // need.
  if (got == UINT64_MAX) {
    got = 0;
  }
  *bytesRead = got;
  if (rc == 0 && got == size) {
    return 0;
  }
  const uint64_t total = fileSize(file);
  // A failed or short read counts as end of file when the request reaches the file's end: 8 bytes
  // at 998 of a 1000-byte file give -2 with 2 bytes read. The same failure at 100 gives -1.
  return position + size >= total ? -2 : -1;
}

int QVMediaFileReaderJPEG::open(const char* path) {
  if (file_ != nullptr || parsed_) {
    return 10;
  }
  file_ = new FileIO();
  ownsFile_ = true;
  file_->openRead(path);
  return parse(file_);
}

void QVMediaFileReaderJPEG::close() {
  // Only a FileIO made by open is closed and deleted; one passed to parse stays the caller's.
  if (ownsFile_ && file_ != nullptr) {
    file_->close();
    delete file_;
  }
  file_ = nullptr;
  ownsFile_ = false;
  releaseBuffers();
  parsed_ = false;
}

void QVMediaFileReaderJPEG::releaseBuffers() {
  exif_.reset();
  qvmfData_.reset();
  qvmfDataLength_ = 0;
  keymarkFlagKnown_ = false;
}

// Each round either ends the walk or moves pos forward by at least two bytes, even for a length
// field of 0. The result starts as 7 and becomes 0 only at an end-of-image marker.
int QVMediaFileReaderJPEG::parse(FileIO* file) {
  if (file_ == nullptr) {
    file_ = file;
  } else if (file_ != file) {
    return 7;
  }
  std::vector<uint8_t> work(kWorkBuffer);
  uint8_t* buf = work.data();
  uint64_t pos = 0;
  bool first = true;
  int rc = 7;
  while (true) {
    uint64_t got = 0;
    const int r = readFileAt(file_, pos, 8, buf, &got);
    // A short read near the end is normal, since the last marker has only two bytes left. From
    // here on got must be checked before using later bytes, because buf may still hold those of
    // the previous marker.
    if (r == -2 && got < 2) {
      fprintf(stderr, "File Read EOF error @ line:%d\n", __LINE__);
      break;
    }
    if (r != 0 && r != -2) {
      fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
      break;
    }
    const uint16_t marker = qv_load_be16(buf);
    uint32_t length = 0;
    // These markers carry no length field, so the walk steps over just their two bytes.
    const bool noLength = (marker >= 0xFFD0 && marker <= 0xFFD9) || marker == 0x0000 || marker == 0xFFFF;
    if (!noLength) {
      if (buf[0] != 0xFF || marker == 0xFF00) {
        fprintf(stderr, "Invlaid Marker: 0x%04x at file offset:%" PRId64 "!\n", marker,
                static_cast<int64_t>(pos));
        break;
      }
      if (got < 4) {
        fprintf(stderr, "File Read EOF error @ line:%d\n", __LINE__);
        break;
      }
      length = qv_load_be16(buf + 2);
    }
    // The length field counts itself but not the marker: length 16 at position 20 puts the next
    // marker at 38.
    uint64_t next = pos + length + 2;
    const uint64_t segment = length + 2;
    bool done = false;
    switch (marker) {
      case 0xFFD8:
        if (!first) {
          fprintf(stderr, "SOI not the first marker Found!\n");
          rc = 14;
          done = true;
        }
        break;
      case 0xFFD9:
        rc = 0;
        done = true;
        break;
      case 0xFFE1:
        if (got >= 8 && memcmp(buf + 4, "Exif", 4) == 0) {
          if (readFileAt(file_, pos, segment, buf, &got) != 0) {
            fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
            done = true;
            break;
          }
          // The shared reader checks the byte order (16) and the number 42
          // (15) and takes the dimensions, the Make and the MakerNote. A
          // later EXIF segment replaces what an earlier one gave.
          ExifSegmentFileIO segmentFile(buf, static_cast<size_t>(segment));
          std::unique_ptr<::QVMediaFileReaderJPEG> exif(new ::QVMediaFileReaderJPEG());
          const uint32_t exifRc = exif->parse(&segmentFile);
          exif->file = nullptr;  // the segment file ends here; what was read stays
          // A dimension the shared reader did not find stays negative and leaves the earlier value
          // alone. A found one overrides the frame header, whichever segment comes first.
          if (exif->width >= 0) {
            width_ = exif->width;
          }
          if (exif->height >= 0) {
            height_ = exif->height;
          }
          // The shared reader is kept even when its parse failed, and the failure code then ends
          // the walk.
          exif_ = std::move(exif);
          if (exifRc != 0) {
            rc = static_cast<int>(exifRc);
            done = true;
            break;
          }
        }
        break;
      case 0xFFE2:
        // The first APP2 segment wins; the offset is that of its marker, not of its payload.
        if (screennailOffset_ < 0) {
          screennailOffset_ = static_cast<int64_t>(pos);
        }
        break;
      case 0xFFE6:
        // The eight bytes read so far do not cover the signature, which ends at byte 10 of the
        // segment.
        if (readFileAt(file_, pos, segment, buf, &got) != 0) {
          fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
          done = true;
          break;
        }
        // At least 11 bytes mean a length of 9 or more, so length - 8 cannot wrap. With length 20
        // the block is the 12 bytes from buf + 10 on.
        if (got >= 11 && memcmp(buf + 4, kSignature, sizeof kSignature) == 0) {
          qvmfDataLength_ = length - 8;
          qvmfData_.reset(new uint8_t[qvmfDataLength_]);
          memcpy(qvmfData_.get(), buf + 10, qvmfDataLength_);
          // A later signed segment replaces the block, so a flag parsed from the former one no
          // longer counts.
          keymarkFlagKnown_ = false;
        }
        break;
      case 0xFFDA: {
        const uint64_t size = fileSize(file_);
        scanStart_ = pos + segment;
        scanLength_ = size - 2 - scanStart_;
        // The end-of-image marker is expected in the last two bytes; a file
        // too short for that ends the walk.
        if (size == UINT64_MAX || size < 2 || size - 2 <= pos) {
          fprintf(stderr, "File Read EOF error @ line:%d\n", __LINE__);
          done = true;
          break;
        }
        // Scan data is not walked; the next marker is read from the last two bytes. In a 1000-byte
        // file with this segment at 600 and length 12, the scan starts at 614, is 384 bytes long,
        // and the walk resumes at 998.
        next = size - 2;
        break;
      }
      case 0xFFC0:
        if (readFileAt(file_, pos, segment, buf, &got) != 0) {
          fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
          done = true;
          break;
        }
        // Height is at byte 5 and width at byte 7, after marker, length and one byte more, so nine
        // bytes are needed.
        if (got >= 9) {
          if (height_ < 0) {
            height_ = qv_load_be16(buf + 5);
          }
          if (width_ < 0) {
            width_ = qv_load_be16(buf + 7);
          }
        }
        break;
      default:
        break;
    }
    if (done) {
      break;
    }
    first = false;
    pos = next;
  }
  // Set after a failed walk too: what was gathered before the failure can still be queried.
  parsed_ = true;
  return rc;
}

// Without a block the result is still 0, with a null pointer and length 0. The pointer lasts until
// a new signed segment is parsed or the buffers are released.
int QVMediaFileReaderJPEG::getQVMFData(const uint8_t** data, uint32_t* length) const {
  if (data == nullptr || length == nullptr) {
    return 3;
  }
  *data = qvmfData_.get();
  *length = qvmfDataLength_;
  return 0;
}

int QVMediaFileReaderJPEG::parseQVMFKeymark() {
  if (qvmfDataLength_ == 0) {
    return 19;
  }
  QVMFKeymarkFlagParser parser;
  const int rc = parser.parse(qvmfData_.get(), qvmfDataLength_);
  if (rc != 0) {
    return rc;
  }
  bool flag = false;
  // A block that parses but yields no flag also returns 0 and leaves the flag unknown, so the next
  // query parses it again.
  if (parser.getKeymarkFlag(&flag) == 0) {
    keymarkFlag_ = flag;
    keymarkFlagKnown_ = true;
  }
  return 0;
}

int QVMediaFileReaderJPEG::getKeymark(bool* flag) {
  if (flag == nullptr) {
    return 3;
  }
  *flag = false;
  if (!parsed_) {
    return 12;
  }
  // The MakerNote is asked only when there is no QVMF block; a block that fails to parse returns
  // its error instead of falling back.
  if (qvmfDataLength_ == 0) {
    uint8_t makerFlag = 0;
    if (exif_ != nullptr) {
      exif_->getKeymark(&makerFlag);
    }
    *flag = makerFlag != 0;
    return 0;
  }
  if (!keymarkFlagKnown_) {
    const int rc = parseQVMFKeymark();
    if (rc != 0) {
      return rc;
    }
  }
  *flag = keymarkFlag_;
  return 0;
}

}  // namespace qvhttp
