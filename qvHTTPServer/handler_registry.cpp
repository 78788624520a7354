/*
 * Keeps a fixed table of request handlers that can be read while it is still being filled.
 * Registration writes the next free slot, gives the web server that slot's address as callback
 * data, and only then raises the count. The trampoline later takes the handler and its policies
 * from the slot, while lookups read the count once and choose among the slots below it.
 */
#include "handler_registry.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "http_log.h"
#include "uri_match.h"

namespace {

// The web server holds pointers into this array, so entries must not move while it runs.
RegisteredHandler s_entries[QVHTTP_MAX_HANDLERS];
// Entries below the count are complete; a reader loads it with acquire.
std::atomic<int> s_count{0};

// Handlers answer the request themselves and return non-zero. A handler
// that returns 0 would make the web server fall back to its own file path;
// the request counts as handled instead.
int trampoline(mg_connection* conn, void* cbdata) {
  const auto* entry = static_cast<const RegisteredHandler*>(cbdata);
  int rc = entry->handler(conn, const_cast<int*>(entry->policies));
  if (rc <= 0) {
    qvhttp_log_text("handler of %s did not answer the request", entry->path);
    return 1;
  }
  return rc;
}

}  // namespace

int qvhttp_register_handler(mg_context* ctx, const char* path, mg_request_handler handler,
                            policy_subscription_list policies) {
  // Relaxed is enough only with one registering thread; two at once would take the same slot.
  const int count = s_count.load(std::memory_order_relaxed);
  if (ctx == nullptr || path == nullptr || path[0] == '\0' || handler == nullptr ||
      std::strlen(path) >= QVHTTP_MAX_PATH || count >= QVHTTP_MAX_HANDLERS) {
    qvhttp_log_text("Cannot create new request handler struct, OOM");
    return -1;
  }
  RegisteredHandler& entry = s_entries[count];
  std::snprintf(entry.path, sizeof entry.path, "%s", path);
  entry.handler = handler;
  entry.policies = policies;
  mg_set_request_handler(ctx, entry.path, trampoline, &entry);
  s_count.store(count + 1, std::memory_order_release);
  return 0;
}

void qvhttp_registry_clear() {
  // Slots keep their old contents; the next registration starts again at slot 0.
  s_count.store(0, std::memory_order_release);
}

int qvhttp_handler_count() {
  return s_count.load(std::memory_order_acquire);
}

const RegisteredHandler* qvhttp_handler_at(int i) {
  return i >= 0 && i < qvhttp_handler_count() ? &s_entries[i] : nullptr;
}

int qvhttp_match_handler(const RegisteredHandler* const* list, int count, const char* uri) {
  if (uri == nullptr) {
    return -1;
  }
  const size_t uriLength = std::strlen(uri);
  // The step is the outer loop so that an exact path registered late still beats an earlier entry
  // that matches only as a pattern.
  for (int step = 0; step < 3; ++step) {
    for (int i = 0; i < count; ++i) {
      const char* path = list[i]->path;
      const size_t length = std::strlen(path);
      bool matched;
      if (step == 0) {
        matched = length == uriLength && std::strcmp(path, uri) == 0;
      } else if (step == 1) {
        // The length test comes first and keeps both reads inside the URI: "/modlet" (7) takes
        // "/modlet/x", as uri[7] is '/', but not "/modletx".
        matched = length < uriLength && uri[length] == '/' && std::memcmp(path, uri, length) == 0;
      } else {
        matched = uri_match_prefix(path, length, uri) > 0;
      }
      if (matched) {
        return i;
      }
    }
  }
  return -1;
}

const RegisteredHandler* qvhttp_find_handler(const char* uri) {
  const int count = qvhttp_handler_count();
  const RegisteredHandler* list[QVHTTP_MAX_HANDLERS];
  for (int i = 0; i < count; ++i) {
    list[i] = &s_entries[i];
  }
  const int found = qvhttp_match_handler(list, count, uri);
  return found >= 0 ? list[found] : nullptr;
}
