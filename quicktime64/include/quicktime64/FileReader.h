// Readers that fill a FileBuffer with a byte range of a movie file. Every read
// is widened to whole file-system blocks: the window starts at the block
// boundary at or before the wanted byte, is read in one call, and the buffer's
// cursor is left on the first wanted byte.
//
// Result codes: 0 success (asynchronous Read: queued); 1 no file (Read) or the
// file cannot be opened (Open); 2 the file cannot be read, or (asynchronous)
// the read failed; 4 the file read failed (synchronous) or a pending entry held
// no message; 6 no memory for the window, or a negative position; 8 no read
// pending for the buffer; 9 a read for the buffer is pending already; 10 fewer
// bytes than asked were read.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <map>

#include "quicktime64/FileIO.h"
#include "quicktime64/QuickTimeFileBuffer.h"
#include "quicktime64/ThreadPoolLibThreadPool.h"

namespace LumagridQuickTime64Atom {

class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual uint32_t Open(const char* path) = 0;
  virtual uint32_t Read(FileBuffer& buffer, int64_t position, size_t size) = 0;
  virtual uint32_t WaitForRead(FileBuffer& buffer) = 0;
  virtual uint32_t Close() = 0;
};

// Reads in the caller's thread.
class SyncFileReader : public FileReader {
 public:
  explicit SyncFileReader(const char* path = nullptr);
  ~SyncFileReader() override;
  SyncFileReader(const SyncFileReader&) = delete;
  SyncFileReader& operator=(const SyncFileReader&) = delete;

  // Opens the path through a BlockFileIO of its own; the block size becomes
  // the file's preferred I/O size.
  uint32_t Open(const char* path) override;
  // Adopts a file it does not own; the block size is 512.
  uint32_t Open(FileIO* file);
  uint32_t Read(FileBuffer& buffer, int64_t position, size_t size) override;
  uint32_t WaitForRead(FileBuffer& buffer) override;
  // Closes and deletes an owned file; an adopted one is left as it is.
  uint32_t Close() override;

  FileIO* File() const { return file_; }
  uint32_t BlockSize() const { return blockSize_; }

 private:
  FileIO* file_ = nullptr;
  bool owned_ = true;
  uint32_t blockSize_ = 512;
};

// Queues each read to one worker thread of its own; the caller collects the
// outcome with WaitForRead. A buffer handed to Read belongs to the worker until
// WaitForRead returns for it.
class AsyncFileReader : public FileReader, public ThreadPoolLibThreadPool {
 public:
  // One queued read.
  class AsyncFileReaderMessage : public ThreadPoolLibProcessMessage {
   public:
    AsyncFileReaderMessage();
    ~AsyncFileReaderMessage() override;
    AsyncFileReaderMessage(const AsyncFileReaderMessage&) = delete;
    AsyncFileReaderMessage& operator=(const AsyncFileReaderMessage&) = delete;

    // 3 when armed already.
    uint32_t Arm(FileIO* file, uint8_t* destination, uint32_t needed, uint32_t window, uint64_t fileOffset);
    // Run by the worker; the outcome is kept for Wait.
    void Process() override;
    // 0, 1 never armed, 4 run twice, 10 short, 4 failed.
    uint32_t Run();
    // Blocks until Process has settled the outcome: 0, 5 short, 6 failed,
    // 1 never armed.
    uint32_t Wait();

   private:
    void SignalDone();

    FileIO* file_ = nullptr;
    uint8_t* destination_ = nullptr;
    // Bytes from the window start that must arrive: the head before the wanted
    // byte plus the size asked.
    uint32_t needed_ = 0;
    uint32_t window_ = 0;
    uint64_t fileOffset_ = 0;
    pthread_mutex_t stateLock_;
    pthread_mutex_t doneLock_;
    pthread_cond_t doneCondition_;
    int done_ = 0;
    bool started_ = false;
    bool failed_ = false;
    int readResult_ = 0;
    bool armed_ = false;
  };

  explicit AsyncFileReader(const char* path = nullptr);
  explicit AsyncFileReader(FileIO* file);
  // Reads still queued are waited for and dropped before the file is closed.
  ~AsyncFileReader() override;
  AsyncFileReader(const AsyncFileReader&) = delete;
  AsyncFileReader& operator=(const AsyncFileReader&) = delete;

  uint32_t Open(const char* path) override;
  uint32_t Open(FileIO* file);
  uint32_t Read(FileBuffer& buffer, int64_t position, size_t size) override;
  uint32_t WaitForRead(FileBuffer& buffer) override;
  uint32_t Close() override;

  // The worker: serves queued reads in order until a quit message; returns
  // 0, 11 when the queue fails, 12 when a foreign process message was met.
  static void* ThreadPoolWorkerProc(void* reader);

  uint32_t BlockSize() const { return blockSize_; }

 private:
  FileIO* file_ = nullptr;
  bool owned_ = true;
  uint32_t blockSize_ = 512;
  pthread_mutex_t pendingLock_;
  std::map<FileBuffer*, AsyncFileReaderMessage*> pending_;
};

}  // namespace LumagridQuickTime64Atom
