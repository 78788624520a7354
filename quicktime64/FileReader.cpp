/*
 * Reads byte ranges of a file into buffers, either at once on the calling thread or through one
 * worker thread. Both readers own the FileIO they open by path and borrow one that is handed in,
 * and both let the buffer's Alloc choose the window that holds the wanted bytes. An asynchronous
 * Read arms a message, files it under the buffer's address and pushes it; the worker runs the read
 * and signals, and WaitForRead collects the result and frees the message. That WaitForRead must
 * come before the next Read into the same buffer.
 */
#include "quicktime64/FileReader.h"

#include <cstdint>

namespace LumagridQuickTime64Atom {
namespace {

constexpr uint32_t kQuitMessage = 2;
constexpr uint32_t kProcessMessage = 3;

// Opens `path` through a new BlockFileIO; on success *blockSize is the file's
// preferred I/O size.
uint32_t OpenBlockFile(const char* path, FileIO** file, uint32_t* blockSize) {
  // Stored before the open is tried, so after a failure the reader still owns the object and its
  // next Close deletes it.
  BlockFileIO* blockFile = new BlockFileIO();
  *file = blockFile;
  if (path == nullptr || blockFile->openRead(path) != 0) {
    return 1;
  }
  uint32_t size = 512;
  if (BlockFileIO::getBlockSize(path, &size) != 0 || size == 0) {
    size = 512;
  }
  *blockSize = size;
  return 0;
}

// Bytes counted from the window start; a failed read reports -1, which must
// not pass as a huge count.
uint64_t UsableCount(uint64_t bytesRead, uint64_t window) {
  return bytesRead > window ? 0 : bytesRead;
}

}  // namespace

SyncFileReader::SyncFileReader(const char* path) {
  if (path != nullptr) {
    Open(path);
  }
}

SyncFileReader::~SyncFileReader() {
  Close();
}

uint32_t SyncFileReader::Open(const char* path) {
  Close();
  owned_ = true;
  blockSize_ = 512;
  return OpenBlockFile(path, &file_, &blockSize_);
}

uint32_t SyncFileReader::Open(FileIO* file) {
  Close();
  file_ = file;
  owned_ = false;
  blockSize_ = 512;
  return file == nullptr ? 1 : 0;
}

uint32_t SyncFileReader::Read(FileBuffer& buffer, int64_t position, size_t size) {
  if (file_ == nullptr) {
    return 1;
  }
  if (!file_->canRead()) {
    return 2;
  }
  if (buffer.Alloc(size, position, blockSize_) != GenericBuffer::NoError) {
    return 6;
  }
  uint64_t bytesRead = 0;
  // The read starts data_offset bytes before the wanted position. For position 1000, data_offset
  // 488 and size 100 it starts at 512, and at least 588 bytes must arrive.
  const uint64_t window = buffer.full_buffer_size;
  const uint32_t result =
      file_->read(buffer.buffer, window, &bytesRead, static_cast<uint64_t>(position) - buffer.data_offset);
  // Result 1 is let through, because the window may run past the end of the file while the wanted
  // bytes are all there.
  if (result != 0 && result != 1) {
    return 4;
  }
  // The count starts at the window start: the wanted bytes end at
  // data_offset + size. A block file reports a read that stopped inside the
  // last block as complete, so the count is checked on success too.
  if (UsableCount(bytesRead, window) < buffer.data_offset + size) {
    return 10;
  }
  buffer.position = 0;
  buffer.remaining = static_cast<int64_t>(size);
  buffer.valid_length = static_cast<int64_t>(size);
  return 0;
}

uint32_t SyncFileReader::WaitForRead(FileBuffer&) {
  return 0;
}

uint32_t SyncFileReader::Close() {
  // A borrowed file is left open for its owner.
  if (file_ != nullptr && owned_) {
    file_->close();
    delete file_;
    file_ = nullptr;
  }
  return 0;
}

AsyncFileReader::AsyncFileReaderMessage::AsyncFileReaderMessage() {
  type = kProcessMessage;
  pthread_mutex_init(&stateLock_, nullptr);
  pthread_mutex_init(&doneLock_, nullptr);
  pthread_cond_init(&doneCondition_, nullptr);
}

AsyncFileReader::AsyncFileReaderMessage::~AsyncFileReaderMessage() {
  pthread_cond_destroy(&doneCondition_);
  pthread_mutex_destroy(&doneLock_);
  pthread_mutex_destroy(&stateLock_);
}

// armed_ is not reset after a read, so one message carries one read and a second Arm returns 3.
uint32_t AsyncFileReader::AsyncFileReaderMessage::Arm(FileIO* file, uint8_t* destination, uint32_t needed,
                                                      uint32_t window, uint64_t fileOffset) {
  pthread_mutex_lock(&stateLock_);
  if (armed_) {
    pthread_mutex_unlock(&stateLock_);
    return 3;
  }
  file_ = file;
  destination_ = destination;
  needed_ = needed;
  window_ = window;
  fileOffset_ = fileOffset;
  armed_ = true;
  pthread_mutex_unlock(&stateLock_);
  return 0;
}

// Called after the state is stored: Wait reads the result as soon as it sees done_, so signalling
// earlier could hand it a stale value.
void AsyncFileReader::AsyncFileReaderMessage::SignalDone() {
  pthread_mutex_lock(&doneLock_);
  done_ = 1;
  pthread_cond_signal(&doneCondition_);
  pthread_mutex_unlock(&doneLock_);
}

void AsyncFileReader::AsyncFileReaderMessage::Process() {
  Run();
}

uint32_t AsyncFileReader::AsyncFileReaderMessage::Run() {
  pthread_mutex_lock(&stateLock_);
  if (!armed_) {
    failed_ = true;
    pthread_mutex_unlock(&stateLock_);
    SignalDone();
    return 1;
  }
  // A message runs once; a second run marks it failed instead of writing into the destination
  // again.
  if (started_ || failed_) {
    failed_ = true;
    pthread_mutex_unlock(&stateLock_);
    SignalDone();
    return 4;
  }
  started_ = true;
  // The lock is released during the read so that Wait's look at armed_ does not block on the disk.
  pthread_mutex_unlock(&stateLock_);

  uint64_t bytesRead = 0;
  int result = static_cast<int>(file_->read(destination_, window_, &bytesRead, fileOffset_));
  uint32_t processResult = 0;
  pthread_mutex_lock(&stateLock_);
  if (result == 0 || result == 1) {
    if (UsableCount(bytesRead, window_) >= needed_) {
      result = 0;
    } else {
      result = 1;
      failed_ = true;
      processResult = 10;
    }
  } else {
    failed_ = true;
    processResult = 4;
  }
  readResult_ = result;
  pthread_mutex_unlock(&stateLock_);
  SignalDone();
  return processResult;
}

uint32_t AsyncFileReader::AsyncFileReaderMessage::Wait() {
  pthread_mutex_lock(&stateLock_);
  const bool armed = armed_;
  pthread_mutex_unlock(&stateLock_);
  if (!armed) {
    return 1;
  }
  pthread_mutex_lock(&doneLock_);
  while (done_ == 0) {
    pthread_cond_wait(&doneCondition_, &doneLock_);
  }
  // Taking the signal consumes it, so a second Wait on the same message would block.
  done_ = 0;
  pthread_mutex_unlock(&doneLock_);
  pthread_mutex_lock(&stateLock_);
  const int readResult = readResult_;
  const bool failed = failed_;
  pthread_mutex_unlock(&stateLock_);
  if (readResult == 0 && !failed) {
    return 0;
  }
  // 5 stands for too few bytes and 6 for other failures; WaitForRead turns them into 10 and 2.
  return readResult == 1 ? 5 : 6;
}

// One worker keeps the reads of this file in sequence, which the seek-then-read pair in FileIO
// needs. The thread starts last, when the lock and the file are set up.
AsyncFileReader::AsyncFileReader(const char* path) : ThreadPoolLibThreadPool(1) {
  pthread_mutex_init(&pendingLock_, nullptr);
  if (path != nullptr) {
    Open(path);
  }
  StartWorkerThreads(&AsyncFileReader::ThreadPoolWorkerProc, this);
}

AsyncFileReader::AsyncFileReader(FileIO* file) : ThreadPoolLibThreadPool(1) {
  pthread_mutex_init(&pendingLock_, nullptr);
  file_ = file;
  owned_ = false;
  StartWorkerThreads(&AsyncFileReader::ThreadPoolWorkerProc, this);
}

AsyncFileReader::~AsyncFileReader() {
  // Reads never collected are waited for first, so the worker never touches a
  // freed message, a closed file or a buffer after this point.
  pthread_mutex_lock(&pendingLock_);
  std::map<FileBuffer*, AsyncFileReaderMessage*> left;
  left.swap(pending_);
  pthread_mutex_unlock(&pendingLock_);
  for (auto& entry : left) {
    if (entry.second != nullptr) {
      entry.second->Wait();
      delete entry.second;
    }
  }
  Close();
  pthread_mutex_destroy(&pendingLock_);
}

uint32_t AsyncFileReader::Open(const char* path) {
  Close();
  owned_ = true;
  blockSize_ = 512;
  return OpenBlockFile(path, &file_, &blockSize_);
}

uint32_t AsyncFileReader::Open(FileIO* file) {
  Close();
  file_ = file;
  owned_ = false;
  blockSize_ = 512;
  return file == nullptr ? 1 : 0;
}

uint32_t AsyncFileReader::Read(FileBuffer& buffer, int64_t position, size_t size) {
  if (file_ == nullptr) {
    return 1;
  }
  if (!file_->canRead()) {
    return 2;
  }
  pthread_mutex_lock(&pendingLock_);
  // A second read into the same buffer would reallocate memory that the worker may still be
  // filling.
  if (pending_.count(&buffer) != 0) {
    pthread_mutex_unlock(&pendingLock_);
    return 9;
  }
  if (buffer.Alloc(size, position, blockSize_) != GenericBuffer::NoError) {
    pthread_mutex_unlock(&pendingLock_);
    return 6;
  }
  auto* message = new AsyncFileReaderMessage();
  if (message->Arm(file_, buffer.buffer, static_cast<uint32_t>(buffer.data_offset + size),
                   static_cast<uint32_t>(buffer.full_buffer_size),
                   static_cast<uint64_t>(position) - buffer.data_offset) != 0) {
    delete message;
    pthread_mutex_unlock(&pendingLock_);
    return 2;
  }
  // The entry and the push share one hold of the lock, so a WaitForRead on another thread finds
  // the message already queued. The worker loop itself does not take pendingLock_.
  pending_[&buffer] = message;
  Push(message);
  pthread_mutex_unlock(&pendingLock_);
  return 0;
}

uint32_t AsyncFileReader::WaitForRead(FileBuffer& buffer) {
  pthread_mutex_lock(&pendingLock_);
  auto found = pending_.find(&buffer);
  if (found == pending_.end()) {
    pthread_mutex_unlock(&pendingLock_);
    return 8;
  }
  AsyncFileReaderMessage* message = found->second;
  // Removed before the wait, so one caller alone owns the message and deletes it, and the lock is
  // free for other reads in the meantime.
  pending_.erase(found);
  pthread_mutex_unlock(&pendingLock_);
  if (message == nullptr) {
    return 4;
  }
  uint32_t result = message->Wait();
  delete message;
  if (result == 0) {
    return 0;
  }
  // After a failure the buffer is marked empty so that leftover contents do not pass as data.
  buffer.valid_length = 0;
  buffer.remaining = 0;
  return result == 5 ? 10 : 2;
}

uint32_t AsyncFileReader::Close() {
  if (file_ != nullptr && owned_) {
    file_->close();
    delete file_;
    file_ = nullptr;
  }
  return 0;
}

void* AsyncFileReader::ThreadPoolWorkerProc(void* argument) {
  auto* reader = static_cast<AsyncFileReader*>(argument);
  bool foreign = false;
  for (;;) {
    ThreadPoolLibThreadMessage* message = nullptr;
    // A qualified call: the pool's destructor, which ends this thread, runs
    // while this loop still pops, and a virtual call would read the object's
    // vtable pointer as the destructor changes it.
    if (reader->ThreadPoolLibMessageQueue::Pop(&message) != 0 || message == nullptr) {
      return reinterpret_cast<void*>(static_cast<intptr_t>(11));
    }
    if (message->type == kQuitMessage) {
      delete message;
      return reinterpret_cast<void*>(static_cast<intptr_t>(foreign ? 12 : 0));
    }
    if (message->type == kProcessMessage) {
      if (auto* process = dynamic_cast<ThreadPoolLibProcessMessage*>(message)) {
        process->Process();
      } else {
        // A message that claims the process type without being one is skipped and remembered; it
        // changes the exit value from 0 to 12.
        foreign = true;
      }
      // Once Process has signalled, the waiting thread may already have deleted the message, so it
      // must not be touched or freed here.
      continue;
    }
    delete message;
  }
}

}  // namespace LumagridQuickTime64Atom
