/*
 * Wraps POSIX files, a monotonic stopwatch, threads, mutexes, condition variables, semaphores and
 * sleep behind C functions that work on heap-allocated handles. Thread attributes, mutexes, mutex
 * attributes and condition variables take two steps: create gives only zeroed memory, init makes
 * it usable, and destroy both tears down and frees. Files, timers, threads and semaphores are
 * ready as soon as their open or create call returns. File calls reduce failures to ZCORE codes,
 * while mutex and attribute calls pass the pthread error number through, so callers must not
 * compare the two kinds alike.
 */
#include "zcore/zcore_os.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ztl/ztl_mem.h"

namespace {

// Guards the file calls that take a handle. Closing frees the record, so the caller must drop the
// pointer afterwards instead of relying on this check.
bool isOpen(const zcore_file_t* file) {
  return file && file->open;
}

// Monotonic time does not jump when the wall clock is set, so differences are usable as durations.
// Nanoseconds are cut, not rounded: 2 s and 5999 ns give 2000005.
int64_t nowMicros() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One measurement of the cost of a clock reading; the first two readings
// only warm the path up.
int64_t measureOverhead() {
  nowMicros();
  nowMicros();
  int64_t first = nowMicros();
  int64_t second = nowMicros();
  return second - first;
}

// POSIX leaves transfers above SSIZE_MAX implementation-defined, and the result could not be held
// in ssize_t. A larger request is shortened here and shows up as a partial transfer.
size_t platformCount(uint64_t count) {
  return count > static_cast<uint64_t>(SSIZE_MAX) ? static_cast<size_t>(SSIZE_MAX)
                                                  : static_cast<size_t>(count);
}

}  // namespace

extern "C" {

int zcore_file_open(zcore_file_t** out, const char* path, uint32_t flags) {
  if (!out || !path) {
    return ZCORE_ERROR;
  }
  bool readOnly = flags & ZCORE_FILE_READ;
  bool writeOnly = flags & ZCORE_FILE_WRITE;
  bool readWrite = flags & ZCORE_FILE_READWRITE;
  // Exactly one of the three access flags must be set. READ together with WRITE is refused rather
  // than taken as READWRITE.
  if ((readOnly && writeOnly) || (readWrite && (readOnly || writeOnly)) ||
      !(readOnly || writeOnly || readWrite)) {
    return ZCORE_ERROR;
  }
  int oflags = O_RDONLY;
  if (!readOnly) {
    // A writable open without APPEND empties an existing file, and that includes READWRITE. A READ
    // open skips this branch, so it ignores APPEND and leaves the content alone.
    oflags = (writeOnly ? O_WRONLY : O_RDWR) | ((flags & ZCORE_FILE_APPEND) ? O_APPEND : O_TRUNC);
  }
  if (flags & ZCORE_FILE_CREATE) {
    oflags |= O_CREAT;
  }
  // The mode matters only when the open creates the file, and the process umask can narrow it
  // further.
  mode_t mode = (flags & ZCORE_FILE_PRIVATE) ? 0600 : 0644;
  int fd = open(path, oflags, mode);
  if (fd < 0) {
    return ZCORE_ERROR;
  }
  auto* file = static_cast<zcore_file_t*>(calloc(1, sizeof(zcore_file_t)));
  if (!file) {
    // Without a record nobody could close the descriptor later, so it is released here.
    close(fd);
    return ZCORE_NO_MEMORY;
  }
  file->fd = fd;
  file->flags = flags;
  file->open = 1;
  *out = file;
  return ZCORE_OK;
}

int zcore_file_close(zcore_file_t* file) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  if (file->fd >= 0) {
    close(file->fd);
  }
  memset(file, 0, sizeof(*file));
  // Pairs with the plain calloc in zcore_file_open; this record does not come from ztl_mem.
  free(file);
  return ZCORE_OK;
}

int zcore_file_exists(const char* path) {
  if (!path) {
    return 0;
  }
  // The test is whether the path opens for reading, so a file the process has no permission to
  // read is reported as 0.
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    return 0;
  }
  close(fd);
  return 1;
}

int zcore_file_delete(const char* path) {
  return path && unlink(path) == 0 ? ZCORE_OK : ZCORE_ERROR;
}

int zcore_file_tell(zcore_file_t* file, uint64_t* pos) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  if (!pos) {
    return ZCORE_ERROR;
  }
  off_t where = lseek(file->fd, 0, SEEK_CUR);
  *pos = static_cast<uint64_t>(where);
  return where < 0 ? ZCORE_ERROR : ZCORE_OK;
}

int zcore_file_seek(zcore_file_t* file, int64_t offset, uint32_t origin) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  int whence;
  switch (origin) {
    case ZCORE_SEEK_SET:
      whence = SEEK_SET;
      break;
    case ZCORE_SEEK_CUR:
      whence = SEEK_CUR;
      break;
    case ZCORE_SEEK_END:
      whence = SEEK_END;
      break;
    default:
      return ZCORE_ERROR;
  }
  // lseek accepts a position past the end; the file grows only if something is written there.
  return lseek(file->fd, static_cast<off_t>(offset), whence) < 0 ? ZCORE_ERROR : ZCORE_OK;
}

int zcore_file_size(zcore_file_t* file, uint64_t* size) {
  if (!size) {
    return ZCORE_ERROR;
  }
  *size = 0;
  if (!isOpen(file)) {
    return ZCORE_ERROR;
  }
  // The size is found by moving the shared file position to the end and back. At position 10 of a
  // 300-byte file, here is 10, end is 300, and the last lseek returns to 10. Another thread using
  // the same handle in between would read or write at the wrong place.
  off_t here = lseek(file->fd, 0, SEEK_CUR);
  if (here < 0) {
    return ZCORE_ERROR;
  }
  off_t end = lseek(file->fd, 0, SEEK_END);
  int rc = ZCORE_ERROR;
  if (end >= 0) {
    *size = static_cast<uint64_t>(end);
    rc = ZCORE_OK;
  }
  lseek(file->fd, here, SEEK_SET);
  return rc;
}

int zcore_file_read(zcore_file_t* file, void* buffer, uint64_t count, uint64_t* done) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  if (done) {
    *done = 0;
  }
  if (!buffer) {
    return ZCORE_ERROR;
  }
  ssize_t n;
  // A signal that arrives before any data was transferred is no failure, so the call is repeated.
  // A read that returns fewer bytes than asked is still ZCORE_OK; callers needing the full count
  // must loop using done.
  do {
    n = read(file->fd, buffer, platformCount(count));
  } while (n < 0 && errno == EINTR);
  // Zero bytes means the end of the file, and done stays 0.
  if (n == 0) {
    return ZCORE_END_OF_FILE;
  }
  if (n < 0) {
    return ZCORE_ERROR;
  }
  if (done) {
    *done = static_cast<uint64_t>(n);
  }
  return ZCORE_OK;
}

int zcore_file_read_at(zcore_file_t* file, void* buffer, uint64_t count, uint64_t offset, uint64_t* done) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  if (done) {
    *done = 0;
  }
  // An offset above INT64_MAX would turn negative in the cast, so it is refused before the seek.
  // The position really moves: after reading 20 bytes at offset 100, a plain read continues at
  // 120.
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      zcore_file_seek(file, static_cast<int64_t>(offset), ZCORE_SEEK_SET) != ZCORE_OK) {
    return ZCORE_ERROR;
  }
  return zcore_file_read(file, buffer, count, done);
}

int zcore_file_write(zcore_file_t* file, const void* buffer, uint64_t count, uint64_t* done) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  if (done) {
    *done = 0;
  }
  // A null buffer is accepted only for an empty write.
  if (!buffer && count > 0) {
    return ZCORE_ERROR;
  }
  // One write: fewer bytes than asked is 1 with the count written.
  ssize_t n;
  do {
    n = write(file->fd, buffer, platformCount(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return ZCORE_ERROR;
  }
  if (done) {
    *done = static_cast<uint64_t>(n);
  }
  return static_cast<uint64_t>(n) < count ? ZCORE_ERROR : ZCORE_OK;
}

int zcore_file_write_at(zcore_file_t* file, const void* buffer, uint64_t count, uint64_t offset,
                        uint64_t* done) {
  if (!isOpen(file)) {
    return ZCORE_NOT_OPEN;
  }
  // Seeks first, then writes, so the handle's position ends after the written bytes. On a file
  // opened with APPEND the system places the data at the end whatever offset was given.
  if (offset > static_cast<uint64_t>(INT64_MAX) ||
      zcore_file_seek(file, static_cast<int64_t>(offset), ZCORE_SEEK_SET) != ZCORE_OK) {
    return ZCORE_ERROR;
  }
  return zcore_file_write(file, buffer, count, done);
}

zcore_timer_t* zcore_timer_create(void) {
  // The zeroed record is a stopped timer with nothing accumulated and no overhead correction until
  // CALIBRATE is requested.
  return static_cast<zcore_timer_t*>(ztl_mem_calloc(1, sizeof(zcore_timer_t)));
}

int zcore_timer_destroy(zcore_timer_t* timer) {
  if (timer) {
    ztl_mem_free(timer);
  }
  return ZCORE_OK;
}

// Several flags may be combined in one call and are handled in the order of the blocks below, not
// in an order the caller picks. RESET with START begins a fresh measurement, and STOP with READ
// returns the new total. When several blocks produce a value, the last one wins; times are kept in
// microseconds and returned in seconds.
double zcore_timer(zcore_timer_t* timer, uint32_t flags) {
  if (!timer) {
    return 0.0;
  }
  constexpr uint32_t kCalibrated = 1;
  constexpr uint32_t kRunning = 2;
  double result = 0.0;
  if (flags & ZCORE_TIMER_CALIBRATE) {
    // Takes the smallest of 1001 samples, one here and 1000 in the loop, because preemption or
    // cache misses can only lengthen a sample.
    int64_t best = measureOverhead();
    for (int i = 1; i < 1001; ++i) {
      int64_t m = measureOverhead();
      if (m < best) {
        best = m;
      }
    }
    timer->overhead = best;
    timer->flags |= kCalibrated;
  }
  if (flags & ZCORE_TIMER_RESET) {
    timer->accumulated = 0;
  }
  if (flags & ZCORE_TIMER_START) {
    timer->start = nowMicros();
    timer->flags |= kRunning;
  }
  if (flags & ZCORE_TIMER_STOP) {
    int64_t now = nowMicros();
    // The cost of reading the clock is subtracted once per start and stop pair, so calibration
    // should come before the measurement.
    int64_t elapsed = now - timer->start - timer->overhead;
    timer->stop = now;
    timer->flags &= ~kRunning;
    timer->accumulated += elapsed;
    // STOP alone returns only this interval; READ is needed for the sum over all intervals since
    // the last reset.
    result = static_cast<double>(elapsed) / 1000000.0;
  }
  if (flags & ZCORE_TIMER_READ) {
    int64_t total = timer->accumulated;
    // Includes the interval in progress without ending it. With 1500000 accumulated, 500000 since
    // start and no overhead, the result is 2.0.
    if (timer->flags & kRunning) {
      total += nowMicros() - timer->start - timer->overhead;
    }
    result = static_cast<double>(total) / 1000000.0;
  }
  if (flags & ZCORE_TIMER_OVERHEAD) {
    result = static_cast<double>(timer->overhead) / 1000000.0;
  }
  return result;
}

zcore_thread_t* zcore_thread_create(zcore_thread_attr_t* attr, zcore_thread_fn routine, void* arg,
                                    uint32_t word, const char* name, int32_t priority) {
  if (!routine) {
    return nullptr;
  }
  auto* thread = static_cast<zcore_thread_t*>(ztl_mem_calloc(1, sizeof(zcore_thread_t)));
  if (!thread) {
    return nullptr;
  }
  // A null attr gives the default, a joinable thread. A given attr must already have gone through
  // zcore_thread_attr_init.
  if (pthread_create(&thread->id, attr ? &attr->attr : nullptr, routine, arg) != 0) {
    ztl_mem_free(thread);
    return nullptr;
  }
  thread->word = word;
  if (name) {
    // Longer names are cut to leave room for the terminator.
    size_t n = strnlen(name, sizeof(thread->name) - 1);
    memcpy(thread->name, name, n);
    thread->name[n] = '\0';
  }
  if (priority != 0) {
    zcore_thread_set_priority(thread, priority);
  }
  return thread;
}

int zcore_thread_destroy(zcore_thread_t* thread) {
  if (!thread) {
    return ZCORE_ERROR;
  }
  // Frees the record only; the thread itself goes on running. Join or detach must come first,
  // since both need the id stored here.
  ztl_mem_free(thread);
  return ZCORE_OK;
}

int zcore_thread_join(zcore_thread_t* thread, void** result) {
  if (!thread) {
    return ZCORE_ERROR;
  }
  return pthread_join(thread->id, result) == 0 ? ZCORE_OK : ZCORE_ERROR;
}

int zcore_thread_detach(zcore_thread_t* thread) {
  if (!thread) {
    return ZCORE_ERROR;
  }
  return pthread_detach(thread->id) == 0 ? ZCORE_OK : ZCORE_ERROR;
}

int zcore_thread_cancel(zcore_thread_t* thread) {
  if (!thread) {
    return ZCORE_ERROR;
  }
  // This only requests cancellation; by default the thread ends at its next cancellation point,
  // and a joinable one must still be joined.
  return pthread_cancel(thread->id) == 0 ? ZCORE_OK : ZCORE_ERROR;
}

void zcore_thread_exit(void* result) {
  pthread_exit(result);
}

int zcore_thread_self(pthread_t* out) {
  if (!out) {
    return ZCORE_ERROR;
  }
  *out = pthread_self();
  return ZCORE_OK;
}

int zcore_thread_equal(const pthread_t* a, const pthread_t* b) {
  if (!a || !b) {
    return 1;
  }
  return pthread_equal(*a, *b) ? 1 : 0;
}

int zcore_thread_get_priority(zcore_thread_t* /*thread*/, int32_t* out) {
  if (out) {
    *out = 0;
  }
  return ZCORE_OK;
}

// Priorities are accepted and ignored: every thread of the system runs at
// the default priority.
int zcore_thread_set_priority(zcore_thread_t* /*thread*/, int32_t /*value*/) {
  return ZCORE_OK;
}

zcore_thread_attr_t* zcore_thread_attr_create(void) {
  return static_cast<zcore_thread_attr_t*>(ztl_mem_calloc(1, sizeof(zcore_thread_attr_t)));
}

int zcore_thread_attr_init(zcore_thread_attr_t* attr) {
  if (!attr) {
    return ZCORE_ERROR;
  }
  return pthread_attr_init(&attr->attr);
}

int zcore_thread_attr_set_detached(zcore_thread_attr_t* attr, int32_t state) {
  if (!attr || (state != 0 && state != 1)) {
    return ZCORE_ERROR;
  }
  // State 1 means detached, 0 joinable. A thread created detached must not be joined or detached
  // again.
  return pthread_attr_setdetachstate(&attr->attr, state ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
}

int zcore_thread_attr_destroy(zcore_thread_attr_t* attr) {
  if (!attr) {
    return ZCORE_ERROR;
  }
  int rc = pthread_attr_destroy(&attr->attr);
  // The record is freed even when the pthread call reports an error, so the pointer is gone
  // whatever the return value.
  ztl_mem_free(attr);
  return rc;
}

zcore_mutex_t* zcore_mutex_create(void) {
  return static_cast<zcore_mutex_t*>(ztl_mem_calloc(1, sizeof(zcore_mutex_t)));
}

int zcore_mutex_init(zcore_mutex_t* mutex, zcore_mutexattr_t* attr) {
  if (!mutex) {
    return ZCORE_ERROR;
  }
  // A caller's attribute object decides the type, so one left at its defaults does not give the
  // recursive mutex that a null attr gives.
  if (attr) {
    return pthread_mutex_init(&mutex->mutex, &attr->attr);
  }
  pthread_mutexattr_t recursive;
  int rc = pthread_mutexattr_init(&recursive);
  if (rc != 0) {
    return rc;
  }
  // With the recursive type the owning thread may lock again without blocking, and must unlock as
  // many times as it locked.
  rc = pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) {
    rc = pthread_mutex_init(&mutex->mutex, &recursive);
  }
  // The mutex keeps no tie to the attribute object after init, so it can be destroyed whether or
  // not init succeeded.
  pthread_mutexattr_destroy(&recursive);
  return rc;
}

int zcore_mutex_lock(zcore_mutex_t* mutex) {
  return mutex ? pthread_mutex_lock(&mutex->mutex) : ZCORE_ERROR;
}

int zcore_mutex_trylock(zcore_mutex_t* mutex) {
  // A mutex held by another thread yields EBUSY, not a ZCORE code.
  return mutex ? pthread_mutex_trylock(&mutex->mutex) : ZCORE_ERROR;
}

int zcore_mutex_unlock(zcore_mutex_t* mutex) {
  return mutex ? pthread_mutex_unlock(&mutex->mutex) : ZCORE_ERROR;
}

int zcore_mutex_timedlock(zcore_mutex_t* mutex, const struct timespec* deadline) {
  if (!mutex || !deadline) {
    return ZCORE_ERROR;
  }
  // The deadline is an absolute wall-clock time, not a duration. Expiry comes back as ETIMEDOUT,
  // unlike zcore_cond_timedwait, which translates it.
  return pthread_mutex_timedlock(&mutex->mutex, deadline);
}

int zcore_mutex_destroy(zcore_mutex_t* mutex) {
  if (!mutex) {
    return ZCORE_ERROR;
  }
  // The mutex must be unlocked and unused by other threads, because its memory is released next.
  int rc = pthread_mutex_destroy(&mutex->mutex);
  ztl_mem_free(mutex);
  return rc;
}

zcore_mutexattr_t* zcore_mutexattr_create(void) {
  return static_cast<zcore_mutexattr_t*>(ztl_mem_calloc(1, sizeof(zcore_mutexattr_t)));
}

int zcore_mutexattr_init(zcore_mutexattr_t* attr) {
  return attr ? pthread_mutexattr_init(&attr->attr) : ZCORE_ERROR;
}

int zcore_mutexattr_destroy(zcore_mutexattr_t* attr) {
  if (!attr) {
    return ZCORE_ERROR;
  }
  int rc = pthread_mutexattr_destroy(&attr->attr);
  ztl_mem_free(attr);
  return rc;
}

zcore_cond_t* zcore_cond_create(void) {
  return static_cast<zcore_cond_t*>(ztl_mem_calloc(1, sizeof(zcore_cond_t)));
}

int zcore_cond_init(zcore_cond_t* cond, const pthread_condattr_t* attr) {
  return cond ? pthread_cond_init(&cond->cond, attr) : ZCORE_ERROR;
}

int zcore_cond_wait(zcore_cond_t* cond, zcore_mutex_t* mutex) {
  if (!cond || !mutex) {
    return ZCORE_ERROR;
  }
  // The caller must hold the mutex, locked just once: the wait gives up a single level, so a
  // deeper recursive lock would keep other threads out. The mutex is held again on return. Wakeups
  // can be spurious, so the condition must be tested in a loop.
  return pthread_cond_wait(&cond->cond, &mutex->mutex);
}

int zcore_cond_timedwait(zcore_cond_t* cond, zcore_mutex_t* mutex, const struct timespec* deadline) {
  if (!cond || !mutex || !deadline) {
    return ZCORE_ERROR;
  }
  int rc = pthread_cond_timedwait(&cond->cond, &mutex->mutex, deadline);
  if (rc == 0) {
    return ZCORE_OK;
  }
  // Lets callers tell an expired deadline from a real failure; the mutex is held again after a
  // timeout too.
  return rc == ETIMEDOUT ? ZCORE_TIMEOUT : ZCORE_ERROR;
}

struct timespec zcore_deadline_after_ms(const struct timeval* now, int32_t ms) {
  struct timespec deadline;
  // Whole seconds and the remainder are split before scaling, in 64 bits. For 10 s 900000 us plus
  // 250 ms, nsec is 1150000000 and is carried to 11 s 150000000 ns. For 10 s 200000 us minus 1500
  // ms, sec is 9 and nsec is -300000000, which borrows to 8 s 700000000 ns.
  int64_t sec = static_cast<int64_t>(now->tv_sec) + ms / 1000;
  int64_t nsec = static_cast<int64_t>(ms % 1000) * 1000000 + static_cast<int64_t>(now->tv_usec) * 1000;
  // A negative remainder borrows from the seconds, so that a negative wait
  // is a deadline in the past rather than an invalid one.
  while (nsec > 999999999) {
    nsec -= 1000000000;
    ++sec;
  }
  while (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  deadline.tv_sec = static_cast<time_t>(sec);
  deadline.tv_nsec = static_cast<long>(nsec);
  return deadline;
}

int zcore_cond_timedwait_ms(zcore_cond_t* cond, zcore_mutex_t* mutex, int32_t ms) {
  if (!cond || !mutex) {
    return ZCORE_ERROR;
  }
  struct timeval now;
  // Condition variables measure deadlines on the realtime clock by default, so now must come from
  // the same clock. One initialised with an attribute that selects another clock does not fit this
  // call. With ms of 0 or less the deadline has already passed.
  gettimeofday(&now, nullptr);
  struct timespec deadline = zcore_deadline_after_ms(&now, ms);
  return zcore_cond_timedwait(cond, mutex, &deadline);
}

int zcore_cond_signal(zcore_cond_t* cond) {
  // A signal is not remembered: with no thread waiting it has no effect, so the shared state must
  // be changed under the mutex as well.
  return cond ? pthread_cond_signal(&cond->cond) : ZCORE_ERROR;
}

int zcore_cond_broadcast(zcore_cond_t* cond) {
  return cond ? pthread_cond_broadcast(&cond->cond) : ZCORE_ERROR;
}

int zcore_cond_destroy(zcore_cond_t* cond) {
  if (!cond) {
    return ZCORE_ERROR;
  }
  // No thread may still be waiting, since the memory goes away right after.
  pthread_cond_destroy(&cond->cond);
  ztl_mem_free(cond);
  return ZCORE_OK;
}

zcore_sem_t* zcore_sem_create(int32_t shared, uint32_t value) {
  auto* handle = static_cast<zcore_sem_t*>(ztl_mem_calloc(1, sizeof(zcore_sem_t)));
  if (!handle) {
    return nullptr;
  }
  handle->sem = static_cast<sem_t*>(ztl_mem_calloc(1, sizeof(sem_t)));
  if (!handle->sem || sem_init(handle->sem, shared ? 1 : 0, value) != 0) {
    ztl_mem_free(handle->sem);
    ztl_mem_free(handle);
    return nullptr;
  }
  // Marks the sem_t as allocated here, which makes zcore_sem_close refuse it and zcore_sem_destroy
  // tear it down. Handles from zcore_sem_open keep the 0 from calloc.
  handle->owned = 1;
  return handle;
}

zcore_sem_t* zcore_sem_open(const char* name, uint32_t flags, uint32_t mode, uint32_t value) {
  if (!name) {
    return nullptr;
  }
  int oflags = 0;
  if (flags & ZCORE_SEM_CREATE) {
    oflags |= O_CREAT;
  }
  if (flags & ZCORE_SEM_EXCLUSIVE) {
    oflags |= O_EXCL;
  }
  // Mode and value take effect only if this call creates the semaphore; an existing one keeps its
  // own.
  sem_t* sem = sem_open(name, oflags, static_cast<mode_t>(mode), value);
  if (sem == SEM_FAILED) {
    return nullptr;
  }
  auto* handle = static_cast<zcore_sem_t*>(ztl_mem_calloc(1, sizeof(zcore_sem_t)));
  if (!handle) {
    sem_close(sem);
    return nullptr;
  }
  handle->sem = sem;
  return handle;
}

int zcore_sem_wait(zcore_sem_t* sem) {
  // Failure is the system's -1 with the reason in errno, and a signal can interrupt the wait, so
  // callers must check before assuming they hold a unit.
  return sem && sem->sem ? sem_wait(sem->sem) : ZCORE_ERROR;
}

int zcore_sem_trywait(zcore_sem_t* sem) {
  return sem && sem->sem ? sem_trywait(sem->sem) : ZCORE_ERROR;
}

int zcore_sem_post(zcore_sem_t* sem) {
  return sem && sem->sem ? sem_post(sem->sem) : ZCORE_ERROR;
}

int zcore_sem_getvalue(zcore_sem_t* sem, int* out) {
  if (!sem || !sem->sem || !out) {
    return ZCORE_ERROR;
  }
  // The value is a snapshot and may be outdated as soon as it is returned.
  return sem_getvalue(sem->sem, out);
}

int zcore_sem_close(zcore_sem_t* sem) {
  // Only named semaphores are closed; an unnamed one is released by destroy.
  if (!sem || !sem->sem || sem->owned) {
    return ZCORE_ERROR;
  }
  int rc = sem_close(sem->sem);
  if (rc == 0) {
    // Clearing the pointer makes later wait, post and close calls on this handle return
    // ZCORE_ERROR. The handle record itself still needs zcore_sem_destroy.
    sem->sem = nullptr;
  }
  return rc;
}

int zcore_sem_destroy(zcore_sem_t* sem) {
  if (!sem) {
    return ZCORE_ERROR;
  }
  // For a named semaphore only the record is freed, so zcore_sem_close has to come first.
  if (sem->owned && sem->sem) {
    sem_destroy(sem->sem);
    ztl_mem_free(sem->sem);
  }
  ztl_mem_free(sem);
  return ZCORE_OK;
}

int zcore_sleep_ms(uint32_t ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below one second, as
  // nanosleep requires.
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep stores the unslept time in left, so the retry waits only for the rest
  // instead of starting over.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return ZCORE_OK;
}

int zcore_gettimeofday(struct timeval* tv, void* zone) {
  return gettimeofday(tv, static_cast<struct timezone*>(zone));
}

}  // extern "C"
