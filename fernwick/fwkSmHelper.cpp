/*
 * Runs table-driven state machines and multiplexes a fixed set of one-shot timers onto a single
 * timerfd. Events are queued in a per-machine ring by sm_post_event, and nothing happens until
 * state_machine drains it: it finds the row for the current state and event, calls its action and
 * moves to the state the action returns. Timers share the one gtimer record, whose timerfd is
 * armed for the earliest deadline; when it expires, sm_timer_timeout runs the due callbacks and
 * arms it for the next. sm_timer_create has to succeed before timers can be registered. Neither
 * half takes a lock, so calls on the same machine or on the timers must not overlap between
 * threads.
 */
#include "fwkSmHelper.h"

#include <sys/timerfd.h>

#include <cstring>
#include <new>

#include "fwkLog.h"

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
  // Holds at most SM_EVENT_RING - 1 events, because head equal to tail means empty. Only the data
  // pointer is stored, so what it points to must stay valid until state_machine has handled the
  // event.
  struct {
    int32_t event;
    void* data;
  } ring[SM_EVENT_RING];
  int pend_evt_head;
  int pend_evt_tail;
};

// A null func marks the slot as free. The expiry is an absolute time in whole seconds on the
// g_clock scale, while duration is the relative value given at start and is used only for logging.
struct sm_timer {
  int32_t index;
  sm_timer_fn func;
  void* arg;
  uint8_t scheduled;
  int32_t id;
  int32_t duration;
  int32_t expiry;
};

namespace {

int monotonicNow(struct timespec* now) {
  return clock_gettime(CLOCK_MONOTONIC, now);
}

// Supplies "now" for computing and comparing deadlines. The timerfd itself keeps running on the
// kernel's CLOCK_MONOTONIC whatever is installed here.
sm_clock_fn g_clock = monotonicNow;

// A name of a null-terminated table, "?" outside it.
const char* nameAt(const char* const* names, int64_t index) {
  if (names == nullptr || index < 0) {
    return "?";
  }
  // The table's length is unknown, so each entry up to the index is checked for the terminator
  // before names[index] is read.
  for (int64_t i = 0; i <= index; ++i) {
    if (names[i] == nullptr) {
      return "?";
    }
  }
  return names[index];
}

int nextSlot(int i) {
  return i + 1 >= SM_EVENT_RING ? 0 : i + 1;
}

// While timer_started is set, expiry is the deadline the timerfd was last set for; when it is
// clear, expiry is stale and must not be compared against.
struct {
  uint8_t created;
  int32_t timer_fd;
  uint8_t timer_started;
  int32_t expiry;
  sm_timer slots[SM_TIMER_SLOTS];
} gtimer = {0, -1, 0, 0, {}};

sm_timer* earliest() {
  sm_timer* best = nullptr;
  for (sm_timer& t : gtimer.slots) {
    // The strict comparison lets the lower slot win a tie, so timers due in the same second fire
    // in slot order.
    if (t.func != nullptr && t.scheduled && (best == nullptr || t.expiry < best->expiry)) {
      best = &t;
    }
  }
  return best;
}

// The deadline is absolute and it_interval stays zero, so the timerfd fires once and must be armed
// again for each later deadline. A time already past fires at once.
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

// Only records the deadline in the slot; the caller decides whether the timerfd has to move.
void schedule(sm_timer* timer, int32_t id, int32_t duration, int32_t expiry) {
  timer->id = id;
  timer->duration = duration;
  timer->expiry = expiry;
  timer->scheduled = 1;
}

}  // namespace

sm_clock_fn sm_timer_set_clock(sm_clock_fn fn) {
  sm_clock_fn old = g_clock;
  g_clock = fn != nullptr ? fn : monotonicNow;
  return old;
}

sm_context* init_sm(const sm_table_entry* table, const sm_state_fn* entry, const sm_state_fn* exit,
                    const char* const* state_names, const char* const* action_names,
                    const char* const* event_names, int32_t first_event_id, int32_t start, const char* name,
                    void* ext_info) {
  // Value initialisation zeroes head and tail, so the ring starts empty. The tables and the name
  // are kept as pointers and must outlive the machine.
  sm_context* sm = new (std::nothrow) sm_context();
  if (sm == nullptr) {
    bt_log_error("%s: Error: unable to alloc mem size=%d", __func__, static_cast<int>(sizeof(sm_context)));
    return nullptr;
  }
  sm->table = table;
  sm->entry = entry;
  sm->exit = exit;
  sm->state_names = state_names;
  sm->action_names = action_names;
  sm->event_names = event_names;
  sm->first_event_id = first_event_id;
  // The start state is set directly; its entry handler is not called.
  sm->curr_state = start;
  sm->name = name != nullptr ? name : "SM";
  sm->ext_info = ext_info;
  return sm;
}

// Frees the context alone, leaving ext_info and the data of queued events to their owner. An
// action or handler must not call it on its own machine, since state_machine still uses the
// context afterwards.
void deinit_sm(sm_context* sm) {
  bt_log_info("%s: sm=%p", __func__, static_cast<void*>(sm));
  delete sm;
}

const char* sm_get_event_name(const sm_context* sm, int32_t event) {
  // 64 bits: an event far below the first id must not wrap into the range.
  const int64_t offset = static_cast<int64_t>(event) - sm->first_event_id;
  if (offset < 0)
    bt_log_fatal("Assertion at function=%s, file=%s, line=%d, condition=(event - sm->first_event_id) >= 0\n",
                 __func__, __FILE__, __LINE__);
  if (offset > SM_MAX_VERY_LARGE_NUM_EVENTS)
    bt_log_fatal(
        "Assertion at function=%s, file=%s, line=%d, condition=(event - sm->first_event_id) <= "
        "MAX_VERY_LARGE_NUM_EVENTS\n",
        __func__, __FILE__, __LINE__);
  // Names are indexed from the first event id: with a first id of 100, event 102 takes
  // event_names[2].
  return nameAt(sm->event_names, offset);
}

int sm_post_event(sm_context* sm, int32_t event, void* data) {
  bt_log_info("%s: Event=%s (%d)", __func__, sm_get_event_name(sm, event), event);
  sm->ring[sm->pend_evt_tail].event = event;
  sm->ring[sm->pend_evt_tail].data = data;
  sm->pend_evt_tail = nextSlot(sm->pend_evt_tail);
  // After the advance, tail meeting head would look like an empty ring, so a full ring is treated
  // as fatal.
  if (sm->pend_evt_tail == sm->pend_evt_head)
    bt_log_fatal(
        "Assertion at function=%s, file=%s, line=%d, condition=sm->pend_evt_tail != sm->pend_evt_head\n",
        __func__, __FILE__, __LINE__);
  return sm->pend_evt_tail;
}

void state_machine(sm_context* sm) {
  while (sm->pend_evt_head != sm->pend_evt_tail) {
    const int32_t event = sm->ring[sm->pend_evt_head].event;
    void* data = sm->ring[sm->pend_evt_head].data;
    // The slot is released before the action runs, so an action may post further events; they are
    // handled later in this same loop.
    sm->pend_evt_head = nextSlot(sm->pend_evt_head);
    // Event -1 is consumed and ends this run; events queued behind it wait for the next call.
    if (event == -1) {
      return;
    }
    const char* eventName = sm_get_event_name(sm, event);
    bt_log_info("%s: Event=%s(%d)", __func__, eventName, event);
    const sm_table_entry* row = nullptr;
    int rowIndex = 0;
    // The first matching row wins, and rowIndex also selects the action's name, so action_names
    // must follow the row order of the table.
    for (const sm_table_entry* r = sm->table; r != nullptr && r->state != SM_TABLE_END; ++r, ++rowIndex) {
      if (static_cast<int32_t>(r->state) == sm->curr_state && static_cast<int32_t>(r->event) == event) {
        row = r;
        break;
      }
    }
    const char* currName = nameAt(sm->state_names, sm->curr_state);
    if (row == nullptr || row->action == nullptr) {
      bt_log_info("%s: Warning: event %-20s is ignored. Curr state=%-12s", __func__, eventName, currName);
      continue;
    }
    const char* actionName = nameAt(sm->action_names, rowIndex);
    bt_log_info("Calling sm action func %s", actionName);
    const int32_t next = row->action(sm, row, data);
    bt_log_info("%s:%-12s+ %-20s-> %-15s %-12s", sm->name, currName, eventName, actionName,
                nameAt(sm->state_names, next));
    // An action that returns the current state triggers neither exit nor entry handler. The
    // handler arrays are indexed by state, so when given they must cover each state an action can
    // return.
    if (next != sm->curr_state) {
      const int32_t old = sm->curr_state;
      if (sm->exit != nullptr && old >= 0 && sm->exit[old] != nullptr) {
        sm->exit[old](sm, old);
      }
      if (sm->entry != nullptr && next >= 0 && sm->entry[next] != nullptr) {
        sm->entry[next](sm, next);
      }
    }
    // Updated after both handlers, so sm_get_curr_state still gives the old state inside the entry
    // handler, which receives the new one as its argument.
    sm->curr_state = next;
  }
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

int sm_timer_create() {
  if (gtimer.timer_fd != 0 && gtimer.timer_fd != -1) {
    bt_log_error("%s: WARN: gtimer.timer_fd=%d may already init.", __func__, gtimer.timer_fd);
  }
  // Wipes the slots too, so handles from earlier registrations no longer refer to registered
  // timers.
  std::memset(&gtimer, 0, sizeof gtimer);
  gtimer.timer_fd = -1;
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  if (fd < 0) {
    bt_log_error("%s: ERROR: timerfd_create returns error.", __func__);
    return -1;
  }
  gtimer.timer_fd = fd;
  gtimer.created = 1;
  bt_log_info("%s: timerfd_create returns %d.", __func__, fd);
  return fd;
}

int sm_timer_get_fd() {
  return gtimer.timer_fd;
}

int sm_timer_delete(int fd) {
  bt_log_info("%s: timer_fd=%d, created=%d.", __func__, fd, gtimer.created);
  gtimer.created = 0;
  gtimer.timer_fd = -1;
  return -1;
}

// Hands out the first free slot; the handle points into the static array and is never freed. The
// func must not be null, or the slot would still count as free.
sm_timer* sm_timer_register(sm_timer_fn func, void* arg) {
  if (!gtimer.created) {
    bt_log_error("%s: ERROR: timer is not enabled.", __func__);
    return nullptr;
  }
  for (int i = 0; i < SM_TIMER_SLOTS; ++i) {
    sm_timer* t = &gtimer.slots[i];
    if (t->func == nullptr) {
      std::memset(t, 0, sizeof *t);
      t->index = i;
      t->func = func;
      t->arg = arg;
      bt_log_info("%s: give timer index=%d, handle=%p", __func__, i, static_cast<void*>(t));
      bt_log_info("%s: Timer index=%d, sm_timeout_callback=%p", __func__, i, reinterpret_cast<void*>(func));
      return t;
    }
  }
  bt_log_error("%s: ERROR: No free timer.", __func__);
  bt_log_error("%s: ERROR: no free timers.", __func__);
  return nullptr;
}

int sm_timer_unregister(sm_timer* timer, sm_timer_fn func, void*) {
  if (timer->func != func) {
    bt_log_error("%s: ERROR: callback not registered. Given=%p, exist=%p", __func__,
                 reinterpret_cast<void*>(func), reinterpret_cast<void*>(timer->func));
    return -1;
  }
  // The timerfd is left armed. If it fires for this deadline, sm_timer_timeout finds nothing due
  // for the slot and simply arms the next one.
  timer->scheduled = 0;
  timer->func = nullptr;
  return 0;
}

int sm_timer_start(sm_timer* timer, int32_t id, int32_t duration) {
  if (timer->scheduled) {
    bt_log_error("%s: Error: timer is scheduled, old id=%d, duration=%d.", __func__, timer->id,
                 timer->duration);
    return -1;
  }
  if (duration <= 0) {
    bt_log_error("%s: Error: zero duration, duration=%d.", __func__, duration);
    return -2;
  }
  struct timespec now;
  const int rc = g_clock(&now);
  if (rc != 0) {
    bt_log_error("%s: Error: clock_gettime ret=%d.", __func__, rc);
    return -3;
  }
  // The fraction of the current second is dropped: starting 5 seconds at 100.9 gives 105, which is
  // 4.1 seconds away.
  const int32_t expiry = static_cast<int32_t>(now.tv_sec) + duration;
  // The timerfd already fires no later than this deadline, and sm_timer_timeout will pick the new
  // one up then. With 105 armed, a timer for 110 is only recorded, while one for 102 goes on to
  // move the timerfd.
  if (gtimer.timer_started && expiry >= gtimer.expiry) {
    schedule(timer, id, duration, expiry);
    bt_log_info("%s: Timer(%d) started but new expiry (%ld) is later. Curr expiry=%ld", __func__,
                timer->index, static_cast<long>(expiry), static_cast<long>(gtimer.expiry));
    return 0;
  }
  if (gtimer.timer_started) {
    if (armAt(expiry) != 0) {
      bt_log_error(
          "%s: Warn: Timer(%d): timerfd_settime fails. id=%d, duration=%d, new_expiry=%ld. Overwrite!",
          __func__, timer->index, id, duration, static_cast<long>(expiry));
    }
    schedule(timer, id, duration, expiry);
    gtimer.expiry = expiry;
    bt_log_info("%s: Sch. new timer(%d). id=%d, duration=%d, new_expiry=%ld. Overwrite!", __func__,
                timer->index, id, duration, static_cast<long>(expiry));
    return 0;
  }
  // Nothing has been recorded yet, so after a failure the timer stays unscheduled and can be
  // started again.
  if (armAt(expiry) != 0) {
    bt_log_error("%s: Error: timerfd_settime fails. id=%d, duration=%d. Overwrite!", __func__, id, duration);
    return -2;
  }
  gtimer.expiry = expiry;
  gtimer.timer_started = 1;
  schedule(timer, id, duration, expiry);
  bt_log_info("%s: New Timer(%d) scheduled id=%d, duration=%d, new_expiry=%ld.", __func__, timer->index, id,
              duration, static_cast<long>(expiry));
  return 0;
}

int sm_timer_stop(sm_timer* timer) {
  if (!timer->scheduled) {
    bt_log_error("%s: Error: no timer(%d) is scheduled", __func__, timer->index);
    return -1;
  }
  // Cleared before the search so that earliest() cannot return the timer being stopped. With
  // timers at 105 and 110, stopping the first moves the timerfd to 110.
  timer->scheduled = 0;
  sm_timer* next = earliest();
  if (next == nullptr) {
    if (disarm() != 0) {
      bt_log_error("%s: Error: Timer(%d) timerfd_settime(0) fails. Overwrite!", __func__, timer->index);
    }
    gtimer.timer_started = 0;
    bt_log_info("%s: Timer(%d): No more Timers running. Stopped.", __func__, timer->index);
    return 0;
  }
  if (armAt(next->expiry) != 0) {
    bt_log_error("%s: Error: timerfd_settime %d fails. expiry=%d. Overwrite!", __func__, next->index,
                 next->expiry);
    return -2;
  }
  gtimer.expiry = next->expiry;
  gtimer.timer_started = 1;
  bt_log_info("%s: Timer(%d) Stopped. Timer rescheduled. next_earliest_expiry=%ld", __func__, timer->index,
              static_cast<long>(next->expiry));
  return 0;
}

int sm_timer_is_scheduled(const sm_timer* timer) {
  return timer->scheduled;
}

void sm_timer_timeout(int) {
  if (!gtimer.created || !gtimer.timer_started) {
    bt_log_error("%s: ERROR: timer is not created (%d) or started (%d).", __func__, gtimer.created,
                 gtimer.timer_started);
    return;
  }
  struct timespec now;
  const int rc = g_clock(&now);
  if (rc != 0) {
    bt_log_error("%s: Error: clock_gettime ret=%d.", __func__, rc);
    return;
  }
  const int32_t curr = static_cast<int32_t>(now.tv_sec);
  bt_log_info("%s: Timer fired. curr_time=%ld. timer_started=%d", __func__, static_cast<long>(curr),
              gtimer.timer_started);
  // The one-shot has fired, so nothing is armed. A callback that starts a timer must see this, or
  // its deadline would be compared with the expired one and not armed.
  gtimer.timer_started = 0;
  for (;;) {
    // Searched afresh on each pass because a callback may have started, stopped or unregistered
    // timers.
    sm_timer* t = earliest();
    if (t == nullptr) {
      bt_log_info("%s: No more timers.", __func__);
      return;
    }
    // Due timers run in deadline order until one lies in the future. With curr at 105, deadlines
    // 104 and 105 fire and 110 is armed.
    if (t->expiry > curr) {
      if (armAt(t->expiry) != 0) {
        bt_log_error("%s: Warn: timerfd_settime fails. id=%d, duration=%d, new_expiry=%ld. Overwrite!",
                     __func__, t->id, t->duration, static_cast<long>(t->expiry));
      }
      gtimer.timer_started = 1;
      gtimer.expiry = t->expiry;
      return;
    }
    bt_log_info("%s: Timer %d Callback: id=%d, duration=%d, timer_expiry=%ld.", __func__, t->index, t->id,
                t->duration, static_cast<long>(t->expiry));
    // Cleared before the call so the callback can start its own timer again; sm_timer_start
    // refuses one that is still scheduled.
    t->scheduled = 0;
    t->func(t, t->id, t->arg);
  }
}
