// The daemon's table-driven state machines and its one-shot timers on one
// timerfd (the machines "BT SM" and the LE links' timers run on them).
//
// A machine is a table of rows {state, event, next, alternative next,
// action} ended by a row whose state is SM_TABLE_END, entry and exit
// functions per state, name tables for the trace lines and a ring of
// SM_EVENT_RING slots of pending events, drained by state_machine() from
// the control loop. The first row that matches the current state and the
// event is used; its action returns the next state. When the state
// changes, the old state's exit function and then the new state's entry
// function run (while curr_state still holds the old state). Events posted
// during a drain are handled in the same drain, in posting order.
//
// Event numbers start at the machine's first event id (4096 for "BT SM");
// an event below it, or more than SM_MAX_VERY_LARGE_NUM_EVENTS above it,
// has no name: naming it (every post and drain does) ends the daemon with
// status 2, as a broken table does.
//
// The timers: SM_TIMER_SLOTS slots share one CLOCK_MONOTONIC timerfd, which
// is always armed for the earliest scheduled expiry (whole seconds, so a
// timer of d seconds fires between d - 1 and d seconds after its start).
//
// Every line goes through the daemon's log family (fwkLog.h). Not
// thread-safe: everything runs on the control loop's thread. Name tables
// end with a null entry; a number past a table's end is named "?".
#pragma once

#include <cstdint>
#include <ctime>

constexpr uint32_t SM_TABLE_END = 255;
constexpr int SM_EVENT_RING = 49;  // at most 48 events wait at a time
constexpr int SM_TIMER_SLOTS = 8;
constexpr int32_t SM_MAX_VERY_LARGE_NUM_EVENTS = 500;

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
// entries. Event names are indexed by event - first_event_id. ext_info is
// the owner's, returned by sm_get_ext_info.
sm_context* init_sm(const sm_table_entry* table, const sm_state_fn* entry, const sm_state_fn* exit,
                    const char* const* state_names, const char* const* action_names,
                    const char* const* event_names, int32_t first_event_id, int32_t start, const char* name,
                    void* ext_info);
// Frees the machine (not its ext_info).
void deinit_sm(sm_context* sm);
// Appends to the ring and returns the new tail index. Filling the ring
// (the 49th waiting event) ends the daemon with status 2.
int sm_post_event(sm_context* sm, int32_t event, void* data);
// Drains the ring; an event of -1 ends the drain, the events behind it wait.
void state_machine(sm_context* sm);
void* sm_get_ext_info(const sm_context* sm);
int32_t sm_get_curr_state(const sm_context* sm);
const char* sm_get_state_name(const sm_context* sm, int32_t state);
// The event's name; an event out of the machine's range ends the daemon
// with status 2.
const char* sm_get_event_name(const sm_context* sm, int32_t event);

struct sm_timer;
// Called with the slot, the id given to its start and the registered arg.
using sm_timer_fn = void (*)(sm_timer* timer, int32_t id, void* arg);

// Creates the timerfd (all slots free); returns it, or -1.
int sm_timer_create();
int sm_timer_get_fd();
// Marks the module not created; the descriptor stays open. Returns -1.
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
// Runs the callbacks of every slot that is due and re-arms for the next;
// called after the 8-byte count of the timerfd was read.
void sm_timer_timeout(int fd);

// The monotonic clock the timers read; tests put a clock of their own here.
// Null restores clock_gettime(CLOCK_MONOTONIC).
using sm_clock_fn = int (*)(struct timespec* now);
sm_clock_fn sm_timer_set_clock(sm_clock_fn fn);
