#include "zcore/zcore_msgq.h"
#include "ztl/ztl_container.h"

namespace {

struct Entry {
  uint32_t type;
  void* data;
};

bool complete(const zcore_msgq_t* queue) {
  return queue && queue->mutex && queue->cond && queue->entries;
}

uint32_t queued(zcore_msgq_t* queue) {
  uint32_t count = 0;
  ztl_fifo_size(queue->entries, &count);
  return count;
}

void releaseAll(ztl_object* entries) {
  void* entry = nullptr;
  while (ztl_fifo_pop_voidptr(entries, &entry) == 0) {
    ztl_mem_free(entry);
    entry = nullptr;
  }
}

// Result of waitForEntry: woken with the queue still empty (the message
// that woke it was taken by another receiver).
constexpr int kWokeEmpty = -1;

// Waits with the mutex held for an entry: for ever when timeout_ms is 0
// (re-counting after every wake-up), once for timeout_ms when it is
// positive. 0 when an entry is there (also one that arrived just as the
// wait expired), 100 at the deadline, kWokeEmpty for a wake-up that found
// the queue empty, else the wait's failure.
int waitForEntry(zcore_msgq_t* queue, int32_t timeout_ms) {
  if (timeout_ms == 0) {
    while (queued(queue) == 0) {
      int rc = zcore_cond_wait(queue->cond, queue->mutex);
      if (rc != 0) {
        return rc;
      }
    }
    return ZCORE_OK;
  }
  const int rc = zcore_cond_timedwait_ms(queue->cond, queue->mutex, timeout_ms);
  if (queued(queue) != 0) {
    return ZCORE_OK;
  }
  return rc == ZCORE_OK ? kWokeEmpty : rc;
}

int take(zcore_msgq_t* queue, int32_t timeout_ms, uint32_t* type, void** data, bool remove) {
  if (type) {
    *type = 0;
  }
  if (data) {
    *data = nullptr;
  }
  if (!complete(queue) || !type) {
    return ZCORE_ERROR;
  }
  int rc = zcore_mutex_lock(queue->mutex);
  if (rc != 0) {
    return rc;
  }
  if (queued(queue) == 0) {
    if (timeout_ms < 0) {
      return zcore_mutex_unlock(queue->mutex);
    }
    rc = waitForEntry(queue, timeout_ms);
    if (rc != ZCORE_OK) {
      int unlocked = zcore_mutex_unlock(queue->mutex);
      if (rc == kWokeEmpty) {
        return unlocked;  // type 0: nothing for this receiver
      }
      // A wait that failed is reported, not taken for an empty queue: a
      // caller that receives in a loop would otherwise spin on it.
      return rc == ZCORE_TIMEOUT ? rc : (rc | unlocked);
    }
  }
  void* pointer = nullptr;
  rc = remove ? ztl_fifo_pop_voidptr(queue->entries, &pointer)
              : ztl_fifo_peek_voidptr(queue->entries, &pointer);
  auto* entry = static_cast<Entry*>(pointer);
  if (rc == 0 && entry) {
    *type = entry->type;
    if (data) {
      *data = entry->data;
    }
    if (remove) {
      ztl_mem_free(entry);
    }
  }
  return rc | zcore_mutex_unlock(queue->mutex);
}

}  // namespace

extern "C" {

zcore_msgq_t* zcore_msgq_create(void) {
  return static_cast<zcore_msgq_t*>(ztl_mem_calloc(1, sizeof(zcore_msgq_t)));
}

int zcore_msgq_init(zcore_msgq_t* queue) {
  if (!queue) {
    return ZCORE_ERROR;
  }
  // A member that cannot be set up stays null, so that later calls report 1
  // instead of using it.
  queue->mutex = zcore_mutex_create();
  if (queue->mutex) {
    int rc = zcore_mutex_init(queue->mutex, nullptr);
    if (rc != 0) {
      zcore_mutex_destroy(queue->mutex);
      queue->mutex = nullptr;
      return rc;
    }
  }
  queue->cond = zcore_cond_create();
  if (queue->cond) {
    int rc = zcore_cond_init(queue->cond, nullptr);
    if (rc != 0) {
      zcore_cond_destroy(queue->cond);
      queue->cond = nullptr;
      return rc;
    }
  }
  queue->entries = ztl_fifo_new();
  return ZCORE_OK;
}

int zcore_msgq_destroy(zcore_msgq_t* queue) {
  if (!queue) {
    return ZCORE_ERROR;
  }
  if (queue->entries) {
    releaseAll(queue->entries);
    ztl_fifo_destroy(queue->entries);
  }
  if (queue->mutex) {
    zcore_mutex_destroy(queue->mutex);
  }
  if (queue->cond) {
    zcore_cond_destroy(queue->cond);
  }
  ztl_mem_free(queue);
  return ZCORE_OK;
}

int zcore_msgq_send(zcore_msgq_t* queue, uint32_t type, void* data) {
  if (!complete(queue)) {
    return ZCORE_ERROR;
  }
  auto* entry = static_cast<Entry*>(ztl_mem_malloc(sizeof(Entry)));
  if (!entry) {
    return ZCORE_ERROR;
  }
  entry->type = type;
  entry->data = data;
  int rc = zcore_mutex_lock(queue->mutex);
  if (rc != 0) {
    ztl_mem_free(entry);
    return rc;
  }
  rc = ztl_fifo_push_voidptr(queue->entries, entry);
  if (rc != 0) {
    ztl_mem_free(entry);
  } else {
    rc = zcore_cond_broadcast(queue->cond);
  }
  return rc | zcore_mutex_unlock(queue->mutex);
}

int zcore_msgq_recv(zcore_msgq_t* queue, int32_t timeout_ms, uint32_t* type, void** data) {
  return take(queue, timeout_ms, type, data, true);
}

int zcore_msgq_peek(zcore_msgq_t* queue, int32_t timeout_ms, uint32_t* type, void** data) {
  return take(queue, timeout_ms, type, data, false);
}

int zcore_msgq_count(zcore_msgq_t* queue, uint32_t* count) {
  if (!complete(queue) || !count) {
    return ZCORE_ERROR;
  }
  int rc = zcore_mutex_lock(queue->mutex);
  if (rc != 0) {
    return rc;
  }
  rc = ztl_fifo_size(queue->entries, count);
  return rc | zcore_mutex_unlock(queue->mutex);
}

int zcore_msgq_flush(zcore_msgq_t* queue) {
  if (!complete(queue)) {
    return ZCORE_ERROR;
  }
  int rc = zcore_mutex_lock(queue->mutex);
  if (rc != 0) {
    return rc;
  }
  releaseAll(queue->entries);
  return zcore_mutex_unlock(queue->mutex);
}

}  // extern "C"
