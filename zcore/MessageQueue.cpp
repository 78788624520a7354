/*
 * Gives a zcore_msgq handle an owner that creates it, forwards calls to it and destroys it; if
 * creation failed, those calls return 1 instead.
 */
#include "zcore/MessageQueue.h"

namespace zcore {

MessageQueue::MessageQueue() : mQueue(zcore_msgq_create()) {
  if (mQueue) {
    zcore_msgq_init(mQueue);
  }
}

MessageQueue::~MessageQueue() {
  if (mQueue) {
    zcore_msgq_destroy(mQueue);
  }
}

int MessageQueue::send(uint32_t type, void* data) {
  return mQueue ? zcore_msgq_send(mQueue, type, data) : 1;
}

int MessageQueue::receive(int32_t timeoutMs, uint32_t* type, void** data) {
  // Both outputs are cleared when there is no queue, so a caller that ignores the result reads
  // type 0 and a null pointer, not leftovers.
  if (!mQueue) {
    if (type) {
      *type = 0;
    }
    if (data) {
      *data = nullptr;
    }
    return 1;
  }
  return zcore_msgq_recv(mQueue, timeoutMs, type, data);
}

int MessageQueue::peek(int32_t timeoutMs, uint32_t* type, void** data) {
  if (!mQueue) {
    if (type) {
      *type = 0;
    }
    if (data) {
      *data = nullptr;
    }
    return 1;
  }
  return zcore_msgq_peek(mQueue, timeoutMs, type, data);
}

int MessageQueue::count(uint32_t* count) {
  return mQueue ? zcore_msgq_count(mQueue, count) : 1;
}

int MessageQueue::flush() {
  return mQueue ? zcore_msgq_flush(mQueue) : 1;
}

}  // namespace zcore
