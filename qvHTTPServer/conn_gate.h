// The gate in front of the web server's plain ports: one slow or flooding
// client must not hold the web server's 8 workers.
//
// The gate listens on the plain ports itself and keeps each new connection
// until its request head has arrived (peeked, never read), at most
// CONN_GATE_HEAD_DEADLINE; then it hands the connection to the web server.
// Workers therefore only ever see connections whose head is complete, and
// the 30 s request time-out only bounds what follows it. The gate's thread
// sleeps until a socket has news: a connection with part of its head wakes
// it when more bytes come (its receive low-water mark is one byte past what
// is there, and back at 1 when it is handed over), so a head goes on as
// soon as its end comes. A head ends where the web server ends it (the first
// "\r\n\r\n" or "\n\n"), or at a control byte that the web server
// refuses at once; each look scans only the new bytes, and a head that
// takes more than 64 looks is answered 400 and closed. A connection whose
// client reset it, or closed its sending side before its head ended, is
// closed at once. The listeners are accepted from in turn.
//
// The gate holds at most CONN_GATE_PENDING connections. A connection whose
// head is complete is handed over, or waits its turn (oldest first), at
// most CONN_GATE_WORKER_WAIT from its connect; then the gate answers it 503
// itself (Retry-After: CONN_GATE_RETRY_AFTER seconds, Connection: close).
// Those still without their head make room: an address keeps at most
// CONN_GATE_PER_ADDRESS of them, its oldest going once they have had
// CONN_GATE_HEAD_GRACE (a client that opens many connections at once sends
// each head right after its connect), and when the gate is full a new
// connection pushes out the oldest of all (once it has had 100 ms), so a new
// client is always taken ahead of idle ones. When none can, and an address
// holds more than CONN_GATE_ADDRESS_PLACES complete connections, the one
// that holds the most gives up its newest to the new connection (answered
// 503): one client cannot fill the gate against another. The part binds
// only when the gate is full, and new connections are then taken one every
// few milliseconds. When nothing can make room, new connections
// wait in the listen backlog. So they do for a while when descriptors are
// short; a complete connection whose hand-over finds no descriptor or port
// goes first in line again, and hand-overs pause for a while. A connection
// answered by the gate keeps its descriptor until its client closes (at
// most a few seconds), and what the client sends meanwhile is read and
// dropped, so that the close never resets the answer away.
//
// The hand-over: the web server listens on a loopback port only; the gate
// connects a placeholder to it, and the web server's accept() (wrapped by
// this module) swaps the placeholder for the waiting client, with the
// client's own address. The web server sees the client exactly as if it
// had accepted it on the plain port (local port and remote address
// included). The client is filed under the placeholder's port before a
// connect that does not wait, so nothing waits under the lock that the
// web server's accept() takes; at most CONN_GATE_HANDING hand-overs are
// under way at once, so the placeholders never fill the web server's
// listen backlog, and complete connections beyond them wait in the gate.
// A placeholder's port is free again once the web server's end resets it,
// before the gate closes the placeholder; the record names its placeholder,
// and a placeholder whose port a new one got is finished first, so a port
// never holds two records and each record reaches its own client.
//
// The workers' share: a worker stays with its connection until the answer
// is out, as long as the client reads nothing about 30 s for each write
// that does not move. So the gate counts, per client address, the
// connections it handed over until the web server ends them (taken in the
// wrapped accept(), ended through conn_gate_connection_ended from the web
// server's connection_close callback, by remote address and port), and
// hands over a complete connection only to a free worker, and the last free
// worker only to an address that holds none. The share binds only when
// another client needs a worker: a phone alone runs up to all workers but
// one at once; one that reads nothing leaves the last worker to everyone
// else, the camera's own clients (from 127.0.0.1) included, and its later
// connections wait in the gate while those of other addresses go ahead.
// Connections that reach the web server without the gate (the TLS front's
// relay, on the web server's loopback port) are not counted, and their end
// changes no count.
#pragma once

#include <chrono>
#include <string>
#include <vector>

constexpr std::chrono::milliseconds CONN_GATE_HEAD_DEADLINE{10000};
constexpr int CONN_GATE_PER_ADDRESS = 16;
constexpr std::chrono::milliseconds CONN_GATE_HEAD_GRACE{1000};
constexpr int CONN_GATE_PENDING = 256;
constexpr int CONN_GATE_HANDING = 16;
// Complete connections one address keeps waiting when the gate is full: a
// quarter of the places, twice what a gallery opens at once.
constexpr int CONN_GATE_ADDRESS_PLACES = 64;
// How long a complete connection may wait in the gate for a worker (from
// its connect): as long as the web server gives a request.
constexpr std::chrono::milliseconds CONN_GATE_WORKER_WAIT{30000};
// When a client answered 503 by the gate may ask again.
constexpr std::chrono::seconds CONN_GATE_RETRY_AFTER{5};
// What a request head may take before it goes to the web server anyway
// (which refuses it): the web server's own request buffer.
constexpr int CONN_GATE_HEAD_BYTES = 16384;

// The plain port numbers of a "listening_ports" value ("80,8000"); false
// when an entry is anything else (an address, a redirect, IPv6): such a
// list stays with the web server.
bool conn_gate_parse_ports(const std::string& ports, std::vector<int>* numbers);

// Listens on the ports and starts the gate's thread; connections go to the
// web server's loopback port `target`, whose `workers` threads serve them.
// 0, or -1 after a log line.
int conn_gate_start(const std::vector<int>& ports, int target, int workers);
// The web server ended a connection (its connection_close callback): the
// remote address as text, the remote port and the local port it was served
// on. A connection the gate handed over frees its address's share; any
// other changes nothing.
void conn_gate_connection_ended(const char* remoteAddress, int remotePort, int localPort);
// Stops the thread and closes what the gate holds (before the web server
// stops, so nothing is handed over meanwhile).
void conn_gate_stop();
