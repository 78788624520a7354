/*
 * Runs table-driven state machines: posted events wait in a ring, and sm_run takes them in order,
 * finds the row for the current state and stores whatever state the row's action returns. Head
 * equal to tail means an empty ring, which is why one slot is kept free.
 */
#include "smEngine.h"

#include "qvLog.h"

namespace {

int advance(int index) {
  return index + 1 >= SM_RING_SLOTS ? 0 : index + 1;
}

}  // namespace

bool sm_ring_put(SmRing& ring, uint32_t event) {
  // Indexes outside the slots restart the ring as empty before they can address memory; events
  // still waiting are lost.
  if (ring.head < 0 || ring.head >= SM_RING_SLOTS || ring.tail < 0 || ring.tail >= SM_RING_SLOTS) {
    ring.head = ring.tail = 0;
  }
  int next = advance(ring.tail);
  // With head 0 and tail 48 the next tail wraps to 0 and would look empty, so the event is refused
  // with 48 waiting.
  if (next == ring.head) {
    return false;
  }
  ring.slot[ring.tail] = event;
  ring.tail = next;
  return true;
}

bool sm_ring_take(SmRing& ring, uint32_t* event) {
  if (ring.head == ring.tail || ring.head < 0 || ring.head >= SM_RING_SLOTS) {
    return false;
  }
  *event = ring.slot[ring.head];
  ring.head = advance(ring.head);
  return true;
}

int sm_ring_pending(const SmRing& ring) {
  // The difference is negative once the tail has wrapped: head 47 and tail 2 give -45, and adding
  // 49 gives 4.
  int n = ring.tail - ring.head;
  return n < 0 ? n + SM_RING_SLOTS : n;
}

uint32_t sm_nop(const SmRow& row) {
  return row.next;
}

int sm_find_row(const SmRow* rows, uint32_t state, uint32_t event) {
  if (rows == nullptr) {
    return -1;
  }
  for (int i = 0; rows[i].state != SM_END_STATE; ++i) {
    if (rows[i].state == state && rows[i].event == event) {
      return i;
    }
  }
  return -1;
}

const char* sm_name(const char* const* names, int count, uint32_t index) {
  if (names == nullptr || index >= static_cast<uint32_t>(count) || names[index] == nullptr) {
    return "?";
  }
  return names[index];
}

int sm_post_event(SmMachine& machine, uint32_t event) {
  if (!sm_ring_put(machine.ring, event)) {
    qvAssertLog(__FILE__, __func__, __LINE__, "pend_evt_tail != pend_evt_head");
    return -1;
  }
  return 0;
}

void sm_run(SmMachine& machine) {
  uint32_t event;
  // The ring is tested again after each event, so one that an action or after_event posts to this
  // machine is handled in the same run.
  while (sm_ring_take(machine.ring, &event)) {
    if (event == machine.nop_event) {
      return;
    }
    // The lookup uses the state left by the event before: in the Brookvale table, BV_EVT_STARTPWR
    // and then BV_EVT_STOP take BV_OFF to BV_DONE in one run.
    int row = sm_find_row(machine.rows, machine.state, event);
    if (row >= 0 && machine.rows[row].action != nullptr) {
      uint32_t old = machine.state;
      machine.state = machine.rows[row].action(machine.rows[row]);
      if (qvDebugOnTopic(32, 0x1000)) {
        qvDebugPrint("%s:   %-27s+ %-25s-> %-16s %s\n", machine.name,
                     sm_name(machine.state_names, machine.state_count, old),
                     sm_name(machine.event_names, machine.event_count, event),
                     machine.action_names != nullptr && machine.action_names[row] != nullptr
                         ? machine.action_names[row]
                         : "?",
                     sm_name(machine.state_names, machine.state_count, machine.state));
      }
    }
    if (machine.after_event != nullptr) {
      machine.after_event(event);
    }
  }
}

void sm_reset(SmMachine& machine) {
  machine.state = 0;
  machine.ring.head = 0;
  machine.ring.tail = 0;
}
