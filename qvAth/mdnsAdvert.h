// mDNS advertisement of the camera: the HTTP service "_zelko-web._tcp"
// through avahi-daemon (its configuration and a service file), and the wake
// service "_zelko-wake._udp.local" as a ready-made DNS answer that this
// daemon multicasts itself and the chip's mDNS offload also uses.
//
// Files, all under "/tmp": "mdns_resp.bin" (the four answer records,
// rewritten at every set-up), and, each only when absent,
// "qvwake-fqdn.txt", "qvwake-ufqdn.txt", "avahi-services/zelko-web.service"
// and "avahi-daemon.conf". Texts from the camera's identity are kept to
// printable characters in the avahi configuration and escaped in the
// service file's XML. Main thread only.
#pragma once

#include <cstdint>

constexpr int MDNS_ANSWER_MAX = 256;
constexpr const char* MDNS_PLATFORM_VERSION = "091512e";
constexpr const char* MDNS_AP_ADDRESS = "10.5.5.9";
constexpr const char* MDNS_RESP_FILE = "/tmp/mdns_resp.bin";
constexpr const char* MDNS_FQDN_FILE = "/tmp/qvwake-fqdn.txt";
constexpr const char* MDNS_UFQDN_FILE = "/tmp/qvwake-ufqdn.txt";
constexpr const char* MDNS_SERVICES_DIR = "/tmp/avahi-services";
constexpr const char* MDNS_SERVICE_FILE = "/tmp/avahi-services/zelko-web.service";
constexpr const char* MDNS_AVAHI_CONF = "/tmp/avahi-daemon.conf";

struct MdnsIdentity {
  const char* instance;  // the serial-number text
  const char* model;     // the model number up to its first comma
  const char* firmware;
  const char* platform;
  const char* ip;  // IPv4 text of the access point
  uint8_t mac[6];
};

// Builds the DNS answer (12-byte header and four records: PTR, TXT, SRV, A)
// into buf; returns its length, or -1 when the texts do not fit below the
// offset 256 that the compression pointers can reach, a label is over 63
// bytes or the address is not IPv4.
int qvAth_mDNS_build_answer(uint8_t* buf, int size, const MdnsIdentity& id);

// Builds the answer, writes the files, starts (or reloads) avahi-daemon and
// remembers the address for the sender. 0, or -1 when the answer could not
// be built (the files that do not depend on it are still written).
int qvAth_mDNS_setup(const MdnsIdentity& id);
// The generators; each returns 0, or -1 after "%s(): Unable to open %s!".
int qvAth_mDNS_fqdn_generate(const char* instance);
int qvAth_mDNS_wake_resp_generate(const MdnsIdentity& id);
int qvAth_mDNS_avahi_qvweb_generate(const MdnsIdentity& id);
int qvAth_mDNS_avahi_conf_generate(const char* instance);

// The multicast sender: opened on the interface address (port 5353, group
// 224.0.0.251); send opens it when needed and sends the answer. 0 or -1.
int qvAth_mDNS_socket_open(const char* ip);
int qvAth_mDNS_send();
void qvAth_mDNS_socket_close();
// The answer's bytes (header included); the length is 0 until one exists.
const uint8_t* qvAth_mDNS_answer(int* len);

// Around a suspend: the service files move into "stop" below the services
// folder and back, so avahi stops and resumes announcing them. Return the
// number of files moved.
int qvAth_mDNS_services_stop();
int qvAth_mDNS_services_start();
