// Operating-system layer of the core library: plain functions over small
// handle records for files, a stopwatch, threads, mutexes, conditions,
// semaphores, sleeping and the clock. Every function checks its handle and
// reports one of the codes below, or forwards the platform's own result
// where its row says so.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

enum zcore_result {
  ZCORE_OK = 0,
  ZCORE_ERROR = 1,  // failure, null handle or argument, argument out of range
  ZCORE_END_OF_FILE = 2,
  ZCORE_NOT_OPEN = 3,
  ZCORE_NO_MEMORY = 4,
  ZCORE_TIMEOUT = 100
};

// Open flags.
enum zcore_file_flags {
  ZCORE_FILE_READ = 1,
  ZCORE_FILE_WRITE = 2,
  ZCORE_FILE_READWRITE = 4,
  ZCORE_FILE_CREATE = 8,
  ZCORE_FILE_APPEND = 16,
  // A file created by this open is readable by its owner only (0600)
  // instead of 0644.
  ZCORE_FILE_PRIVATE = 32
};

enum zcore_file_origin { ZCORE_SEEK_SET = 1, ZCORE_SEEK_CUR = 2, ZCORE_SEEK_END = 3 };

typedef struct zcore_file {
  int32_t fd;
  uint32_t flags;
  uint32_t open;  // 1 while the handle is valid
} zcore_file_t;

// Creates the file with mode 0644 (0600 with ZCORE_FILE_PRIVATE) when
// ZCORE_FILE_CREATE is given. 1 for a bad flag combination or when the open
// fails, 4 when the handle cannot be allocated.
int zcore_file_open(zcore_file_t** out, const char* path, uint32_t flags);
int zcore_file_close(zcore_file_t* file);
// 1 when the path can be opened for reading, else 0.
int zcore_file_exists(const char* path);
int zcore_file_delete(const char* path);
int zcore_file_tell(zcore_file_t* file, uint64_t* pos);
int zcore_file_seek(zcore_file_t* file, int64_t offset, uint32_t origin);
// Size of the open file; the position is kept. 0, or 1 with size 0.
int zcore_file_size(zcore_file_t* file, uint64_t* size);
// One read of at most `count` bytes: 2 when it returns no bytes, 1 on failure.
int zcore_file_read(zcore_file_t* file, void* buffer, uint64_t count, uint64_t* done);
int zcore_file_read_at(zcore_file_t* file, void* buffer, uint64_t count, uint64_t offset, uint64_t* done);
// One write of at most `count` bytes: 1 when it fails, or with the bytes
// written in *done when it took fewer than asked.
int zcore_file_write(zcore_file_t* file, const void* buffer, uint64_t count, uint64_t* done);
int zcore_file_write_at(zcore_file_t* file, const void* buffer, uint64_t count, uint64_t offset,
                        uint64_t* done);

// Stopwatch command flags, applied in this order within one call.
enum zcore_timer_flags {
  ZCORE_TIMER_CALIBRATE = 1,
  ZCORE_TIMER_RESET = 2,
  ZCORE_TIMER_START = 4,
  ZCORE_TIMER_STOP = 8,
  ZCORE_TIMER_READ = 16,
  ZCORE_TIMER_OVERHEAD = 32
};

// Times are microseconds of a monotonic clock, kept in 64 bits.
typedef struct zcore_timer {
  int64_t overhead;  // cost of one clock reading
  int64_t start;
  int64_t stop;
  int64_t accumulated;
  uint32_t flags;  // 1 calibrated, 2 running
} zcore_timer_t;

zcore_timer_t* zcore_timer_create(void);
int zcore_timer_destroy(zcore_timer_t* timer);
// Seconds: the run just stopped (8), the running or accumulated time (16)
// or the overhead (32); 0.0 for a null stopwatch.
double zcore_timer(zcore_timer_t* timer, uint32_t flags);

typedef struct zcore_thread {
  pthread_t id;
  uint32_t word;  // caller word, stored unchanged
  char name[16];  // at most 15 characters, always terminated
} zcore_thread_t;

typedef struct zcore_thread_attr {
  pthread_attr_t attr;
} zcore_thread_attr_t;

typedef void* (*zcore_thread_fn)(void* arg);

// Starts a thread; null when allocation or the platform fails. The name is
// kept in the handle only.
zcore_thread_t* zcore_thread_create(zcore_thread_attr_t* attr, zcore_thread_fn routine, void* arg,
                                    uint32_t word, const char* name, int32_t priority);
// Releases the handle; the thread is neither joined nor detached.
int zcore_thread_destroy(zcore_thread_t* thread);
int zcore_thread_join(zcore_thread_t* thread, void** result);
int zcore_thread_detach(zcore_thread_t* thread);
int zcore_thread_cancel(zcore_thread_t* thread);
void zcore_thread_exit(void* result);
int zcore_thread_self(pthread_t* out);
// 1 when equal, 0 when different; 1 when either pointer is null.
int zcore_thread_equal(const pthread_t* a, const pthread_t* b);
int zcore_thread_get_priority(zcore_thread_t* thread, int32_t* out);
int zcore_thread_set_priority(zcore_thread_t* thread, int32_t value);
zcore_thread_attr_t* zcore_thread_attr_create(void);
int zcore_thread_attr_init(zcore_thread_attr_t* attr);
// state 0 joinable, 1 detached; 1 for any other state.
int zcore_thread_attr_set_detached(zcore_thread_attr_t* attr, int32_t state);
int zcore_thread_attr_destroy(zcore_thread_attr_t* attr);

typedef struct zcore_mutex {
  pthread_mutex_t mutex;
} zcore_mutex_t;

typedef struct zcore_mutexattr {
  pthread_mutexattr_t attr;
} zcore_mutexattr_t;

// Zeroed storage that zcore_mutex_init still has to initialise.
zcore_mutex_t* zcore_mutex_create(void);
// With a null attribute the mutex is recursive.
int zcore_mutex_init(zcore_mutex_t* mutex, zcore_mutexattr_t* attr);
int zcore_mutex_lock(zcore_mutex_t* mutex);
int zcore_mutex_trylock(zcore_mutex_t* mutex);
int zcore_mutex_unlock(zcore_mutex_t* mutex);
// Absolute CLOCK_REALTIME deadline; the platform's time-out error is returned as is.
int zcore_mutex_timedlock(zcore_mutex_t* mutex, const struct timespec* deadline);
int zcore_mutex_destroy(zcore_mutex_t* mutex);
zcore_mutexattr_t* zcore_mutexattr_create(void);
int zcore_mutexattr_init(zcore_mutexattr_t* attr);
int zcore_mutexattr_destroy(zcore_mutexattr_t* attr);

typedef struct zcore_cond {
  pthread_cond_t cond;
} zcore_cond_t;

zcore_cond_t* zcore_cond_create(void);
int zcore_cond_init(zcore_cond_t* cond, const pthread_condattr_t* attr);
int zcore_cond_wait(zcore_cond_t* cond, zcore_mutex_t* mutex);
// Absolute CLOCK_REALTIME deadline: 0 signalled, 100 deadline passed, 1 other failure.
int zcore_cond_timedwait(zcore_cond_t* cond, zcore_mutex_t* mutex, const struct timespec* deadline);
// The deadline is now plus `ms`; a negative `ms` is a deadline already past.
int zcore_cond_timedwait_ms(zcore_cond_t* cond, zcore_mutex_t* mutex, int32_t ms);
// The deadline zcore_cond_timedwait_ms uses for `ms` from `now`.
struct timespec zcore_deadline_after_ms(const struct timeval* now, int32_t ms);
int zcore_cond_signal(zcore_cond_t* cond);
int zcore_cond_broadcast(zcore_cond_t* cond);
int zcore_cond_destroy(zcore_cond_t* cond);

enum zcore_sem_flags { ZCORE_SEM_CREATE = 1, ZCORE_SEM_EXCLUSIVE = 2 };

typedef struct zcore_sem {
  sem_t* sem;
  int32_t owned;  // 1 for unnamed semaphores whose storage the handle owns
} zcore_sem_t;

zcore_sem_t* zcore_sem_create(int32_t shared, uint32_t value);
zcore_sem_t* zcore_sem_open(const char* name, uint32_t flags, uint32_t mode, uint32_t value);
int zcore_sem_wait(zcore_sem_t* sem);
int zcore_sem_trywait(zcore_sem_t* sem);
int zcore_sem_post(zcore_sem_t* sem);
int zcore_sem_getvalue(zcore_sem_t* sem, int* out);
int zcore_sem_close(zcore_sem_t* sem);
int zcore_sem_destroy(zcore_sem_t* sem);

// Suspends the calling thread for `ms` milliseconds (the full 32-bit range).
int zcore_sleep_ms(uint32_t ms);
int zcore_gettimeofday(struct timeval* tv, void* zone);

#ifdef __cplusplus
}
#endif
