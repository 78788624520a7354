// Wireless analytics events: one 32-bit word that records a change of the
// wireless status or of an analytics counter. Bits 24-31 hold the kind:
//   4  status snapshot: bits 0-23 are status bits 0-23, bits 4 and 5 cleared
//   99 counter: bits 16-22 the counter's index, bit 23 set when the value
//      counts since the factory reset, bits 0-15 the value
// An event is stored in CSI_WIRELESS_ANALYTICS_EVENT (most significant byte
// first) and written as a readable "WANL" log line.
#pragma once

#include <cstdint>

constexpr uint32_t WANL_KIND_STATUS = 4;
constexpr uint32_t WANL_KIND_COUNTER = 99;

// The kind-4 event of a low status word.
uint32_t wanl_status_event(uint32_t status_low);
// A kind-99 event.
uint32_t wanl_counter_event(int index, bool since_reset, uint32_t value);

// Stores the event in CSI_WIRELESS_ANALYTICS_EVENT and logs it.
void wanl_raise(uint32_t event);
// Writes the "WANL" line at debug level 32. A status event is described by
// what changed since the previous status event (the first since start is
// the cold boot); the snapshot is kept whatever the level.
void log_wanl_event(uint32_t event);
// The text of the "WANL" line of an event (at most 200 characters); updates
// the status snapshot like log_wanl_event.
int wanl_format(uint32_t event, char* out, int cap);

// Names of the analytics counters by index, as "ANL_..." texts; the table
// must outlive its use. Without one, counters print as "?".
void wanl_set_counter_names(const char* const* names, int count);
// Forgets the status snapshot (start of a test).
void wanl_reset();
