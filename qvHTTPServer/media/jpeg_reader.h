// The server's JPEG still reader: walks a photo's markers through a FileIO
// and keeps the QVMF block of a signed APP6 segment ("Zelko" and a zero
// byte, then QVMF data), the screennail segment offset, the scan range and
// the frame size. The EXIF segment (TIFF structure, MakerNote and its
// settings) is interpreted by the shared photo reader of mediareader/; the
// class sits in namespace qvhttp so that both readers link into one program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quicktime64/FileIO.h"

class QVMediaFileReaderJPEG;

namespace qvhttp {

class QVMediaFileReaderJPEG {
 public:
  QVMediaFileReaderJPEG();
  ~QVMediaFileReaderJPEG();
  QVMediaFileReaderJPEG(const QVMediaFileReaderJPEG&) = delete;
  QVMediaFileReaderJPEG& operator=(const QVMediaFileReaderJPEG&) = delete;

  // 10 when the reader already holds a file or has been parsed; else the
  // result of parse on the opened path (7 when it cannot be read).
  int open(const char* path);
  void close();
  // 0, 7 (read failure, invalid marker, another FileIO), 14 (a second start
  // of image), 15/16 (bad TIFF header of the EXIF segment).
  int parse(FileIO* file);
  void releaseBuffers();
  // 3 when an out-argument is missing; the block stays the reader's.
  int getQVMFData(const uint8_t** data, uint32_t* length) const;
  // 12 when not parsed; the QVMF block's KFLG first, else the MakerNote bit.
  int getKeymark(bool* flag);
  int parseQVMFKeymark();

  // -1 when there is no file, -2 for a short read at the end of the file.
  static int readFileAt(FileIO* file, uint64_t position, uint64_t size, uint8_t* buffer, uint64_t* bytesRead);

  // -1 until known: the EXIF dimensions first, else the start of frame.
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int64_t screennailOffset() const { return screennailOffset_; }
  uint64_t scanStart() const { return scanStart_; }
  uint64_t scanLength() const { return scanLength_; }

 private:
  bool parsed_ = false;
  FileIO* file_ = nullptr;
  bool ownsFile_ = false;
  // The shared reader over the last EXIF segment; none without one.
  std::unique_ptr<::QVMediaFileReaderJPEG> exif_;
  int32_t width_ = -1;
  int32_t height_ = -1;
  int64_t screennailOffset_ = -1;
  uint64_t scanStart_ = 0;
  uint64_t scanLength_ = 0;
  std::unique_ptr<uint8_t[]> qvmfData_;
  uint32_t qvmfDataLength_ = 0;
  bool keymarkFlagKnown_ = false;
  bool keymarkFlag_ = false;
};

}  // namespace qvhttp
