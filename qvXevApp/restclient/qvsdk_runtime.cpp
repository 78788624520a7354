/*
 * Holds the process-wide services under the REST client: one shared logger, a replaceable
 * allocator, a table of stdio functions, and the one-time setup of libcurl and of the TLS
 * library's locks. Calls that need a logger go through logger(), which creates it on first use and
 * then gives the same one to later callers. Allocations pass through the active function table, so
 * a custom table has to be in place before the first block is handed out. The lock callbacks exist
 * only for OpenSSL before 1.1.0; with later versions their setup and cleanup do nothing.
 */
#include "restclient/qvsdk_runtime.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/opensslv.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "restclient/qvsdk_result.h"
#include "zcore/zcore_os.h"

namespace {

// Loaded without a lock on the fast path, but stored only with gLogCreate held, so creating,
// replacing and destroying the logger cannot interleave.
std::atomic<zcore_log_t*> gLog{nullptr};
std::mutex gLogCreate;
std::mutex gCurlInit;
std::atomic<int> gCurlInitialised{0};

// Creates the logger once, also when two threads log for the first time
// together.
zcore_log_t* logger() {
  zcore_log_t* log = gLog.load();
  if (log) {
    return log;
  }
  std::lock_guard<std::mutex> hold(gLogCreate);
  // Another thread may have stored a logger between the first load and the lock, so it is looked
  // up again; creating a second would lose the first. A failed creation leaves null, and the next
  // call tries again.
  log = gLog.load();
  if (!log) {
    log = zcore_log_create();
    gLog.store(log);
  }
  return log;
}

}  // namespace

int qvsdk_log_init(void) {
  return logger() ? 0 : QVSDK_ERR_GENERAL;
}

zcore_log_t* qvsdk_log_get_handle(void) {
  return gLog.load();
}

// The logger being replaced is not destroyed here. After a null handle, the next call that goes
// through logger() creates a new one.
int qvsdk_log_set_handle(zcore_log_t* log) {
  std::lock_guard<std::mutex> hold(gLogCreate);
  gLog.store(log);
  return 0;
}

int qvsdk_log_destroy(void) {
  std::lock_guard<std::mutex> hold(gLogCreate);
  // The pointer leaves gLog before the logger is destroyed, so a later call finds null and creates
  // a new logger instead of picking up the dead one.
  zcore_log_t* log = gLog.exchange(nullptr);
  if (log) {
    zcore_log_destroy(log);
  }
  return 0;
}

// Expands to a whole function body, return included: it declares `log`, which the forwarded call
// names as its argument, and gives QVSDK_ERR_GENERAL when no logger can be made.
#define QVSDK_FORWARD(call)    \
  zcore_log_t* log = logger(); \
  if (!log) {                  \
    return QVSDK_ERR_GENERAL;  \
  }                            \
  return call;

int qvsdk_log_set_outputs(uint32_t bits) {
  // Only the low four bits are passed on: 31 becomes 15.
  QVSDK_FORWARD(zcore_log_set_outputs(log, bits & 15u))
}
int qvsdk_log_get_outputs(uint32_t* bits) {
  QVSDK_FORWARD(zcore_log_get_outputs(log, bits))
}
int qvsdk_log_set_max_level(uint32_t level) {
  QVSDK_FORWARD(zcore_log_set_max_level(log, level))
}
int qvsdk_log_get_max_level(uint32_t* level) {
  QVSDK_FORWARD(zcore_log_get_max_level(log, level))
}
int qvsdk_log_set_level_mask(uint32_t mask) {
  QVSDK_FORWARD(zcore_log_set_level_mask(log, mask))
}
int qvsdk_log_get_level_mask(uint32_t* mask) {
  QVSDK_FORWARD(zcore_log_get_level_mask(log, mask))
}
int qvsdk_log_set_module_mask(uint32_t mask) {
  QVSDK_FORWARD(zcore_log_set_module_mask(log, mask))
}
int qvsdk_log_get_module_mask(uint32_t* mask) {
  QVSDK_FORWARD(zcore_log_get_module_mask(log, mask))
}
int qvsdk_log_open_file(const char* path, const char* mode) {
  QVSDK_FORWARD(zcore_log_open_file(log, path, mode))
}
int qvsdk_log_close_file(void) {
  QVSDK_FORWARD(zcore_log_close_file(log))
}
int qvsdk_log_set_stream(FILE* stream) {
  QVSDK_FORWARD(zcore_log_set_stream(log, stream))
}
int qvsdk_log_add_callback(zcore_log_callback callback) {
  QVSDK_FORWARD(zcore_log_add_callback(log, callback))
}
int qvsdk_log_remove_callback(zcore_log_callback callback) {
  QVSDK_FORWARD(zcore_log_remove_callback(log, callback))
}

#undef QVSDK_FORWARD

int qvsdk_log_get_stream(FILE** stream) {
  zcore_log_t* log = logger();
  if (!log) {
    return QVSDK_ERR_GENERAL;
  }
  if (!stream) {
    return 0;
  }
  return zcore_log_get_stream(log, stream);
}

int qvsdk_log_get_file(const char** path, const char** mode) {
  // Reads gLog directly, so asking for the file does not create a logger; both outputs are then
  // set to null along with the error.
  zcore_log_t* log = gLog.load();
  if (!log) {
    if (path) {
      *path = nullptr;
    }
    if (mode) {
      *mode = nullptr;
    }
    return QVSDK_ERR_GENERAL;
  }
  return zcore_log_get_file(log, path, mode);
}

int qvsdk_log_enabled(uint32_t module, uint32_t level) {
  zcore_log_t* log = logger();
  if (!log || (log->module_mask & module) == 0) {
    return 0;
  }
  // A level passes in either of two ways. With max_level 3 and level_mask 8, level 8 fails the
  // comparison but matches the mask, so the result is 1; level 4 fails both and gives 0.
  return level <= log->max_level || (log->level_mask & level) != 0;
}

int qvsdk_log(uint32_t module, uint32_t level, const char* format, ...) {
  zcore_log_t* log = logger();
  if (!log) {
    return QVSDK_ERR_GENERAL;
  }
  va_list args;
  va_start(args, format);
  int result = zcore_log_vprintf(log, module, level, format, args);
  va_end(args);
  return result;
}

const qvsdk_orvanta_mem_ifc qvsdk_orvanta_mem_ifc_default = {malloc, free, calloc, realloc};
const qvsdk_orvanta_mem_ifc* qvsdk_orvanta_mem_ifc_active = &qvsdk_orvanta_mem_ifc_default;

void* qvsdk_orvanta_malloc(size_t size) {
  return qvsdk_orvanta_mem_ifc_active->malloc_fn(size);
}

void qvsdk_orvanta_free(void* block) {
  // Null stops here, so callers can free fields that were never set and a custom free_fn is not
  // called for them.
  if (block) {
    qvsdk_orvanta_mem_ifc_active->free_fn(block);
  }
}

void* qvsdk_orvanta_calloc(size_t count, size_t size) {
  return qvsdk_orvanta_mem_ifc_active->calloc_fn(count, size);
}

void* qvsdk_orvanta_realloc(void* block, size_t size) {
  return qvsdk_orvanta_mem_ifc_active->realloc_fn(block, size);
}

// The table is kept by pointer and must outlive its use. Blocks are freed through whichever table
// is active at that moment, so switching while blocks are live would pass them to a foreign
// free_fn. Null restores the default.
int qvsdk_orvanta_set_mem_ifc(const qvsdk_orvanta_mem_ifc* table) {
  qvsdk_orvanta_mem_ifc_active = table ? table : &qvsdk_orvanta_mem_ifc_default;
  return 0;
}

// Null comes back both for a null text and for a failed allocation; a caller that must tell them
// apart has to check its input too.
char* qvsdk_orvanta_strdup(const char* text) {
  if (!text) {
    return nullptr;
  }
  size_t length = strlen(text);
  char* copy = static_cast<char*>(qvsdk_orvanta_malloc(length + 1));
  if (copy) {
    memcpy(copy, text, length + 1);
  }
  return copy;
}

const qvsdk_orvanta_fileio_ifc qvsdk_orvanta_fileio_ifc_stdio = {fopen, fread, fwrite, fseek, ftell, fclose};

#if OPENSSL_VERSION_NUMBER < 0x10100000L
// TLS libraries before 1.1.0 serialise their shared state through locks the
// application provides.
namespace {
int32_t gLockCount = 0;
zcore_mutex_t** gLocks = nullptr;
}  // namespace

extern "C" void threadsafe_openssl_threadid_callback(CRYPTO_THREADID* id) {
  pthread_t self;
  zcore_thread_self(&self);
  CRYPTO_THREADID_set_numeric(id, static_cast<unsigned long>(self));
}

extern "C" void threadsafe_openssl_locking_callback(int mode, int index, const char*, int) {
  if (index >= gLockCount) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
              "%s %d threadsafe_openssl_locking_callback: error trying to index beyond mutex_buf %d >= %d\n",
              __FILE__, __LINE__, index, gLockCount);
    return;
  }
  // The library uses one callback for both directions; the CRYPTO_LOCK bit in `mode` tells locking
  // from unlocking.
  if (mode & CRYPTO_LOCK) {
    if (zcore_mutex_lock(gLocks[index]) != 0) {
      qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
                "%s %d threadsafe_openssl_locking_callback: error zcore_mutex_lock %d\n", __FILE__, __LINE__,
                index);
    }
  } else if (zcore_mutex_unlock(gLocks[index]) != 0) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
              "%s %d threadsafe_openssl_locking_callback: error zcore_mutex_unlock %d\n", __FILE__, __LINE__,
              index);
  }
}

int qvsdk_orvanta_multithread_safe_openssl(void) {
  if (gLocks) {
    return 0;
  }
  int32_t count = CRYPTO_num_locks();
  gLocks = static_cast<zcore_mutex_t**>(qvsdk_orvanta_calloc(count, sizeof(zcore_mutex_t*)));
  if (!gLocks) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
              "%s %d qvsdk_orvanta_multithread_safe_openssl: NULL malloc of mutexes\n", __FILE__, __LINE__);
    return QVSDK_ERR_NO_MEMORY;
  }
  for (int32_t i = 0; i < count; ++i) {
    gLocks[i] = zcore_mutex_create();
    if (!gLocks[i] || zcore_mutex_init(gLocks[i], nullptr) != 0) {
      qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
                "%s %d qvsdk_orvanta_multithread_safe_openssl: zcore_mutex_init fail [%d]\n", __FILE__,
                __LINE__, i);
      // Includes entry i itself, which may exist although its init failed; the null check covers
      // the case where it was not even created.
      for (int32_t j = 0; j <= i; ++j) {
        if (gLocks[j]) {
          zcore_mutex_destroy(gLocks[j]);
        }
      }
      qvsdk_orvanta_free(gLocks);
      gLocks = nullptr;
      return QVSDK_ERR_GENERAL;
    }
  }
  // Set once all the mutexes exist and before the locking callback is installed, since the
  // callback refuses any index at or above this count.
  gLockCount = count;
  if (!CRYPTO_THREADID_set_callback(threadsafe_openssl_threadid_callback)) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR,
              "%s %d qvsdk_orvanta_multithread_safe_openssl: CRYPTO_THREADID_set_callback: callback already "
              "set! continuing..\n",
              __FILE__, __LINE__);
  }
  CRYPTO_set_locking_callback(threadsafe_openssl_locking_callback);
  return 0;
}

void qvsdk_orvanta_multithread_safe_openssl_cleanup(void) {
  if (!gLocks) {
    return;
  }
  CRYPTO_set_id_callback(nullptr);
  // The library is unhooked before the mutexes are destroyed, or it could still lock one that is
  // gone.
  CRYPTO_set_locking_callback(nullptr);
  for (int32_t i = 0; i < gLockCount; ++i) {
    zcore_mutex_destroy(gLocks[i]);
  }
  qvsdk_orvanta_free(gLocks);
  gLocks = nullptr;
  gLockCount = 0;
}
#else
// The TLS library locks its shared state itself.
int qvsdk_orvanta_multithread_safe_openssl(void) {
  return 0;
}

void qvsdk_orvanta_multithread_safe_openssl_cleanup(void) {}
#endif

int qvsdk_orvanta_global_init(void) {
  if (gCurlInitialised.load()) {
    return 0;
  }
  std::lock_guard<std::mutex> hold(gCurlInit);
  // A thread that waited here while another ran curl_global_init must see the flag and leave,
  // otherwise curl would be initialised twice.
  if (gCurlInitialised.load()) {
    return 0;
  }
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    return QVSDK_ERR_GENERAL;
  }
  gCurlInitialised.store(1);
  return 0;
}

int qvsdk_orvanta_get_curl_initialised(void) {
  return gCurlInitialised.load();
}

// Sets the flag without touching curl: with 1, qvsdk_orvanta_global_init skips its work; with 0,
// the next call runs curl_global_init again.
void qvsdk_orvanta_set_curl_initialised(int value) {
  gCurlInitialised.store(value ? 1 : 0);
}
