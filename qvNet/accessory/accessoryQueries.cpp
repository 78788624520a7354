/*
 * Answers three queries by laying out fixed bytes, identity data and configuration items, and
 * appending the result to the request through acc_reply. Two of the handlers build in the shared
 * reply_buf with reply_len as the write position, so each sets reply_len to 0 before its first
 * put; the third fills a local array.
 */
#include "accessoryQueries.h"

#include <cstdlib>
#include <cstring>

#include "accessoryMsg.h"
#include "identity.h"
#include "jsonFile.h"
#include "netConf.h"
#include "netReply.h"

namespace {

// A counted text says its length in one byte.
constexpr int kCountedMax = 255;
// Width of the serial number field of "sn", and the longest serial written.
constexpr int kSerialField = 14;
constexpr int kSerialMax = 64;

void put(uint8_t b) {
  reply_buf[reply_len++] = b;
}

void putCounted(const char* text) {
  if (text == nullptr) {
    text = "none";
  }
  // The cap keeps the length byte and the copied count equal: a text of 300 characters is sent as
  // 255 and its first 255 characters.
  int n = static_cast<int>(strnlen(text, kCountedMax));
  put(static_cast<uint8_t>(n));
  std::memcpy(reply_buf + reply_len, text, static_cast<size_t>(n));
  reply_len += n;
}

// Six bytes, most significant first, of a MAC item read base 16.
void putMac(const char* text) {
  // "a1b2c3d4e5f6" yields a1 at shift 40 and f6 at shift 0; a null text yields six zero bytes.
  unsigned long long mac = text != nullptr ? std::strtoull(text, nullptr, 16) : 0;
  for (int shift = 40; shift >= 0; shift -= 8) {
    put(static_cast<uint8_t>(mac >> shift));
  }
}

const char* mfgItem(const char* name) {
  return json_get_string(json_mfg_data(), name);
}

uint8_t model() {
  return static_cast<uint8_t>(identity_model());
}

uint8_t wireless(const char* name) {
  return acc_hex_byte(conf_get(CONF_WIRELESS, name));
}

}  // namespace

int KQgetCV(uint8_t* msg, int, int cap, int) {
  reply_len = 0;
  const uint8_t head[12] = {0, 0, model(), 0, 0, 0, 1, 0, 1, 5, 0, 1};
  for (uint8_t b : head) {
    put(b);
  }
  for (uint8_t b : g_identity.wifi_mac_bin) {
    put(b);
  }
  putCounted(conf_get(CONF_USER, "ssidprimary"));
  return acc_reply(msg, cap, reply_buf, reply_len);
}

int KQgetSN(uint8_t* msg, int, int cap, int) {
  reply_len = 0;
  put(0);
  putMac(mfgItem("wifimac"));
  putMac(mfgItem("bluemac"));
  putMac(mfgItem("usbmac"));
  const char* serial = mfgItem("camerasn");
  // Without a serial not even the padding is written, so the board type byte follows at offset 19
  // instead of 33.
  if (serial != nullptr) {
    int n = static_cast<int>(strnlen(serial, kSerialMax));
    std::memcpy(reply_buf + reply_len, serial, static_cast<size_t>(n));
    reply_len += n;
    // n goes on from the copied length: 10 characters get 4 NULs, 14 or more get none.
    for (; n < kSerialField; ++n) {
      put(0);
    }
  }
  put(acc_hex_byte(mfgItem("boardtype")));
  return acc_reply(msg, cap, reply_buf, reply_len);
}

int KQgetSE(uint8_t* msg, int, int cap, int) {
  const uint8_t settings[16] = {0x00,         0x40,          acc_hex_byte(conf_get(CONF_USER, "wifimode")),
                                0x00,         0x00,          wireless("shutter"),
                                0xff,         0x00,          0x50,
                                0x01,         wireless("0"), wireless("1"),
                                model(),      wireless("2"), wireless("1"),
                                wireless("1")};
  return acc_reply(msg, cap, settings, sizeof settings);
}
