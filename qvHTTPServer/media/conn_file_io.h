// A FileIO whose writes go to the HTTP connection of a request, so the movie
// library's track extraction streams its output straight into the answer.
// The connection is a pipe: only writes that continue where the previous one
// ended are accepted; reads, seeks away from the end and size questions are
// refused with 3. The connection belongs to the web server.
#pragma once

#include <civetweb.h>

#include <cstdint>
#include <functional>

#include "quicktime64/FileIO.h"

class QVMGConnFileIO : public FileIO {
 public:
  // Sends bytes; the count the connection took, or a negative value.
  using Sender = std::function<int64_t(const void* data, uint64_t length)>;

  explicit QVMGConnFileIO(mg_connection* conn);
  explicit QVMGConnFileIO(Sender send);
  // The sender of the connection constructor: mg_write in pieces of at most
  // 1 MiB; the count taken, or -1.
  static int64_t sendToConnection(mg_connection* conn, const void* data, uint64_t length);
  ~QVMGConnFileIO() override;

  uint32_t openRead(const char* path) override;
  uint32_t openWrite(const char* path, int32_t fioows) override;
  uint32_t openReadWrite(const char* path, int32_t fioows) override;
  uint32_t close() override;
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead) override;
  uint32_t read(void* buffer, uint64_t length, uint64_t* bytesRead, uint64_t offsetFromStart) override;
  uint32_t write(const void* buffer, uint64_t length) override;
  uint32_t writeAt(const void* buffer, uint64_t length, uint64_t offset) override;
  int64_t getFilePointerOffset() override;
  uint32_t setFilePointerOffset(int64_t offset, int32_t method) override;
  uint32_t getFileSize(uint64_t* size) override;

 private:
  Sender send_;
  uint64_t position_ = 0;  // bytes the connection has taken
};
