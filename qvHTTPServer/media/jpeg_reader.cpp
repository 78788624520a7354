#include "jpeg_reader.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qvmf.h"

namespace {

constexpr size_t kWorkBuffer = 65537;  // a whole segment: length field 65535 plus the marker
constexpr uint8_t kSignature[6] = {'Z', 'e', 'l', 'k', 'o', 0};

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The file's size without moving its position; all ones when a seek fails.
uint64_t fileSize(FileIO* file) {
  const int64_t at = file->getFilePointerOffset();
  if (at < 0 || file->setFilePointerOffset(0, 2) != 0) {
    return UINT64_MAX;
  }
  const int64_t end = file->getFilePointerOffset();
  if (file->setFilePointerOffset(at, 0) != 0 || end < 0) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(end);
}

}  // namespace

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
  if (got == UINT64_MAX) {
    got = 0;
  }
  *bytesRead = got;
  if (rc == 0 && got == size) {
    return 0;
  }
  const uint64_t total = fileSize(file);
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
  fields_.makerNote.clear();
  qvmfData_.reset();
  qvmfDataLength_ = 0;
  keymarkFlagKnown_ = false;
}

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
    if (r == -2 && got < 2) {
      fprintf(stderr, "File Read EOF error @ line:%d\n", __LINE__);
      break;
    }
    if (r != 0 && r != -2) {
      fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
      break;
    }
    const uint16_t marker = be16(buf);
    uint32_t length = 0;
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
      length = be16(buf + 2);
    }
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
          if (segment < 14) {
            rc = 16;
            done = true;
            break;
          }
          const uint8_t* tiff = buf + 10;
          const bool little = tiff[0] == 'I' && tiff[1] == 'I';
          const bool big = tiff[0] == 'M' && tiff[1] == 'M';
          if (!little && !big) {
            rc = 16;
            done = true;
            break;
          }
          const uint16_t magic = big ? be16(tiff + 2) : static_cast<uint16_t>(tiff[2] | (tiff[3] << 8));
          if (magic != 42) {
            rc = 15;
            done = true;
            break;
          }
          mediareaderNeeds_interpretTiff(tiff, segment - 10, big, &fields_);
        }
        break;
      case 0xFFE2:
        if (screennailOffset_ < 0) {
          screennailOffset_ = static_cast<int64_t>(pos);
        }
        break;
      case 0xFFE6:
        if (readFileAt(file_, pos, segment, buf, &got) != 0) {
          fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
          done = true;
          break;
        }
        if (got >= 11 && memcmp(buf + 4, kSignature, sizeof kSignature) == 0) {
          qvmfDataLength_ = length - 8;
          qvmfData_.reset(new uint8_t[qvmfDataLength_]);
          memcpy(qvmfData_.get(), buf + 10, qvmfDataLength_);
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
        next = size - 2;
        break;
      }
      case 0xFFC0:
        if (readFileAt(file_, pos, segment, buf, &got) != 0) {
          fprintf(stderr, "File Read error @ line:%d\n", __LINE__);
          done = true;
          break;
        }
        if (got >= 9) {
          if (fields_.height < 0) {
            fields_.height = be16(buf + 5);
          }
          if (fields_.width < 0) {
            fields_.width = be16(buf + 7);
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
  mediareaderNeeds_interpretMakerNote(fields_);
  parsed_ = true;
  return rc;
}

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
  if (qvmfDataLength_ == 0) {
    if (fields_.makerNote.size() >= 2 && fields_.makerMake) {
      *flag = (fields_.makerNote[1] & 1) != 0;
    }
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
