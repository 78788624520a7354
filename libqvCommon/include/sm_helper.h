// Table-driven state machines and a multiplexer of one-shot timers on one
// timerfd, for daemons with a single-threaded select loop.
//
// A machine is a table of rows {state, event, next, alternative next,
// action} ended by a row whose state is SM_TABLE_END, entry and exit
// functions per state, name tables for the trace lines and a ring of
// SM_EVENT_RING slots of pending events. Owners post events from handlers
// and timer callbacks and drain the ring with state_machine() from their
// loop. The first row that matches the current state and the event is
// used; its action returns the next state. When the state changes, the old
// state's exit function and then the new state's entry function run (while
// curr_state still holds the old state). Events posted during a drain are
// handled in the same drain, in posting order.
//
// The timers: SM_TIMER_SLOTS slots share one CLOCK_MONOTONIC timerfd, which
// is always armed for the earliest scheduled expiry (whole seconds, so a
// timer of d seconds fires between d - 1 and d seconds after its start).
// The owner adds sm_timer_get_fd() to its select set and calls
// sm_timer_timeout() after reading the 8-byte count when it is readable.
//
// Not thread-safe: everything runs on the owner's main thread. Name tables
// end with a null entry; a number outside a table is named "?".
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

constexpr uint32_t SM_TABLE_END = 255;
constexpr int SM_EVENT_RING = 49;  // at most 48 events wait at a time
constexpr int SM_TIMER_SLOTS = 10;
// An event of this value ends a drain at once; the events behind it wait.
constexpr int32_t SM_EVENT_STOP = -1;

struct sm_context;
struct sm_table_entry;

// Returns the next state; reads nxt_state1 and nxt_state2 of its row.
using sm_action_fn = int32_t (*)(sm_context* sm, const sm_table_entry* row, void* data);
using sm_state_fn = void (*)(sm_context* sm, int32_t state);

struct sm_table_entry {
  uint32_t state;
  uint32_t event;
  uint32_t nxt_state1;  // next state on the normal path
  uint32_t nxt_state2;  // alternative when the action's work is refused or fails
  sm_action_fn action;
};

// A new machine in `start` (whose entry function is not called), or null
// when memory runs out. The tables and names must outlive the machine;
// entry and exit arrays (indexed by state) may be null, as may their
// entries. ext_info is the owner's, returned by sm_get_ext_info.
sm_context* init_sm(const sm_table_entry* table, const sm_state_fn* entry, const sm_state_fn* exit,
                    const char* const* state_names, const char* const* action_names,
                    const char* const* event_names, int32_t start, const char* name, void* ext_info);
// Frees the machine (not its ext_info).
void deinit_sm(sm_context* sm);
// Appends to the ring and returns the new tail index. Filling the ring
// (the 49th waiting event) is a programming error: the assertion line is
// written and the process ends with status 2.
int sm_post_event(sm_context* sm, int32_t event, void* data);
// Drains the ring.
void state_machine(sm_context* sm);
// Machines whose event numbers start above 0 (4096, say) name their events
// by event - first; 0 until set.
void sm_set_first_event_id(sm_context* sm, int32_t first);
void* sm_get_ext_info(const sm_context* sm);
int32_t sm_get_curr_state(const sm_context* sm);
const char* sm_get_state_name(const sm_context* sm, int32_t state);
const char* sm_get_event_name(const sm_context* sm, int32_t event);

struct sm_timer;
// Called with the slot, the id given to its start and the registered arg.
using sm_timer_fn = void (*)(sm_timer* timer, int32_t id, void* arg);

// Creates the timerfd (all slots free); returns it, or -1.
int sm_timer_create();
int sm_timer_get_fd();
// Marks the module not created; the descriptor stays open. Returns 0.
int sm_timer_delete(int fd);
// A free slot for the callback, or null (module not created, no free slot).
sm_timer* sm_timer_register(sm_timer_fn func, void* arg);
// 0, or -1 when func is not the slot's callback.
int sm_timer_unregister(sm_timer* timer, sm_timer_fn func, void* arg);
// 0; -1 already scheduled; -2 zero duration or the timerfd could not be
// armed; -3 the clock could not be read.
int sm_timer_start(sm_timer* timer, int32_t id, int32_t duration);
// 0; -1 not scheduled; -2 the timerfd could not be re-armed.
int sm_timer_stop(sm_timer* timer);
int sm_timer_is_scheduled(const sm_timer* timer);
// Runs the callbacks of every slot that is due and re-arms for the next.
void sm_timer_timeout(int fd);

// Where the helper's lines go: (level threshold, function, format, args).
// The default writes when the debug-level word has bit 0x4000 and its level
// byte reaches the line's level (the Bluetooth daemons' logging rule).
using sm_log_fn = void (*)(int level, const char* func, const char* fmt, va_list ap);
sm_log_fn sm_set_logger(sm_log_fn fn);
// The monotonic clock the timers read; tests put a clock of their own here.
// Null restores clock_gettime(CLOCK_MONOTONIC).
using sm_clock_fn = int (*)(struct timespec* now);
sm_clock_fn sm_timer_set_clock(sm_clock_fn fn);
