// Table-driven state machines. A machine is a constant table of transition
// rows, a current state and a ring of pending events. Handlers post events;
// the main loop's run step handles them later, never inside the handler
// that posted them.
//
// A row applies in `state` on `event`; its action gets the row and returns
// the new state, as a rule `next`, or `alternative` on a failed condition,
// a retry limit or an abort (the machine's NOP state when there is none).
// A table ends with a row for the NOP state and then a row whose state is
// SM_END_STATE.
#pragma once

#include <cstdint>

struct SmRow;
using SmAction = uint32_t (*)(const SmRow& row);

struct SmRow {
  uint32_t state;
  uint32_t event;
  uint32_t next;
  uint32_t alternative;
  SmAction action;
};

constexpr uint32_t SM_END_STATE = 255;
// Ring of pending events: 49 slots, so at most 48 events wait.
constexpr int SM_RING_SLOTS = 49;

struct SmRing {
  uint32_t slot[SM_RING_SLOTS];
  int head;  // next event to take
  int tail;  // next free slot
};

// Appends an event; false (nothing changed) when 48 events already wait.
bool sm_ring_put(SmRing& ring, uint32_t event);
// Takes the oldest event; false when the ring is empty.
bool sm_ring_take(SmRing& ring, uint32_t* event);
int sm_ring_pending(const SmRing& ring);

// The action of rows that only change the state: returns `next`.
uint32_t sm_nop(const SmRow& row);

struct SmMachine {
  const char* name;  // at most 11 characters
  const SmRow* rows;
  const char* const* state_names;
  int state_count;
  const char* const* event_names;
  int event_count;
  const char* const* action_names;  // one per row, in row order
  uint32_t nop_event;
  uint32_t state;
  SmRing ring;
  // Called after every event other than the NOP event, matched or not.
  void (*after_event)(uint32_t event);
};

// Index of the first row for (state, event) before the end row, or -1.
int sm_find_row(const SmRow* rows, uint32_t state, uint32_t event);
// names[index], or "?" outside the table.
const char* sm_name(const char* const* names, int count, uint32_t index);

// Posts an event to the machine's ring. A full ring keeps the events it
// holds: the new one is dropped after the ASSERT line
// "pend_evt_tail != pend_evt_head" and -1 is returned; else 0.
int sm_post_event(SmMachine& machine, uint32_t event);
// The run step: handles the pending events in posting order until the ring
// is empty or a NOP event is taken (later events wait for the next step).
// An event without a row in the current state is ignored. With topic bit
// 12 and level 32 each transition is traced as
// "NAME:   OLD + EVENT -> ACTION NEW".
void sm_run(SmMachine& machine);
// Back to state 0 with an empty ring.
void sm_reset(SmMachine& machine);
