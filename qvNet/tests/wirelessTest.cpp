/*
 * Prepares a known starting state for each wireless test and supplies the tools to run a handler
 * and check its results. Expected messages are built element by element from the same identity
 * that the set-up stores. Handlers work in place on a full-size buffer, and what they leave there,
 * send, post or publish is then read back as plain byte vectors, strings or event lists.
 */
#include "wirelessTest.h"

#include <algorithm>

#include "analytics.h"
#include "netConf.h"
#include "netCsi.h"
#include "netTraffic.h"
#include "pairing.h"
#include "powerResume.h"
#include "qvMailboxes.h"
#include "qvTlv.h"
#include "wifiState.h"
#include "wifman.h"

namespace nettest {

void WirelessTest::SetUp() {
  NetTest::SetUp();
  wifman_clear_rings();
  wifman_reset_counters();
  pairing_reset();
  wifi_state_reset();
  anal_reset();
  // The suspend state is a global that outlives a test; left at SS_RESUMING, it would make later
  // posts wait in the deferred ring.
  set_suspend_state(SS_OFF);
  // wi() and bi() repeat these four values as literals, so both places must change together.
  conf_set(CONF_USER, "ssidprimary", "QV01234567");
  conf_set(CONF_USER, "passphrase", "pass-1234");
  conf_set(CONF_USER, "rcssid", "KNYI-XL-278114");
  conf_set(CONF_USER, "rcmacadd", "d8:96:85:80:00:00");
}

void WirelessTest::TearDown() {
  NetTest::TearDown();
}

Bytes WirelessTest::out(int category, const std::string& cmd, const Bytes& arg, const std::string& to,
                        const std::vector<Elem>& extra) {
  std::vector<Elem> elems = {{TLV_CMD, Text(cmd)}, {TLV_CMDARG, arg}};
  // The further elements go between the argument and the source; messages are compared byte for
  // byte, so the order counts.
  elems.insert(elems.end(), extra.begin(), extra.end());
  elems.push_back({TLV_SRC, Text(QVMBOXtoQVNET)});
  elems.push_back({TLV_DST, Text(to)});
  return Message(category, elems);
}

Bytes WirelessTest::wi(uint8_t rc, uint8_t ap) {
  return out(12, "WI", {}, QVMBOXtoATH,
             {{TLV_MODES, {rc, ap}},
              {TLV_APSSID, Text("QV01234567")},
              {TLV_APPASS, Text("pass-1234")},
              {TLV_CHANNEL, {0}},
              {TLV_RCSSID, Text("KNYI-XL-278114")},
              {TLV_RC_MAC, Text("d8:96:85:80:00:00")}});
}

Bytes WirelessTest::bi(uint8_t ap, uint8_t rc, uint8_t bt, uint8_t paired) {
  return out(14, "BI", {ap, rc, bt, paired}, QVMBOXtoBLE,
             {{TLV_APSSID, Text("QV01234567")},
              {TLV_APPASS, Text("pass-1234")},
              {TLV_RCSSID, Text("KNYI-XL-278114")},
              {TLV_RC_MAC, Text("d8:96:85:80:00:00")}});
}

std::vector<std::string> WirelessTest::sentCommands() const {
  std::vector<std::string> codes;
  for (const Sent& s : sent()) {
    const uint8_t* cmd = tlv_find(s.bytes.data(), TLV_CMD);
    std::string code =
        cmd != nullptr ? std::string(reinterpret_cast<const char*>(tlv_elem_value(cmd)), 2) : "?";
    codes.push_back(s.mbox + ":" + code);
  }
  return codes;
}

// Empties the ring as it reads, so a second call without new events returns an empty list.
std::vector<uint32_t> WirelessTest::takeMenuEvents() {
  std::vector<uint32_t> events;
  uint32_t e;
  while (wifman_take_event(&e)) {
    events.push_back(e);
  }
  return events;
}

int WirelessTest::handle(int (*handler)(uint8_t*, int, int, int), const Bytes& message, Bytes* after) {
  // Full size, so that the handler has room to add its response elements behind the message.
  Bytes buf(QVMSG_MAX, 0);
  std::copy(message.begin(), message.end(), buf.begin());
  // Must come before the length is measured, as the handler is given the length without the end
  // marker.
  sntlv_remove(buf.data(), QVMSG_MAX, TLV_EE);
  int len = sntlv_msg_len(buf.data(), QVMSG_MAX);
  int rc = handler(buf.data(), len, QVMSG_MAX, 0);
  if (after != nullptr) {
    // Measured again because the handler may have changed the length.
    int n = sntlv_msg_len(buf.data(), QVMSG_MAX);
    after->assign(buf.begin(), buf.begin() + n);
  }
  return rc;
}

Bytes WirelessTest::elem(const Bytes& message, int type) {
  const uint8_t* e = tlv_find(message.data(), type);
  if (e == nullptr) {
    return {};
  }
  return Bytes(tlv_elem_value(e), tlv_elem_value(e) + tlv_elem_len(e));
}

Bytes WirelessTest::csiValue(int key) {
  uint8_t buf[QVMSG_MAX];
  int n = csi_stored_value(key, buf, sizeof buf);
  return n > 0 ? Bytes(buf, buf + n) : Bytes();
}

}  // namespace nettest
