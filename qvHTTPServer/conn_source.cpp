/*
 * Classifies connections by source and keeps the result in one thread-local ConnState, which the
 * connection's user data points to. conn_source_handshake_start resets that state and hands out
 * its record; qvhttp_init_connection then attaches the state, and conn_source_assign_once turns
 * record, port and address into a source. conn_source_after_handshake applies the same rules
 * without needing an mg_connection. Because the state belongs to the thread, these calls must run
 * on the thread that serves the connection.
 */
#include "conn_source.h"

#include <arpa/inet.h>

#include <atomic>

namespace {

constexpr uint32_t kLoopback = 0x7f000001;  // 127.0.0.1

const char* const kSourceNames[] = {
    "UNKNOWN_SELF_SIGNED",      "PAIRED_DEVICE",       "CA_ERROR",           "UNKNOWN_USER",
    "KNOWN_CA_ERROR",           "REGISTERED_DEVICE",   "NON_TLS_CONNECTION", "INTERNAL_CONNECTION_8000",
    "INTERNAL_CONNECTION_8001", "CONN_SOURCE_UNKNOWN",
};
static_assert(sizeof kSourceNames / sizeof kSourceNames[0] == CONN_SOURCE_UNKNOWN + 1, "one name per source");

struct ConnState {
  int source = CONN_SOURCE_UNKNOWN;
  bool assigned = false;
  ssl_verify_record record{0, 0, false, nullptr};
};

thread_local ConnState t_state;

std::atomic<int> s_relayPort{0};
std::atomic<int (*)(int)> s_relayLookup{nullptr};

ConnState* stateOf(const mg_connection* conn) {
  return static_cast<ConnState*>(mg_get_user_connection_data(conn));
}

void assignState(ConnState& state, int localPort, uint32_t remoteAddress, ssl_verify_record* record) {
  state.source = conn_source_for(localPort, remoteAddress, record);
  state.assigned = true;
  // The verdicts are used up here, so a later assignment from the same record yields
  // CONN_SOURCE_UNKNOWN until a leaf is accepted again.
  if (record != nullptr) {
    record->L1 = 0;
    record->L0 = 0;
    record->leafAccepted = false;
  }
}

}  // namespace

const char* conn_source_name(int source) {
  return source >= 0 && source < CONN_SOURCE_UNKNOWN ? kSourceNames[source]
                                                     : kSourceNames[CONN_SOURCE_UNKNOWN];
}

int conn_source_for(int localPort, uint32_t remoteAddress, const ssl_verify_record* record) {
  if (record != nullptr) {
    // The enum values are chosen so that the OR is the source itself: L1 = 4 with L0 = 1 gives 5,
    // CONN_REGISTERED_DEVICE, and 2 with 1 gives 3, CONN_UNKNOWN_USER.
    return record->leafAccepted ? (record->L1 | record->L0) : CONN_SOURCE_UNKNOWN;
  }
  if (remoteAddress == kLoopback) {
    if (localPort == 8000) {
      return CONN_INTERNAL_8000;
    }
    if (localPort == 8001) {
      return CONN_INTERNAL_8001;
    }
    return CONN_SOURCE_UNKNOWN;
  }
  return remoteAddress != 0 ? CONN_NON_TLS : CONN_SOURCE_UNKNOWN;
}

void set_conn_source(const mg_connection* conn, int value) {
  ConnState* state = conn != nullptr ? stateOf(conn) : nullptr;
  if (state != nullptr) {
    state->source = value;
  }
}

int get_conn_source(const mg_connection* conn) {
  if (conn == nullptr) {
    return 0;
  }
  const ConnState* state = stateOf(conn);
  return state != nullptr ? state->source : CONN_SOURCE_UNKNOWN;
}

void assign_conn_source(const mg_connection* conn, int localPort, uint32_t remoteAddress,
                        ssl_verify_record* record) {
  ConnState* state = conn != nullptr ? stateOf(conn) : nullptr;
  if (state != nullptr) {
    assignState(*state, localPort, remoteAddress, record);
  }
}

int qvhttp_init_connection(const mg_connection*, void** connData) {
  // The record is left alone: it may hold the verdicts of the handshake that just ended on this
  // thread.
  t_state.source = CONN_SOURCE_UNKNOWN;
  t_state.assigned = false;
  *connData = &t_state;
  return 0;
}

void conn_source_assign_once(const mg_connection* conn) {
  ConnState* state = stateOf(conn);
  const mg_request_info* ri = mg_get_request_info(conn);
  if (state == nullptr || state->assigned || ri == nullptr) {
    return;
  }
  in_addr address{};
  uint32_t remote = 0;
  // Text that is not an IPv4 address leaves remote at 0, which makes a plain connection
  // CONN_SOURCE_UNKNOWN.
  if (inet_pton(AF_INET, ri->remote_addr, &address) == 1) {
    remote = ntohl(address.s_addr);
  }
  const int relayPort = s_relayPort.load();
  int (*lookup)(int) = s_relayLookup.load();
  if (relayPort != 0 && ri->server_port == relayPort && remote == kLoopback && lookup != nullptr) {
    const int source = lookup(ri->remote_port);
    state->source = source >= 0 ? source : CONN_SOURCE_UNKNOWN;
    state->assigned = true;
    return;
  }
  assign_conn_source(conn, ri->server_port, remote, ri->is_ssl ? &state->record : nullptr);
}

int conn_source_after_handshake(int localPort, uint32_t remoteAddress) {
  // A temporary state takes the result, so t_state keeps its own source and assigned flag; only
  // its record is cleared.
  ConnState handshake;
  assignState(handshake, localPort, remoteAddress, &t_state.record);
  return handshake.source;
}

void conn_source_set_relay(int relayPort, int (*lookup)(int remotePort)) {
  // The lookup goes in before the port, and readers load them in the opposite order, so a reader
  // that sees the port of a first setup also sees its lookup.
  s_relayLookup.store(lookup);
  s_relayPort.store(relayPort);
}

ssl_verify_record* conn_source_handshake_start(const mg_connection* conn) {
  t_state.source = CONN_SOURCE_UNKNOWN;
  t_state.assigned = false;
  t_state.record = ssl_verify_record{0, 0, false, conn};
  return &t_state.record;
}
