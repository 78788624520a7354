// The mDNS files and avahi-daemon around a set-up, a second set-up and a
// suspend (sandboxed: the files live under /tmp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "athbFakes.h"
#include "mdnsAdvert.h"

namespace {

// Runs the mDNS set-up against files under /tmp and compares their contents and the recorded
// avahi-daemon commands. A set-up writes the name, service and configuration files once, but
// builds the wake answer anew from the current identity. It then asks whether a daemon is running
// and picks the start command by the result. The order of steps in the first test matters, since
// its second set-up and the suspend work on files left by the first.
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

MdnsIdentity identity(const char* instance, const char* model) {
  return MdnsIdentity{
      instance, model, "H1.01", MDNS_PLATFORM_VERSION, MDNS_AP_ADDRESS, {0x04, 0x41, 0x69, 0x12, 0x34, 0x56}};
}

TEST(MdnsFiles, SetupWritesOnceAndRewritesOnlyTheAnswer) {
  AthRecord& rec = ath_fake_install();
  rec.runResult = 1;  // no daemon running: the check fails, a daemon starts
  ASSERT_EQ(qvAth_mDNS_setup(identity("C3441324567890", "HERO<1>")), 0);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "avahi-daemon -c", "avahi-daemon -D --no-drop-root -f /tmp/avahi-daemon.conf"}));
  EXPECT_EQ(slurp(MDNS_FQDN_FILE), "_zelko-wake._udp.local");
  EXPECT_EQ(slurp(MDNS_UFQDN_FILE), "VEXA4 C3441324567890._zelko-wake._udp.local");
  std::string service = slurp(MDNS_SERVICE_FILE);
  EXPECT_NE(service.find(" <name replace-wildcards=\"yes\">%h</name>\n"), std::string::npos);
  EXPECT_NE(service.find("    <type>_zelko-web._tcp</type>\n    <port>80</port>\n"), std::string::npos);
  // The angle brackets of the model must be escaped, or the service file would no longer be
  // well-formed XML.
  EXPECT_NE(service.find("<txt-record>model=HERO&lt;1&gt;</txt-record>"), std::string::npos);
  std::string conf = slurp(MDNS_AVAHI_CONF);
  // Searching backwards from position 0 can match only at the very start, so this pins the first
  // lines of the file.
  EXPECT_EQ(conf.rfind("[server]\nhost-name=C3441324567890\nuse-ipv4=yes\n", 0), 0u);
  EXPECT_NE(conf.find("rlimit-nproc=3\n"), std::string::npos);
  int len = 0;
  const uint8_t* answer = qvAth_mDNS_answer(&len);
  std::string resp = slurp(MDNS_RESP_FILE);
  ASSERT_EQ(static_cast<int>(resp.size()), len - 12);  // the records without the header
  EXPECT_EQ(resp, std::string(reinterpret_cast<const char*>(answer) + 12, resp.size()));

  // A second identity: the text files stay, the answer is rewritten.
  rec.calls.clear();
  // The check now succeeds, meaning a daemon is already running, so the next command carries -r to
  // make it reload.
  rec.runResult = 0;
  ASSERT_EQ(qvAth_mDNS_setup(identity("C9999999999999", "OTHER")), 0);
  EXPECT_EQ(rec.calls,
            (std::vector<std::string>{"avahi-daemon -c",
                                      "avahi-daemon -D -r --no-drop-root -f /tmp/avahi-daemon.conf"}));
  // The first identity is still in the text files, while the answer file below carries the second.
  EXPECT_EQ(slurp(MDNS_UFQDN_FILE), "VEXA4 C3441324567890._zelko-wake._udp.local");
  EXPECT_EQ(slurp(MDNS_SERVICE_FILE), service);
  EXPECT_EQ(slurp(MDNS_AVAHI_CONF), conf);
  EXPECT_NE(slurp(MDNS_RESP_FILE).find("C9999999999999"), std::string::npos);

  // Suspend and resume move the service files.
  EXPECT_EQ(qvAth_mDNS_services_stop(), 1);
  EXPECT_NE(access(MDNS_SERVICE_FILE, F_OK), 0);
  // Stopping moves the file into the stop directory instead of deleting it, so starting again can
  // restore the same content.
  EXPECT_EQ(access("/tmp/avahi-services/stop/zelko-web.service", F_OK), 0);
  EXPECT_EQ(qvAth_mDNS_services_start(), 1);
  EXPECT_EQ(slurp(MDNS_SERVICE_FILE), service);
}

TEST(MdnsFiles, ControlCharactersStayOutOfTheConfiguration) {
  ath_fake_install();
  // The configuration is written only when it is absent, so a file left by the other test would
  // hide this host name.
  unlink(MDNS_AVAHI_CONF);
  ASSERT_EQ(qvAth_mDNS_avahi_conf_generate("CAM\nuse-ipv6=yes"), 0);
  std::string conf = slurp(MDNS_AVAHI_CONF);
  // The newline is dropped and the rest stays part of the host name. Kept, it would have begun a
  // setting of its own.
  EXPECT_EQ(conf.rfind("[server]\nhost-name=CAMuse-ipv6=yes\nuse-ipv4=yes\n", 0), 0u);
}

}  // namespace
