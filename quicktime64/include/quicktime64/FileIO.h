// The file abstraction of the media code: one POSIX descriptor opened for
// reading or for writing, 64-bit lengths and offsets, small result codes.
// Every operation is virtual so that a caller can put something else behind
// the same interface (an HTTP connection, for instance).
//
// Results: 0 success; 1 the transfer moved fewer bytes than asked (or the
// system call failed) on an open file; 3 the operation is not allowed in the
// object's state, the argument is refused, or opening or positioning failed.
#pragma once

#include <cstdint>

class FileIO {
 public:
  FileIO() = default;
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  // Closes with this class's own close, whatever a subclass did.
  virtual ~FileIO();

  virtual uint32_t openRead(const char* path);
  // fioows 0 appends, 1 truncates, any other value writes from offset 0 over
  // the old contents. Files are created with permissions 0777 before the umask.
  virtual uint32_t openWrite(const char* path, int32_t fioows);
  // Not supported: always 3.
  virtual uint32_t openReadWrite(const char* path, int32_t fioows);
  virtual uint32_t close();
  // One read(2); bytesRead (when given) receives the count, -1 on failure.
  virtual uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead);
  // Seeks to offsetFromStart, then the plain read through the virtual table.
  virtual uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart);
  virtual uint32_t write(const void* buffer, uint64_t length);
  virtual uint32_t writeAt(const void* buffer, uint64_t length, uint64_t offset);
  // -1 on failure, also on a closed object.
  virtual int64_t getFilePointerOffset();
  // method: 0 from the start, 1 from the current position, 2 from the end.
  virtual uint32_t setFilePointerOffset(int64_t offset, int32_t method);
  virtual bool canRead();
  virtual bool canWrite();
  // The size without moving the position.
  virtual uint32_t getFileSize(uint64_t* size);

  bool isOpenFlag() const { return isOpen == 1; }
  int32_t descriptor() const { return fd; }

 protected:
  uint8_t isOpen = 0;
  uint8_t readable = 0;
  uint8_t writable = 0;
  // 0 after construction and close, -1 after a failed open.
  int32_t fd = 0;
};

// Reads in whole file-system blocks: a read that stops short inside the last
// block of the file counts as complete.
class BlockFileIO : public FileIO {
 public:
  BlockFileIO() = default;
  ~BlockFileIO() override;

  uint32_t openRead(const char* path) override;
  uint32_t openWrite(const char* path, int32_t fioows) override;
  uint32_t openReadWrite(const char* path, int32_t fioows) override;
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) override;

  // The preferred block size of the file at path, 512 when it cannot be had
  // (a file that does not exist yet). 3 for a null path; a null blockSize
  // does nothing.
  static uint32_t getBlockSize(const char* path, uint32_t* blockSize);

  uint32_t blockSizeOf() const { return blockSize; }

 private:
  uint32_t shortReadRule(uint32_t result, uint64_t length, uint64_t bytesRead) const;

  uint32_t blockSize = 0;
};
