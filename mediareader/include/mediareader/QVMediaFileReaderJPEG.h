// The photo reader: walks a JPEG file's marker segments once and keeps what
// it found (size, capture time, camera identity, GPS position, field-of-view
// class, settings from the maker note, where the scan data lies) in public
// fields. Results: 0 success; 2 not open or no scan data; 7 read failure,
// invalid marker, wrong or missing file; 9 not supported; 10 already open;
// 12 not open (keymark, screennail); 13 no firmware version; 14 a second SOI;
// 15 bad TIFF magic number; 16 bad TIFF byte-order mark; 18 no screennail.
#pragma once

#include <cstdint>
#include <string>

#include "mediareader/QVMediaFileReader.h"

class FileIO;

struct ScreennailBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

class QVMediaFileReaderStill : public QVMediaFileReader {
 public:
  virtual uint32_t getDimensions(int32_t* width, int32_t* height) = 0;
  virtual uint32_t getOrientation() { return 9; }
  virtual uint32_t getScreennailDimensions(int32_t* width, int32_t* height) = 0;
  virtual uint32_t getThumbnailDimensions() { return 9; }
  virtual ScreennailBuffer* getScreennail() = 0;
  virtual uint32_t copyScreennail(ScreennailBuffer** copy) = 0;
  virtual uint32_t freeBuffer(ScreennailBuffer* buffer) = 0;
};

class QVMediaFileReaderJPEG : public QVMediaFileReaderStill {
 public:
  QVMediaFileReaderJPEG() = default;
  ~QVMediaFileReaderJPEG() override;
  QVMediaFileReaderJPEG(const QVMediaFileReaderJPEG&) = delete;
  QVMediaFileReaderJPEG& operator=(const QVMediaFileReaderJPEG&) = delete;

  // Creates and owns a FileIO on path, then parses it.
  uint32_t open(const std::string& path) override;
  uint32_t close() override;
  uint32_t getDimensions(int32_t* width, int32_t* height) override;
  // Both outputs required.
  uint32_t getScreennailDimensions(int32_t* width, int32_t* height) override;
  // The reader's own record, never null; its bytes stay valid until close.
  ScreennailBuffer* getScreennail() override;
  // A copy the caller gives back through freeBuffer.
  uint32_t copyScreennail(ScreennailBuffer** copy) override;
  uint32_t freeBuffer(ScreennailBuffer* buffer) override;

  // Walks the file; attaches it (borrowed) when none is attached yet, 7 when
  // another one is.
  uint32_t parse(FileIO* file);
  uint32_t readImageData(void* buffer, uint32_t size, uint32_t* bytesRead);
  uint32_t getKeymark(uint8_t* flag);
  uint32_t loadScreennail();

  ScreennailBuffer screennail;
  int32_t width = -1;
  int32_t height = -1;
  int32_t screennailWidth = -1;
  int32_t screennailHeight = -1;
  uint8_t settingA = 0;
  uint8_t fromMakerCamera = 0;
  std::string dateTime;
  std::string displayName;
  std::string shortName;
  std::string firmwareVersion;
  int32_t productLine = -1;
  int32_t generation = -1;
  int32_t subModel = -1;
  uint8_t* imageDescription = nullptr;
  uint32_t imageDescriptionLength = 0;
  uint8_t* makerNote = nullptr;
  uint32_t makerNoteLength = 0;
  uint32_t* settingWords = nullptr;
  uint32_t settingWordCount = 0;
  int32_t modelNumber = 0;
  int32_t fovClass = 0;
  uint8_t settingB = 0;
  uint32_t settingC = 0;
  uint32_t settingD = 0;
  uint32_t settingE = 0;
  uint32_t settingF = 0;
  double settingG = 0;
  uint32_t settingH = 0;
  uint32_t settingI = 0;
  uint32_t settingJ = 0;
  uint32_t settingK = 0;
  uint8_t isOpen = 0;
  uint8_t screennailLoaded = 0;
  uint8_t screennailParsed = 0;
  int32_t scanDataOffset = 0;
  uint32_t scanDataLength = 0;
  uint32_t firstApp2Offset = 0;
  FileIO* file = nullptr;
  uint8_t ownsFile = 0;
  uint8_t hasGps = 0;
  double latitude = 0;
  double longitude = 0;

 private:
  void releaseBuffers();
  uint32_t walk(uint8_t* buffer);
  uint32_t exifStep(uint8_t* buffer, uint64_t position, uint32_t size);
  void cameraIdentity(const uint8_t* buffer, uint32_t size, int64_t make, int64_t model, int64_t software);
  void decodeMakerNote();
  uint32_t loadApp2Layout();
  uint32_t loadMpfLayout();
  void walkScreennail();
};
