// A link with a round trip: forwards every Ethernet frame between two
// interfaces, both ways, each held for half the round trip. download_bench
// puts it between two veth pairs (the camera's end and the phone's end of a
// second road) in a namespace of its own, as this kernel has no delaying
// queue discipline.
//
//   link_delay IFACE_A IFACE_B ROUND_TRIP_US
//
// A packet socket on each interface takes the frames with their offload
// header (PACKET_VNET_HDR), so a TCP segment of up to 64 KiB that the
// sender's stack left whole, and a checksum it left to the device, cross as
// they would cross the veth pair alone. Frames wait in arrival order, with
// no limit of rate or queue. Runs until SIGTERM or SIGINT, then writes the
// frames forwarded and dropped each way on stderr.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The offload header (10 bytes) and a frame of the largest segment the
// stack hands a veth (64 KiB of IP packet), with room to spare.
constexpr size_t kMaxFrame = 80 * 1024;
// How long a thread with no frame waiting sleeps before it checks for the
// end of the run.
constexpr std::chrono::milliseconds kIdle{100};

std::atomic<bool> s_stop{false};

void onSignal(int) {
  s_stop = true;
}

struct Frame {
  Clock::time_point due;
  size_t length = 0;
  std::unique_ptr<char[]> bytes;
};

struct Counts {
  uint64_t forwarded = 0;
  uint64_t dropped = 0;  // too large, or refused by the sending interface
};

int openInterface(const char* name) {
  const unsigned index = if_nametoindex(name);
  const int sock = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (index == 0 || sock < 0) {
    std::fprintf(stderr, "link_delay: no interface %s\n", name);
    std::exit(1);
  }
  const int on = 1;
  const int buffer = 16 << 20;
  if (setsockopt(sock, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
      setsockopt(sock, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) != 0) {
    std::perror("link_delay: packet socket options");
    std::exit(1);
  }
  if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_protocol = htons(ETH_P_ALL);
  address.sll_ifindex = static_cast<int>(index);
  // Frames for the far end's address are this end's to forward.
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = static_cast<int>(index);
  promiscuous.mr_type = PACKET_MR_PROMISC;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      setsockopt(sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous) != 0) {
    std::perror("link_delay: bind");
    std::exit(1);
  }
  return sock;
}

// One direction: frames read from `from` leave on `to` once they are `hold`
// old. Spent buffers are kept for the next frames.
void forward(int from, int to, std::chrono::microseconds hold, Counts* counts) {
  std::deque<Frame> waiting;
  std::vector<std::unique_ptr<char[]>> spare;
  while (!s_stop.load()) {
    const Clock::duration wait = waiting.empty()
                                     ? Clock::duration(kIdle)
                                     : std::max(Clock::duration(0), waiting.front().due - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd readable{from, POLLIN, 0};
    ppoll(&readable, 1, &timeout, nullptr);
    for (;;) {
      if (spare.empty()) {
        spare.emplace_back(new char[kMaxFrame]);
      }
      const ssize_t n = recv(from, spare.back().get(), kMaxFrame, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0) {
        break;
      }
      if (static_cast<size_t>(n) > kMaxFrame) {
        ++counts->dropped;
        continue;
      }
      Frame frame;
      frame.due = Clock::now() + hold;
      frame.length = static_cast<size_t>(n);
      frame.bytes = std::move(spare.back());
      spare.pop_back();
      waiting.push_back(std::move(frame));
    }
    const Clock::time_point now = Clock::now();
    while (!waiting.empty() && waiting.front().due <= now) {
      Frame& frame = waiting.front();
      if (send(to, frame.bytes.get(), frame.length, 0) == static_cast<ssize_t>(frame.length)) {
        ++counts->forwarded;
      } else {
        ++counts->dropped;
      }
      spare.push_back(std::move(frame.bytes));
      waiting.pop_front();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: link_delay IFACE_A IFACE_B ROUND_TRIP_US\n");
    return 2;
  }
  const std::chrono::microseconds hold(std::atoll(argv[3]) / 2);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  const int a = openInterface(argv[1]);
  const int b = openInterface(argv[2]);
  Counts aToB;
  Counts bToA;
  std::thread back(forward, b, a, hold, &bToA);
  forward(a, b, hold, &aToB);
  back.join();
  std::fprintf(stderr, "link_delay: %s->%s %llu frames (%llu dropped), %s->%s %llu frames (%llu dropped)\n",
               argv[1], argv[2], static_cast<unsigned long long>(aToB.forwarded),
               static_cast<unsigned long long>(aToB.dropped), argv[2], argv[1],
               static_cast<unsigned long long>(bToA.forwarded),
               static_cast<unsigned long long>(bToA.dropped));
  return 0;
}
