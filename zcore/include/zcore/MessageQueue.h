// A zcore_msgq_t behind a class: {type, data} messages between threads of
// one program. Every operation returns 1 when the queue could not be created.
#pragma once

#include <stdint.h>

#include "zcore/zcore_msgq.h"

namespace zcore {

class MessageQueue {
 public:
  MessageQueue();
  virtual ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  int send(uint32_t type, void* data);
  // timeoutMs > 0 waits at most that long (100 when nothing came), 0 waits
  // for ever, < 0 polls; type and data are 0 when nothing was delivered.
  int receive(int32_t timeoutMs, uint32_t* type, void** data);
  int peek(int32_t timeoutMs, uint32_t* type, void** data);
  int count(uint32_t* count);
  int flush();
  zcore_msgq_t* getHandle() { return mQueue; }

 private:
  zcore_msgq_t* mQueue;
};

}  // namespace zcore
