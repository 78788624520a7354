// The station road's DHCP client, busybox udhcpc with the options the
// Wi-Fi manager gives it, against a real DHCP server on the far end of the
// sandbox's "wlan0" (in a namespace "air"): dnsmasq, as the networks the
// camera joins mostly run, and busybox udhcpd.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "qvtest/sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kBusybox = "/bin/busybox";
constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr const char* kEvents = "/tmp/udhcpc.events";
const std::string kLeases = "/tmp/dhcp.leases";
constexpr const char* kServerOut = "/tmp/dhcp-server.out";

bool hasApplet(const char* applet) {
  if (access(kBusybox, X_OK) != 0) {
    return false;
  }
  return qvtest::Run({kBusybox, "--list"}).find(std::string(applet) + "\n") != std::string::npos;
}

// The DHCP servers the client is tried against.
enum class Server { kDnsmasq, kUdhcpd };

void run(const std::vector<std::string>& argv) {
  int status = -1;
  qvtest::Run(argv, &status);
  ASSERT_EQ(status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

// The events the script has noted so far: whole lines (the last one may
// still be on its way) that start with `event`.
size_t eventsNoted(const std::string& event) {
  const std::string text = qvtest::ReadFile(kEvents);
  size_t count = 0;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    if (text.compare(at, event.size() + 1, event + " ") == 0) {
      ++count;
    }
  }
  return count;
}

std::string wlanAddresses() {
  return qvtest::Run({"/usr/sbin/ip", "-4", "-o", "addr", "show", "dev", "wlan0"});
}

// The far end: "wlan0-air" in namespace "air" with 10.71.0.1/24 and a DHCP
// server handing out 10.71.0.50 (its one address) for 120 s.
class DhcpReal : public ::testing::TestWithParam<Server> {
 protected:
  void SetUp() override {
    if (!hasApplet("udhcpc")) {
      GTEST_SKIP() << "busybox with udhcpc is not installed (./camera deps)";
    }
    if (GetParam() == Server::kDnsmasq ? access(kDnsmasq, X_OK) != 0 : !hasApplet("udhcpd")) {
      GTEST_SKIP() << "the DHCP server is not installed (./camera deps)";
    }
    unlink(kEvents);
    unlink(kLeases.c_str());
    run({"/usr/sbin/ip", "netns", "add", "air"});
    airUp_ = true;
    run({"/usr/sbin/ip", "link", "set", "wlan0-air", "netns", "air"});
    run({"/usr/sbin/ip", "-n", "air", "link", "set", "lo", "up"});
    run({"/usr/sbin/ip", "-n", "air", "addr", "add", "10.71.0.1/24", "dev", "wlan0-air"});
    run({"/usr/sbin/ip", "-n", "air", "link", "set", "wlan0-air", "up"});
    run({"/usr/sbin/ip", "link", "set", "wlan0", "up"});
    if (GetParam() == Server::kDnsmasq) {
      // In the foreground, DHCP alone (no DNS), as its own user as usual.
      server_ = qvtest::Process::Start(
          {"/usr/sbin/ip", "netns", "exec", "air", kDnsmasq, "--keep-in-foreground", "--conf-file=/dev/null",
           "--port=0", "--interface=wlan0-air", "--bind-interfaces",
           "--dhcp-range=10.71.0.50,10.71.0.50,255.255.255.0,120", "--dhcp-option=option:router,10.71.0.1",
           "--dhcp-leasefile=" + kLeases, "--pid-file=/tmp/dnsmasq.pid", "--log-facility=-"},
          kServerOut);
    } else {
      qvtest::WriteFile("/tmp/udhcpd.conf",
                        "start 10.71.0.50\nend 10.71.0.50\ninterface wlan0-air\nlease_file " + kLeases +
                            "\npidfile /tmp/udhcpd.pid\noption router 10.71.0.1\n"
                            "option subnet 255.255.255.0\noption lease 120\n");
      qvtest::WriteFile(kLeases, "");
      server_ = qvtest::Process::Start(
          {"/usr/sbin/ip", "netns", "exec", "air", kBusybox, "udhcpd", "-f", "/tmp/udhcpd.conf"}, kServerOut);
    }
    // The address the events name is put on the interface and taken off
    // again, as the platform's default script does; each event is noted once
    // it is done.
    qvtest::WriteFile(
        "/tmp/udhcpc.script",
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "  deconfig) ip addr flush dev \"$interface\" ;;\n"
        "  bound|renew) ip addr flush dev \"$interface\"; ip addr add \"$ip/$mask\" dev \"$interface\" ;;\n"
        "esac\n"
        "echo \"$1 $interface $ip $mask $router $lease\" >> " +
            std::string(kEvents) + "\n");
    run({"/bin/chmod", "0755", "/tmp/udhcpc.script"});
  }
  void TearDown() override {
    if (client_.pid() > 0) {
      client_.Stop();
    }
    if (server_.pid() > 0) {
      server_.Stop();
    }
    // "wlan0-air" comes back before its namespace goes, so "wlan0" stays
    // for the next case.
    if (airUp_) {
      qvtest::Run(
          {"/usr/sbin/ip", "-n", "air", "link", "set", "wlan0-air", "netns", std::to_string(getpid())});
      qvtest::Run({"/usr/sbin/ip", "netns", "del", "air"});
      qvtest::Run({"/usr/sbin/ip", "addr", "flush", "dev", "wlan0"});
    }
  }

  bool airUp_ = false;
  qvtest::Process server_;
  qvtest::Process client_;
};

// Bound, renewed on SIGUSR1, released on SIGUSR2 (as the manager's release
// and renew do): the address on "wlan0" follows each event.
TEST_P(DhcpReal, UdhcpcLeaseRenewAndReleaseConfigureWlan0) {
  // The manager's options (-i wlan0 -A 8 -S, and udhcpc's 3 s between
  // discovers: dnsmasq offers an address only after checking by ping that it
  // is free, which took longer than 1 s), in the foreground so the test
  // holds its pid, with the script above.
  client_ = qvtest::Process::Start(
      {kBusybox, "udhcpc", "-i", "wlan0", "-A", "8", "-S", "-f", "-s", "/tmp/udhcpc.script"},
      "/tmp/udhcpc.out");
  // The script notes the event after it has put the address on, so the
  // test waits for the note, then reads both.
  ASSERT_TRUE(qvtest::WaitFor([] { return eventsNoted("bound") == 1; }, 30000ms))
      << qvtest::ReadFile("/tmp/udhcpc.out") << qvtest::ReadFile(kServerOut);
  EXPECT_NE(wlanAddresses().find("inet 10.71.0.50/24"), std::string::npos);
  EXPECT_EQ(qvtest::ReadFile(kEvents), "deconfig wlan0    \nbound wlan0 10.71.0.50 24 10.71.0.1 120\n");
  const bool leaseFile = GetParam() == Server::kDnsmasq;  // dnsmasq keeps its leases as text at once
  if (leaseFile) {
    EXPECT_NE(qvtest::ReadFile(kLeases).find(" 10.71.0.50 "), std::string::npos) << qvtest::ReadFile(kLeases);
  }

  kill(client_.pid(), SIGUSR1);
  ASSERT_TRUE(qvtest::WaitFor([] { return eventsNoted("renew") == 1; }, 30000ms));
  EXPECT_NE(qvtest::ReadFile(kEvents).find("renew wlan0 10.71.0.50 24 10.71.0.1 120\n"), std::string::npos);
  EXPECT_NE(wlanAddresses().find("inet 10.71.0.50/24"), std::string::npos);

  kill(client_.pid(), SIGUSR2);
  ASSERT_TRUE(qvtest::WaitFor([] { return eventsNoted("deconfig") == 2; }, 30000ms));
  EXPECT_EQ(wlanAddresses().find("inet "), std::string::npos);
  // The release reached the server, which gave the address back.
  if (leaseFile) {
    EXPECT_TRUE(qvtest::WaitFor(
        [] { return qvtest::ReadFile(kLeases).find(" 10.71.0.50 ") == std::string::npos; }, 10000ms))
        << qvtest::ReadFile(kLeases) << qvtest::ReadFile(kServerOut);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, DhcpReal, ::testing::Values(Server::kDnsmasq, Server::kUdhcpd),
                         [](const ::testing::TestParamInfo<Server>& info) {
                           return info.param == Server::kDnsmasq ? "dnsmasq" : "udhcpd";
                         });

}  // namespace
