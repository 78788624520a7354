// With the phone link, a client in the "phone" namespace reaches the camera's
// access-point address from its own, non-loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SandboxPhone, PhoneReachesCameraOverAp0) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int one = 1;
  // Lets a rerun bind the port while a connection from an earlier run is still in TIME_WAIT.
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(5555);
  inet_pton(AF_INET, "10.5.5.9", &addr.sin_addr);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 1));

  // The listener must exist first: the kernel then completes the connection from its backlog even
  // before accept runs. Because of the trailing &, a zero status only means the shell launched the
  // client, not that it connected.
  ASSERT_EQ(0, std::system("ip netns exec phone bash -c 'exec 3<>/dev/tcp/10.5.5.9/5555; echo hello >&3' &"));

  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int conn = accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  ASSERT_GE(conn, 0);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  EXPECT_STREQ("10.5.5.100", text);
  char buf[16] = {};
  // Reading one byte less than the zeroed buffer holds keeps the text terminated for the
  // comparison.
  ASSERT_GT(read(conn, buf, sizeof buf - 1), 0);
  EXPECT_EQ(std::string("hello\n"), buf);
  close(conn);
  close(listener);
}

}  // namespace
