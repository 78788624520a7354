// Push clients without mailboxes: the socket frame, the splitting of a push
// too long for one mailbox message, socket clients over a socket pair, the
// client limit (which closed peers do not hold) and the pause and resume
// command.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ctldPush.h"

namespace {

TEST(CtldPush, FrameCountsTheNul) {
  EXPECT_EQ("LENGTH:11\n\n0123456789", ctld_push_frame("0123456789"));
  EXPECT_EQ("LENGTH:1\n\n", ctld_push_frame(""));
}

TEST(CtldPush, SplitKeepsShortTextsWhole) {
  const std::string json = "{\"status\":{\"1\":2}}";
  EXPECT_EQ(std::vector<std::string>{json}, ctld_split_push(json, 100));
}

TEST(CtldPush, SplitsByWholeMembers) {
  const std::string json =
      "{\"status\":{\n\"1\":10,\"2\":\"a,}b\",\"3\":30},\n\"settings\":{\"4\":40,\"5\":50}\n}";
  const std::vector<std::string> parts = ctld_split_push(json, 30);
  const std::vector<std::string> expected = {
      "{\"status\":{\"1\":10,\"2\":\"a,}b\"}}",
      "{\"status\":{\"3\":30}}",
      "{\"settings\":{\"4\":40,\"5\":50}}",
  };
  EXPECT_EQ(expected, parts);
  for (const std::string& part : parts) {
    EXPECT_LE(part.size(), 30u);
  }
}

TEST(CtldPush, SplitLeavesOutEmptyParts) {
  const std::string json = "{\"status\":{},\"settings\":{\"4\":40,\"5\":50,\"6\":60}}";
  const std::vector<std::string> expected = {"{\"settings\":{\"4\":40,\"5\":50}}",
                                             "{\"settings\":{\"6\":60}}"};
  EXPECT_EQ(expected, ctld_split_push(json, 30));
}

TEST(CtldPush, SplitRefusesWhatItCannotCarry) {
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"member longer than the limit", "{\"status\":{\"1\":\"" + std::string(40, 'x') + "\"}}"},
      {"not an object", std::string(40, 'x')},
      {"unterminated", "{\"status\":{\"1\":1,\"2\":2,\"3\":3,\"4\":4,"},
      {"value not an object", "{\"status\":1234567890123456789012345678901234567890}"},
      {"open string", "{\"status\":{\"1\":\"abcdefghijklmnopqrstuvwxyzabcdefghij}}"},
      {"part name longer than the limit", "{\"" + std::string(40, 's') + "\":{}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ctld_split_push(c.json, 30).empty());
  }
}

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)); }
  void TearDown() override {
    if (fds_[1] != -1) {
      close(fds_[1]);
    }
  }
  // What the peer has received so far.
  std::string drain() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SocketPair, SocketClientSendsFrames) {
  SocketNotificationClient client(fds_[0]);
  EXPECT_TRUE(client.isPaused());
  EXPECT_TRUE(client.needsFullState());
  ASSERT_TRUE(client.send(CTLD_PUSH_CHANGES, "{\"a\":1}"));
  EXPECT_FALSE(client.needsFullState());
  EXPECT_EQ("LENGTH:8\n\n{\"a\":1}", drain());
  EXPECT_EQ(17u, client.bytesSent());
}

TEST_F(SocketPair, ShutdownNoticeGoesOutOnceUntilAnotherPush) {
  SocketNotificationClient client(fds_[0]);
  ASSERT_TRUE(client.send(CTLD_PUSH_SHUTDOWN, "{off}"));
  ASSERT_TRUE(client.send(CTLD_PUSH_SHUTDOWN, "{off}"));
  EXPECT_EQ("LENGTH:6\n\n{off}", drain());
  ASSERT_TRUE(client.send(CTLD_PUSH_CHANGES, "{on}"));
  ASSERT_TRUE(client.send(CTLD_PUSH_SHUTDOWN, "{off}"));
  EXPECT_EQ("LENGTH:5\n\n{on}LENGTH:6\n\n{off}", drain());
}

TEST_F(SocketPair, GonePeerFailsTheSend) {
  SocketNotificationClient client(fds_[0]);
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_FALSE(client.send(CTLD_PUSH_CHANGES, "{}"));
}

TEST_F(SocketPair, PausingAsksForTheFullStateAgain) {
  SocketNotificationClient client(fds_[0]);
  ASSERT_TRUE(client.send(CTLD_PUSH_CHANGES, "{}"));
  client.setPaused(false);
  EXPECT_FALSE(client.needsFullState());
  client.setPaused(true);
  EXPECT_TRUE(client.needsFullState());
}

std::unique_ptr<NotificationClient> socketClient() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    return nullptr;
  }
  close(fds[1]);
  return std::unique_ptr<NotificationClient>(new SocketNotificationClient(fds[0]));
}

// Full lists of socket clients whose peers are in different states: the
// peers that closed (or reset) their connection make room for a new client
// before the limit is counted, also when they had written much first; live
// peers, quiet or writing, and mailbox clients never do. Nothing a peer
// wrote is read on the way.
class FullList : public ::testing::Test {
 protected:
  enum Peer {
    kOpen,
    kSentBytes,
    kWroteMuch,  // live, wrote as much as the kernel takes, up to 1 MB
    kClosed,
    kReset,
    kSentThenClosed,
    kSentThenReset,
    kWroteMuchThenClosed,
    kHalfClosed,  // shut down its sending side, still reads
    kMailbox,
  };
  static constexpr size_t kMuch = 1024 * 1024;

  static bool gone(Peer state) {
    return state == kClosed || state == kReset || state == kSentThenClosed || state == kSentThenReset ||
           state == kWroteMuchThenClosed || state == kHalfClosed;
  }

  // Writes without waiting as much of `want` bytes as the kernel takes.
  static size_t writeMuch(int fd, size_t want) {
    static const std::string chunk(64 * 1024, 'w');
    size_t wrote = 0;
    while (wrote < want) {
      const ssize_t n =
          send(fd, chunk.data(), std::min(chunk.size(), want - wrote), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n <= 0) {
        break;
      }
      wrote += static_cast<size_t>(n);
    }
    return wrote;
  }

  // Bytes waiting unread on a socket client's connection.
  static size_t unread(NotificationClient* client) {
    int queued = -1;
    EXPECT_EQ(0, ioctl(static_cast<SocketNotificationClient*>(client)->socket(), FIONREAD, &queued));
    return static_cast<size_t>(queued);
  }

  void TearDown() override {
    for (int fd : peers_) {
      close(fd);
    }
  }

  // Adds a client whose peer is in that state; the client as added.
  NotificationClient* addClient(PushClients* clients, Peer state) {
    if (state == kMailbox) {
      const std::string name = "/to_box" + std::to_string(++mailboxes_);
      EXPECT_TRUE(clients->registerMailbox(name));
      std::lock_guard<std::mutex> lock(clients->mutex());
      return clients->locked().back().get();
    }
    size_t wrote = 0;
    std::unique_ptr<NotificationClient> client = state == kReset || state == kSentThenReset
                                                     ? resetClient(state == kSentThenReset)
                                                     : pairClient(state, &wrote);
    NotificationClient* raw = client.get();
    EXPECT_NE(nullptr, raw);
    written_[raw] = wrote;
    EXPECT_TRUE(clients->add(client));
    EXPECT_EQ(nullptr, client);  // the list owns it
    return raw;
  }

  // A client over a socket pair, its peer open (with a byte sent or much
  // written), half closed, or closed (after sending a line or writing
  // much). *wrote gets the bytes the peer wrote.
  std::unique_ptr<NotificationClient> pairClient(Peer state, size_t* wrote) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      return nullptr;
    }
    *wrote = 0;
    if (state == kSentBytes) {
      EXPECT_EQ(1, write(fds[1], "x", 1));
      *wrote = 1;
    }
    if (state == kSentThenClosed) {
      EXPECT_EQ(1, write(fds[1], "\n", 1));
    }
    if (state == kWroteMuch || state == kWroteMuchThenClosed) {
      // The kernel takes some 230 KB from a socket pair's peer before it
      // would wait.
      *wrote = writeMuch(fds[1], kMuch);
      EXPECT_LE(128u * 1024, *wrote);
    }
    if (state == kHalfClosed) {
      EXPECT_EQ(0, shutdown(fds[1], SHUT_WR));
    }
    if (state == kClosed || state == kSentThenClosed || state == kWroteMuchThenClosed) {
      close(fds[1]);
    } else {
      peers_.push_back(fds[1]);
    }
    return std::unique_ptr<NotificationClient>(new SocketNotificationClient(fds[0]));
  }

  // A TCP connection on the loopback: the accepted end, *peer the other.
  static int loopbackPair(int* peer) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    *peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    EXPECT_EQ(0, listen(listener, 1));
    EXPECT_EQ(0, getsockname(listener, reinterpret_cast<struct sockaddr*>(&addr), &length));
    EXPECT_EQ(0, connect(*peer, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    EXPECT_LE(0, accepted);
    return accepted;
  }

  // A client over TCP on the loopback whose peer reset the connection,
  // after sending a line when `sent`.
  std::unique_ptr<NotificationClient> resetClient(bool sent) {
    int peer = -1;
    const int accepted = loopbackPair(&peer);
    if (sent) {
      EXPECT_EQ(1, write(peer, "\n", 1));
    }
    // No lingering: close sends a reset.
    const struct linger hard = {1, 0};
    EXPECT_EQ(0, setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    close(peer);
    // Bytes alone do not wake this wait: the reset does.
    struct pollfd p = {accepted, POLLRDHUP, 0};
    EXPECT_EQ(1, poll(&p, 1, 10000)) << "the reset arrives";
    return std::unique_ptr<NotificationClient>(new SocketNotificationClient(accepted));
  }

  std::vector<int> peers_;
  int mailboxes_ = 0;
  std::map<NotificationClient*, size_t> written_;  // by each socket client's peer
};

TEST_F(FullList, ClosedPeersMakeRoomLiveOnesRefuseTheEleventh) {
  struct Case {
    const char* name;
    std::vector<Peer> ten;
    bool added;  // the eleventh
  } cases[] = {
      {"ten live peers, one with bytes waiting",
       {kOpen, kOpen, kOpen, kOpen, kSentBytes, kOpen, kOpen, kOpen, kOpen, kOpen},
       false},
      {"nine live peers and a mailbox client",
       {kOpen, kOpen, kOpen, kMailbox, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen},
       false},
      {"ten closed peers",
       {kClosed, kClosed, kClosed, kClosed, kClosed, kClosed, kClosed, kClosed, kClosed, kClosed},
       true},
      {"one closed peer among live ones",
       {kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kClosed},
       true},
      {"closed and reset peers among live ones and mailbox clients",
       {kClosed, kOpen, kMailbox, kReset, kSentBytes, kClosed, kOpen, kMailbox, kClosed, kOpen},
       true},
      {"ten peers that wrote a line, then closed",
       {kSentThenClosed, kSentThenClosed, kSentThenClosed, kSentThenClosed, kSentThenClosed, kSentThenClosed,
        kSentThenClosed, kSentThenClosed, kSentThenClosed, kSentThenClosed},
       true},
      {"one peer that wrote a line, then reset, among live ones",
       {kOpen, kSentBytes, kOpen, kOpen, kSentThenReset, kOpen, kOpen, kOpen, kOpen, kOpen},
       true},
      {"one peer that shut down its sending side, among live ones",
       {kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kHalfClosed, kOpen, kOpen, kOpen},
       true},
      {"ten live peers that wrote 1 MB",
       {kWroteMuch, kWroteMuch, kWroteMuch, kWroteMuch, kWroteMuch, kWroteMuch, kWroteMuch, kWroteMuch,
        kWroteMuch, kWroteMuch},
       false},
      {"ten peers that wrote 1 MB, then closed",
       {kWroteMuchThenClosed, kWroteMuchThenClosed, kWroteMuchThenClosed, kWroteMuchThenClosed,
        kWroteMuchThenClosed, kWroteMuchThenClosed, kWroteMuchThenClosed, kWroteMuchThenClosed,
        kWroteMuchThenClosed, kWroteMuchThenClosed},
       true},
      {"one peer that wrote 1 MB, then closed, among live ones quiet and writing",
       {kWroteMuch, kOpen, kWroteMuch, kSentBytes, kMailbox, kWroteMuchThenClosed, kOpen, kWroteMuch, kOpen,
        kOpen},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PushClients clients;
    std::vector<NotificationClient*> alive;
    for (Peer state : c.ten) {
      NotificationClient* client = addClient(&clients, state);
      if (!gone(state)) {
        alive.push_back(client);
      }
    }
    ASSERT_EQ(10u, clients.size());
    size_t none = 0;
    std::unique_ptr<NotificationClient> eleventh = pairClient(kOpen, &none);
    NotificationClient* kept = eleventh.get();
    EXPECT_EQ(c.added, clients.add(eleventh));
    if (c.added) {
      EXPECT_EQ(nullptr, eleventh);
      alive.push_back(kept);
    } else {
      EXPECT_EQ(kept, eleventh.get());  // the caller keeps it
      EXPECT_FALSE(clients.registerMailbox("/to_eleventh"));
    }
    // Exactly the clients of live peers stay, in their order.
    std::vector<NotificationClient*> held;
    {
      std::lock_guard<std::mutex> lock(clients.mutex());
      for (const auto& client : clients.locked()) {
        held.push_back(client.get());
      }
    }
    EXPECT_EQ(alive, held);
    // What the live peers wrote still waits: nothing was read.
    for (NotificationClient* client : held) {
      if (client->kind() == kSocketClient && client != kept) {
        EXPECT_EQ(written_[client], unread(client));
      }
    }
  }
}

// A TCP peer that had read everything, wrote more than the two sides'
// buffers hold and closed: its end of stream waits behind its unsent bytes,
// which are never read. A push to it draws a reset from its kernel, and the
// next look finds it gone, its bytes still unread.
TEST_F(FullList, PeerWhoseEndWaitsBehindItsBytesLeavesAfterAPush) {
  int peer = -1;
  const int accepted = loopbackPair(&peer);
  ASSERT_LE(0, accepted);
  SocketNotificationClient client(accepted);
  // The kernel takes all of it on the loopback (1,048,576 bytes).
  EXPECT_LE(kMuch / 4, writeMuch(peer, kMuch));
  close(peer);
  ASSERT_TRUE(client.send(CTLD_PUSH_CHANGES, "{}"));
  struct pollfd p = {accepted, POLLRDHUP, 0};
  EXPECT_EQ(1, poll(&p, 1, 10000)) << "the reset arrives";
  int err = 0;
  EXPECT_TRUE(client.peerGone(&err));
  EXPECT_EQ(ECONNRESET, err);
}

TEST(CtldPushClients, PauseAndResumeSocketClients) {
  PushClients clients;
  std::unique_ptr<NotificationClient> socket = socketClient();
  ASSERT_TRUE(clients.add(socket));
  ASSERT_TRUE(clients.registerMailbox("/to_box"));
  NotificationClient* sock;
  NotificationClient* box;
  {
    std::lock_guard<std::mutex> lock(clients.mutex());
    sock = clients.locked()[0].get();
    box = clients.locked()[1].get();
  }
  EXPECT_TRUE(sock->isPaused());
  EXPECT_FALSE(box->isPaused());  // resumed at registration

  struct Case {
    const char* text;
    int result;
    bool socketPaused;
  } cases[] = {
      {"status=1", 0, false}, {"status=2", -3, false}, {"status=-1", -3, false},  {"status=abc", -3, false},
      {"other=1", -3, false}, {"", -3, false},         {"x=1&status=0", 0, true}, {"status=1&y=2", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.result, clients.setPushNotifications(c.text));
    EXPECT_EQ(c.socketPaused, sock->isPaused());
    EXPECT_FALSE(box->isPaused());  // mailbox clients are not touched
  }
}

TEST(CtldPushClients, MailboxRegistration) {
  PushClients clients;
  EXPECT_TRUE(clients.registerMailbox("/to_a"));
  EXPECT_TRUE(clients.registerMailbox("/to_a"));
  EXPECT_EQ(1u, clients.size());
  EXPECT_TRUE(clients.anyUnpaused());
  clients.unregisterMailbox("/to_b");
  EXPECT_EQ(1u, clients.size());
  clients.unregisterMailbox("/to_a");
  EXPECT_EQ(0u, clients.size());
  EXPECT_FALSE(clients.anyUnpaused());
}

}  // namespace
