// Many connections at once from the phone's address (10.5.5.100 in the
// sandbox's "phone" namespace), as a gallery fetching thumbnails or a load
// tool makes them, and a server whose threads all run on one CPU, as on the
// camera's slower processor, or on two. Shared by the connection tests and
// the benchmark of the HTTP server.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace httptest {

// The CPUs this process may run on.
std::vector<int> AllowedCpus();

// Runs `start` (which starts the server) with every thread that it creates
// on `cpus` only; the calling thread keeps its own CPUs. The ids of the
// threads it created.
std::vector<int> StartPinned(const std::vector<int>& cpus, const std::function<void()>& start);
// Moves the threads to `cpus`.
void Pin(const std::vector<int>& threads, const std::vector<int>& cpus);

struct LoadPlan {
  int connections = 10;                      // open at once, each a new one as soon as its answer is in
  std::string request;                       // the bytes sent on every connection
  std::chrono::milliseconds duration{5000};  // new requests are started until then
  int maxRequests = 1 << 30;                 // and at most this many
  // After `duration`: wait for the requests under way (at most
  // `requestLimit` each), or drop them and close at once.
  bool drain = true;
  // One request, connect to close, gives up after this and counts as
  // timed out.
  std::chrono::milliseconds requestLimit{60000};
  std::vector<int> avoidCpus;  // the load does not run on these CPUs (when others are allowed)
  bool phone = true;           // false: from inside the camera
  std::string address = "10.5.5.9";
  int port = 80;
  // More than 0: the request goes in two pieces, this many bytes first and
  // the rest `pieceGap` later, as a client whose head crosses two segments.
  size_t firstPiece = 0;
  std::chrono::milliseconds pieceGap{20};
};

struct LoadResult {
  int started = 0;
  int answered = 0;    // a reply with status 200, then the close
  int unanswered = 0;  // closed or reset by the camera before a byte of a reply
  int refused = 0;     // the connection was not taken
  int timedOut = 0;
  int otherStatus = 0;
  std::vector<int> answeredPerSecond;  // by the second of the run in which the answer came
  std::chrono::milliseconds took{0};
  std::chrono::milliseconds slowest{0};  // the longest answered request, connect to close
  // For each answered request, from its last byte sent to the first byte of
  // the answer.
  std::vector<std::chrono::microseconds> firstByte;
};

// Runs the plan on a thread of its own, from the phone's namespace unless
// the plan says otherwise, and returns when every connection is closed.
LoadResult PhoneLoad(const LoadPlan& plan);

// Connections from the phone that send a request head a byte at a time, as
// fast as they can (in turn, on at most 4 threads): "GET / HTTP/1.1\r\nX: "
// and then "a" per send, a segment each (TCP_NODELAY), never its end. One that the camera closes is
// replaced by a new one at once.
struct TricklePlan {
  int connections = 16;
  std::chrono::milliseconds duration{10000};
  std::vector<int> avoidCpus;  // the senders do not run on these CPUs (when others are allowed)
  std::string address = "10.5.5.9";
  int port = 80;
};

struct TrickleResult {
  bool ran = false;     // false: the phone's namespace could not be entered
  long long bytes = 0;  // sent, the heads' first lines included
  int opened = 0;       // connections
  int closed = 0;       // closed by the camera
  int answered400 = 0;  // of them, those answered "HTTP/1.1 400" first
};

// Runs the plan and returns when it is over and its connections are
// closed.
TrickleResult Trickle(const TricklePlan& plan);

// The CPU time (user and system) used so far by the thread of this process
// named `name` (the gate's is "qvhttp-gate"); -1 when there is none.
long long ThreadCpuMs(const std::string& name);

}  // namespace httptest
