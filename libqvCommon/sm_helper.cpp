/*
 * Two small services for event-driven daemons: a table-driven state machine and a set of
 * one-second timers that share a single timerfd. Events are queued with sm_post_event and handled
 * when state_machine runs, which looks up the row for the current state and event, calls its
 * action and moves to the state the action returns. Timers live in one global block, so
 * sm_timer_create must come before sm_timer_register, and a registered handle before
 * sm_timer_start. The descriptor is armed for the earliest expiry; when it fires, sm_timer_timeout
 * runs the due callbacks and arms it for the next one.
 */
#include "sm_helper.h"

#include <sys/timerfd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "qvLog.h"

// The tables, the names and ext_info are borrowed pointers: deinit_sm frees only the context, so
// they have to stay valid as long as it is in use.
struct sm_context {
  const sm_table_entry* table;
  const sm_state_fn* entry;
  const sm_state_fn* exit;
  const char* const* state_names;
  const char* const* action_names;
  const char* const* event_names;
  int32_t first_event_id;
  int32_t curr_state;
  const char* name;
  void* ext_info;
  struct {
    int32_t event;
    void* data;
  } ring[SM_EVENT_RING];
  // Head is the next event to handle, tail the next slot to fill. Equal values mean an empty ring,
  // so one slot stays unused and at most SM_EVENT_RING - 1 events can wait.
  int pend_evt_head;
  int pend_evt_tail;
};

// One slot of the fixed array in gtimer; callers hold its address as the handle. A null func marks
// the slot as free, while scheduled tells whether a registered timer is running.
struct sm_timer {
  int32_t index;
  sm_timer_fn func;
  void* arg;
  uint8_t scheduled;
  int32_t id;
  int32_t duration;
  // Absolute time in whole seconds on the g_clock scale, not a remaining time.
  int32_t expiry;
};

namespace {

// The Bluetooth daemons' logging rule: a line is written only when the
// debug-level word has bit 0x4000 and its level byte reaches the line's
// level (errors 16, information 32), as "function: text".
constexpr uint32_t SM_LOG_BIT = 0x4000;
constexpr int SM_ERR = 16;
constexpr int SM_INFO = 32;

void defaultLog(int level, const char* func, const char* fmt, va_list ap) {
  if (!qvDebugOnTopic(static_cast<uint32_t>(level), SM_LOG_BIT)) {
    return;
  }
  // Longer texts are cut to 511 characters by vsnprintf.
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  qvDebugPrint("%s: %s\n", func, text);
}

// A programming error: the assertion line when the level byte is above 15,
// then exit status 2.
[[noreturn]] void smAssertFail(const char* func, const char* file, int line, const char* cond) {
  if ((g_debug_level & QV_DBG_LEVEL_MASK) > 15) {
    qvDebugPrint("Assertion at function=%s, file=%s, line=%d, condition=%s\n", func, file, line, cond);
  }
  std::exit(2);
}

sm_log_fn g_log = defaultLog;

int monotonicNow(struct timespec* now) {
  return clock_gettime(CLOCK_MONOTONIC, now);
}

// Replaces only the reading of the time. The timerfd itself runs on CLOCK_MONOTONIC, so a
// substitute has to count on the same scale if the descriptor is to fire when its times say so.
sm_clock_fn g_clock = monotonicNow;

void smLog(int level, const char* func, const char* fmt, ...) QV_PRINTF(3, 4);
void smLog(int level, const char* func, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  g_log(level, func, fmt, ap);
  va_end(ap);
}

#define SM_LOG(level, ...) smLog((level), __func__, __VA_ARGS__)

// A name of a null-terminated table, "?" outside it.
const char* nameAt(const char* const* names, int64_t index) {
  if (names == nullptr || index < 0) {
    return "?";
  }
  // Walks up from the start instead of reading names[index] directly, so that an index beyond the
  // table stops at the terminator and is not read past it.
  for (int64_t i = 0; i <= index; ++i) {
    if (names[i] == nullptr) {
      return "?";
    }
  }
  return names[index];
}

const char* eventName(const sm_context* sm, int32_t event) {
  // The name table starts at first_event_id: with a first id of 100, event 102 has index 2. The
  // 64-bit subtraction cannot overflow, and an event below the first id gives a negative index and
  // so "?".
  return nameAt(sm->event_names, static_cast<int64_t>(event) - sm->first_event_id);
}

int nextSlot(int i) {
  return i + 1 >= SM_EVENT_RING ? 0 : i + 1;
}

// The expiry here is the time the descriptor was last set for and counts only while timer_started
// is set. It may be earlier than every scheduled timer, since sm_timer_unregister does not set the
// descriptor again.
struct {
  uint8_t created;
  int32_t timer_fd;
  uint8_t timer_started;
  int32_t expiry;
  sm_timer slots[SM_TIMER_SLOTS];
} gtimer = {0, -1, 0, 0, {}};

// Linear search over the registered, scheduled slots; null when there are none. On equal expiries
// the lower slot wins, because the comparison is strict.
sm_timer* earliest() {
  sm_timer* best = nullptr;
  for (sm_timer& t : gtimer.slots) {
    if (t.func != nullptr && t.scheduled && (best == nullptr || t.expiry < best->expiry)) {
      best = &t;
    }
  }
  return best;
}

// Sets a one-shot expiry (the interval stays zero) at an absolute time, replacing the previous
// setting. A time already past makes the descriptor fire at once, so a late call loses no timer.
int armAt(int32_t expiry) {
  struct itimerspec its;
  std::memset(&its, 0, sizeof its);
  its.it_value.tv_sec = expiry;
  return timerfd_settime(gtimer.timer_fd, TFD_TIMER_ABSTIME, &its, nullptr);
}

int disarm() {
  struct itimerspec its;
  // An all-zero it_value is what tells timerfd_settime to disarm.
  std::memset(&its, 0, sizeof its);
  return timerfd_settime(gtimer.timer_fd, 0, &its, nullptr);
}

}  // namespace

// Null brings back the default logger. The former one is returned so that a caller can restore it.
sm_log_fn sm_set_logger(sm_log_fn fn) {
  sm_log_fn old = g_log;
  g_log = fn != nullptr ? fn : defaultLog;
  return old;
}

sm_clock_fn sm_timer_set_clock(sm_clock_fn fn) {
  sm_clock_fn old = g_clock;
  g_clock = fn != nullptr ? fn : monotonicNow;
  return old;
}

// Returns null when memory runs out. The entry function of the start state is not called; it runs
// only on a later change into that state.
sm_context* init_sm(const sm_table_entry* table, const sm_state_fn* entry, const sm_state_fn* exit,
                    const char* const* state_names, const char* const* action_names,
                    const char* const* event_names, int32_t start, const char* name, void* ext_info) {
  // The parentheses zero the whole context, which gives an empty ring and a first event id of 0
  // until sm_set_first_event_id is called.
  sm_context* sm = new (std::nothrow) sm_context();
  if (sm == nullptr) {
    SM_LOG(SM_ERR, "Err: unable to alloc mem size=%d", static_cast<int>(sizeof(sm_context)));
    return nullptr;
  }
  sm->table = table;
  sm->entry = entry;
  sm->exit = exit;
  sm->state_names = state_names;
  sm->action_names = action_names;
  sm->event_names = event_names;
  sm->curr_state = start;
  sm->name = name != nullptr ? name : "SM";
  sm->ext_info = ext_info;
  return sm;
}

void deinit_sm(sm_context* sm) {
  SM_LOG(SM_INFO, "sm=%p", static_cast<void*>(sm));
  delete sm;
}

// Only queues; nothing runs until state_machine is called. The data pointer is stored as it is, so
// what it points to must live until the event is handled. Returns the new tail index.
int sm_post_event(sm_context* sm, int32_t event, void* data) {
  SM_LOG(SM_INFO, "Event=%s (%d)", eventName(sm, event), event);
  sm->ring[sm->pend_evt_tail].event = event;
  sm->ring[sm->pend_evt_tail].data = data;
  sm->pend_evt_tail = nextSlot(sm->pend_evt_tail);
  // A tail that catches up with the head would look like an empty ring and lose all waiting
  // events, so filling the last slot ends the process.
  if (sm->pend_evt_tail == sm->pend_evt_head) {
    smAssertFail(__func__, __FILE__, __LINE__, "sm->pend_evt_tail != sm->pend_evt_head");
  }
  return sm->pend_evt_tail;
}

// Runs until the ring is empty, including events that actions or entry and exit functions post
// meanwhile. SM_EVENT_STOP is consumed and ends the run early; events behind it wait for the next
// call.
void state_machine(sm_context* sm) {
  while (sm->pend_evt_head != sm->pend_evt_tail) {
    const int32_t event = sm->ring[sm->pend_evt_head].event;
    void* data = sm->ring[sm->pend_evt_head].data;
    // The slot is released before the action runs, so an action that posts events has this place
    // available too.
    sm->pend_evt_head = nextSlot(sm->pend_evt_head);
    if (event == SM_EVENT_STOP) {
      return;
    }
    SM_LOG(SM_INFO, "Event=%s(%d)", eventName(sm, event), event);
    const sm_table_entry* row = nullptr;
    int rowIndex = 0;
    // The first matching row wins. rowIndex also selects the action's name, so action_names must
    // follow the order of the table rows.
    for (const sm_table_entry* r = sm->table; r != nullptr && r->state != SM_TABLE_END; ++r, ++rowIndex) {
      if (static_cast<int32_t>(r->state) == sm->curr_state && static_cast<int32_t>(r->event) == event) {
        row = r;
        break;
      }
    }
    const char* currName = nameAt(sm->state_names, sm->curr_state);
    if (row == nullptr || row->action == nullptr) {
      SM_LOG(SM_INFO, "%s:%-12s+ Warning: event %-20s is ignored.", sm->name, currName, eventName(sm, event));
      continue;
    }
    const int32_t next = row->action(sm, row, data);
    SM_LOG(SM_INFO, "%s:%-12s+ %-20s-> %-15s %-12s", sm->name, currName, eventName(sm, event),
           nameAt(sm->action_names, rowIndex), nameAt(sm->state_names, next));
    // An action that returns the current state causes no exit or entry call. The two arrays are
    // indexed by state without an upper bound, so they need an element, possibly null, for every
    // state in use.
    if (next != sm->curr_state) {
      const int32_t old = sm->curr_state;
      if (sm->exit != nullptr && old >= 0 && sm->exit[old] != nullptr) {
        sm->exit[old](sm, old);
      }
      if (sm->entry != nullptr && next >= 0 && sm->entry[next] != nullptr) {
        sm->entry[next](sm, next);
      }
    }
    // Set last: during the action and the exit and entry functions, sm_get_curr_state still gives
    // the old state.
    sm->curr_state = next;
  }
}

void sm_set_first_event_id(sm_context* sm, int32_t first) {
  sm->first_event_id = first;
}

void* sm_get_ext_info(const sm_context* sm) {
  return sm->ext_info;
}

int32_t sm_get_curr_state(const sm_context* sm) {
  return sm->curr_state;
}

const char* sm_get_state_name(const sm_context* sm, int32_t state) {
  return nameAt(sm->state_names, state);
}

const char* sm_get_event_name(const sm_context* sm, int32_t event) {
  return eventName(sm, event);
}

int sm_timer_create() {
  if (gtimer.timer_fd != 0 && gtimer.timer_fd != -1) {
    SM_LOG(SM_ERR, "WARN: gtimer.timer_fd=%d may already init.", gtimer.timer_fd);
  }
  // Clears every slot, so handles from before this call are no longer registered.
  std::memset(&gtimer, 0, sizeof gtimer);
  gtimer.timer_fd = -1;
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  if (fd < 0) {
    SM_LOG(SM_ERR, "ERROR: timerfd_create returns error.");
    return -1;
  }
  gtimer.timer_fd = fd;
  gtimer.created = 1;
  SM_LOG(SM_INFO, "timerfd_create returns %d.", fd);
  return fd;
}

int sm_timer_get_fd() {
  return gtimer.timer_fd;
}

int sm_timer_delete(int fd) {
  SM_LOG(SM_INFO, "timer_fd=%d, created=%d.", fd, gtimer.created);
  gtimer.created = 0;
  gtimer.timer_fd = -1;
  return 0;
}

// Takes the lowest free slot; null when timers are not created or all slots are taken. The timer
// does not run until sm_timer_start.
sm_timer* sm_timer_register(sm_timer_fn func, void* arg) {
  if (!gtimer.created) {
    SM_LOG(SM_ERR, "ERROR: timer is not enabled.");
    return nullptr;
  }
  for (int i = 0; i < SM_TIMER_SLOTS; ++i) {
    sm_timer* t = &gtimer.slots[i];
    if (t->func == nullptr) {
      std::memset(t, 0, sizeof *t);
      t->index = i;
      t->func = func;
      t->arg = arg;
      SM_LOG(SM_INFO, "give timer index=%d, handle=%p", i, static_cast<void*>(t));
      SM_LOG(SM_INFO, "Timer index=%d, func=%p, sm_timeout_callback=%p", i, reinterpret_cast<void*>(func),
             reinterpret_cast<void*>(&sm_timer_timeout));
      return t;
    }
  }
  SM_LOG(SM_ERR, "ERROR: No free timer.");
  SM_LOG(SM_ERR, "ERROR: no free timers.");
  return nullptr;
}

// func must be the registered callback; the last argument is ignored. A running timer is dropped
// without setting the descriptor again: if it fires for the dropped timer, sm_timer_timeout finds
// nothing due and arms the next one.
int sm_timer_unregister(sm_timer* timer, sm_timer_fn func, void*) {
  if (timer->func != func) {
    SM_LOG(SM_ERR, "ERROR: callback not registered. Given=%p, exist=%p", reinterpret_cast<void*>(func),
           reinterpret_cast<void*>(timer->func));
    return -1;
  }
  timer->scheduled = 0;
  timer->func = nullptr;
  return 0;
}

// Returns 0 on success, -1 if the timer is already running, -2 for a duration that is not positive
// or a failed first arming, and -3 if the clock fails.
int sm_timer_start(sm_timer* timer, int32_t id, int32_t duration) {
  if (timer->scheduled) {
    SM_LOG(SM_ERR, "Error: timer is scheduled, old id=%d, duration=%d.", timer->id, timer->duration);
    return -1;
  }
  if (duration <= 0) {
    SM_LOG(SM_ERR, "Error: zero duration, duration=%d.", duration);
    return -2;
  }
  struct timespec now;
  const int rc = g_clock(&now);
  if (rc != 0) {
    SM_LOG(SM_ERR, "Error: clock_gettime ret=%d.", rc);
    return -3;
  }
  // Fractions of a second are dropped: at 100.9 s a duration of 5 gives expiry 105.
  const int32_t expiry = static_cast<int32_t>(now.tv_sec) + duration;
  // The descriptor already fires no later than this, so recording the timer is enough;
  // sm_timer_timeout arms it in turn. With 103 armed, a timer for 105 takes this path and one for
  // 102 does not.
  if (gtimer.timer_started && expiry >= gtimer.expiry) {
    timer->id = id;
    timer->duration = duration;
    timer->expiry = expiry;
    timer->scheduled = 1;
    SM_LOG(SM_INFO, "Timer(%d) started but new expiry (%ld) is later. Curr expiry=%ld", timer->index,
           static_cast<long>(expiry), static_cast<long>(gtimer.expiry));
    return 0;
  }
  if (gtimer.timer_started) {
    if (armAt(expiry) != 0) {
      SM_LOG(SM_ERR, "Warn: Timer(%d): timerfd_settime fails. id=%d, duration=%d, new_expiry=%ld. Overwrite!",
             timer->index, id, duration, static_cast<long>(expiry));
    }
    timer->id = id;
    timer->duration = duration;
    timer->expiry = expiry;
    timer->scheduled = 1;
    gtimer.expiry = expiry;
    SM_LOG(SM_INFO, "Sch. new timer(%d). id=%d, duration=%d, new_expiry=%ld. Overwrite!", timer->index, id,
           duration, static_cast<long>(expiry));
    return 0;
  }
  // Nothing else is armed here, so on failure the timer stays unscheduled and can be started
  // again.
  if (armAt(expiry) != 0) {
    SM_LOG(SM_ERR, "Error: timerfd_settime fails. id=%d, duration=%d. Overwrite!", id, duration);
    return -2;
  }
  gtimer.expiry = expiry;
  gtimer.timer_started = 1;
  timer->id = id;
  timer->duration = duration;
  timer->expiry = expiry;
  timer->scheduled = 1;
  SM_LOG(SM_INFO, "New Timer(%d) scheduled id=%d, duration=%d, new_expiry=%ld.", timer->index, id, duration,
         static_cast<long>(expiry));
  return 0;
}

int sm_timer_stop(sm_timer* timer) {
  if (!timer->scheduled) {
    SM_LOG(SM_INFO, "Note: no timer(%d) is scheduled", timer->index);
    return -1;
  }
  timer->scheduled = 0;
  // Searched after the flag is cleared, so the stopped timer cannot be chosen again.
  sm_timer* next = earliest();
  if (next == nullptr) {
    if (disarm() != 0) {
      SM_LOG(SM_ERR, "Error: Timer(%d) timerfd_settime(0) fails. Overwrite!", timer->index);
    }
    gtimer.timer_started = 0;
    SM_LOG(SM_INFO, "Timer(%d): No more Timers running. Stopped.", timer->index);
    return 0;
  }
  if (armAt(next->expiry) != 0) {
    SM_LOG(SM_ERR, "Error: timerfd_settime %d fails. expiry=%ld. Overwrite!", next->index,
           static_cast<long>(next->expiry));
    return -2;
  }
  gtimer.expiry = next->expiry;
  gtimer.timer_started = 1;
  SM_LOG(SM_INFO, "Timer(%d) Stopped. Timer rescheduled. next_earliest_expiry=%ld", timer->index,
         static_cast<long>(next->expiry));
  return 0;
}

int sm_timer_is_scheduled(const sm_timer* timer) {
  return timer->scheduled;
}

void sm_timer_timeout(int) {
  if (!gtimer.created || !gtimer.timer_started) {
    SM_LOG(SM_ERR, "ERROR: timer is not created (%d) or started (%d).", gtimer.created, gtimer.timer_started);
    return;
  }
  struct timespec now;
  const int rc = g_clock(&now);
  if (rc != 0) {
    SM_LOG(SM_ERR, "Error: clock_gettime ret=%d.", rc);
    return;
  }
  const int32_t curr = static_cast<int32_t>(now.tv_sec);
  SM_LOG(SM_INFO, "Timer fired. curr_time=%ld. timer_started=%d", static_cast<long>(curr),
         gtimer.timer_started);
  // Cleared before the callbacks, so that a timer started by one of them arms the descriptor
  // itself instead of relying on the expiry that has just passed.
  gtimer.timer_started = 0;
  for (;;) {
    sm_timer* t = earliest();
    if (t == nullptr) {
      SM_LOG(SM_INFO, "No more timers.");
      return;
    }
    // curr is read once, before the callbacks. A timer that falls due while they run is armed with
    // a time already past and handled at the next firing.
    if (t->expiry > curr) {
      if (armAt(t->expiry) != 0) {
        SM_LOG(SM_ERR,
               "Warn: Timer %d, timerfd_settime fails. id=%d, duration=%d, new_expiry=%ld. Overwrite!",
               t->index, t->id, t->duration, static_cast<long>(t->expiry));
      }
      gtimer.timer_started = 1;
      gtimer.expiry = t->expiry;
      return;
    }
    SM_LOG(SM_INFO, "Timer %d Callback: id=%d, duration=%d, timer_expiry=%ld.", t->index, t->id, t->duration,
           static_cast<long>(t->expiry));
    // Cleared before the call so that the callback can start the same timer again, as a periodic
    // one does; sm_timer_start refuses a scheduled timer.
    t->scheduled = 0;
    t->func(t, t->id, t->arg);
  }
}
