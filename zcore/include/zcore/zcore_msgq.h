// In-process message queue: a first-in-first-out list of {type, data}
// entries guarded by a recursive mutex and a condition. Any number of
// threads may send and receive; receivers get the oldest entry first.
#pragma once

#include <stdint.h>

#include "zcore/zcore_os.h"
#include "ztl/ztl_object.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zcore_msgq {
  zcore_mutex_t* mutex;  // recursive
  zcore_cond_t* cond;    // broadcast on every send
  ztl_object* entries;   // ztl fifo of pointers to entries, newest at the front
} zcore_msgq_t;

// A record with every member null; zcore_msgq_init fills it.
zcore_msgq_t* zcore_msgq_create(void);
int zcore_msgq_init(zcore_msgq_t* queue);
// Destroys the members and the entries still queued, then the record.
int zcore_msgq_destroy(zcore_msgq_t* queue);
// `data` is one pointer-sized word (a number or a pointer); it is not followed.
int zcore_msgq_send(zcore_msgq_t* queue, uint32_t type, void* data);
// Takes the oldest entry. timeout_ms > 0 waits once, at most that long (100
// when nothing arrived; 0 with type 0 when woken to a queue another receiver
// emptied), 0 waits until an entry arrives, < 0 polls (0 with type 0 when
// empty). On every path that delivers nothing *type (and *data) are 0.
int zcore_msgq_recv(zcore_msgq_t* queue, int32_t timeout_ms, uint32_t* type, void** data);
// As receive, but the entry stays queued.
int zcore_msgq_peek(zcore_msgq_t* queue, int32_t timeout_ms, uint32_t* type, void** data);
int zcore_msgq_count(zcore_msgq_t* queue, uint32_t* count);
// Discards every queued entry.
int zcore_msgq_flush(zcore_msgq_t* queue);

#ifdef __cplusplus
}
#endif
