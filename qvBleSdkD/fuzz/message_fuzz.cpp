// Feeds outside bytes to the message parsers of the daemon. The first byte
// picks the parser: 0 command-stream packets of one connection (records of
// one length byte taken modulo 21, then the packet), 1 a settings.json text,
// 2 a control-daemon push text applied to a loaded mapping, 3 sensor-stream
// packets of one connection (records as for 0), each followed by a reduced
// metadata payload that must be a valid device block sequence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bleDevice.h"
#include "qvcontrol_if.h"
#include "qvmfWriter.h"
#include "qvtest/quiet_log.h"
#include "settingsStatusMapping.h"

namespace {
// Answers the message handlers without any daemon behind it: commands and CSI writes succeed,
// while camera info and the settings file transfer fail, so both kinds of outcome are reached.
struct QuietEnv : BleMessageEnv {
  int controlCommand(int, const void*, uint16_t, void*, uint16_t) override { return 0; }
  int csiSet(uint32_t, const void*, uint32_t) override { return 0; }
  // Fills at most 4 bytes and never more than the caller's size: a size of 2 gives 2 bytes, a size
  // of 64 gives 4.
  int csiGet(uint32_t, uint32_t size, uint32_t* length, void* buffer) override {
    *length = size < 4 ? size : 4;
    std::memset(buffer, 0x41, *length);
    return 0;
  }
  int cameraInfo(camera_info_t*) override { return -1; }
  std::string settingsJsonVersion() override { return "1"; }
  SettingsStatusMapping* mapping() override { return map; }
  bool fileSlotAvailable() override { return true; }
  SettingsStatusMapping* map = nullptr;
  bool startSettingsFileTransfer(BleNotificationClient&) override { return false; }
  void restartDeviceManager() override {}
};

// A small mapping in which ids meet: setting 2 has the options 1 and 2, and the filter tied to
// setting 3 at value 1 lists value 1 of setting 2.
const char* kBase = R"({"modes": [{"settings": [{"id": 2, "display_name": "A", "options": [
  {"value": 1, "display_name": "x"}, {"value": 2, "display_name": "y"}]}]}],
  "status": {"groups": [{"fields": [{"id": 1, "name": "s"}]}]},
  "filters": [{"activated_by": [{"setting_id": 3, "setting_value": 1}], "blacklist": {"setting_id": 2, "values": [1]}}]})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer runs on the first input only, so the logs are silenced once per
  // process.
  static const bool quiet = (qvtest::QuietLogs(), true);
  (void)quiet;
  if (size < 1)
    return 0;
  const uint8_t kind = data[0] % 4;
  ++data;
  --size;
  if (kind == 0) {
    static uint8_t out[1500];
    QuietEnv env;
    SettingsStatusMapping mapping(19);
    mapping.loadText(kBase);
    bool changed = false;
    // Gives setting 3 the value 1 that the filter names, so the queries below meet a mapping with
    // current values and a matching filter.
    mapping.processSettingsPush(R"({"settings": {"2": 1, "3": 1}, "status": {"1": 4}})", changed);
    mapping.processStatusPush(R"({"status": {"1": 4}})");
    env.map = &mapping;
    // One client serves the whole input, so packets that continue a message find the state left by
    // earlier ones.
    BleNotificationClient client(1, 1, 10);
    size_t pos = 0;
    while (pos < size) {
      // A length byte of 25 gives 4 packet bytes, and 20 is the largest result. Zero is possible
      // too and hands the handlers an empty packet.
      size_t n = data[pos++] % 21;
      // Cuts the last record to the bytes left, which keeps pos from passing size.
      if (n > size - pos)
        n = size - pos;
      // The handlers take length as the room in out and change it, so it is set again before each
      // of the three calls.
      uint16_t length = sizeof out;
      int code = 0;
      client.handleCommandPacket(env, data + pos, int(n), out, length, code);
      length = sizeof out;
      client.handleSettingsPacket(env, data + pos, int(n), out, length, code);
      length = sizeof out;
      client.handleQueryPacket(env, data + pos, int(n), out, length, code);
      pos += n;
    }
  } else if (kind == 3) {
    static uint8_t out[1500];
    static uint8_t payload[8000];
    BleNotificationClient client(1, 1, 12);
    size_t pos = 0;
    while (pos < size) {
      size_t n = data[pos++] % 21;
      if (n > size - pos)
        n = size - pos;
      uint16_t length = sizeof out;
      int code = 0;
      client.handleMetadataPacket(data + pos, int(n), out, length, code);
      // An answer longer than the buffer it was given counts as a failure of the handler.
      if (length > sizeof out)
        std::abort();
      pos += n;
      uint8_t* p = nullptr;
      uint32_t got = 0;
      // Only a successful call that returned a payload is checked, since there may be nothing to
      // send yet.
      if (metadataGetPayloads(payload, sizeof payload, nullptr, nullptr, &p, &got, 1000) == 0 && p &&
          !metadataValidate(p, got, true))
        std::abort();
    }
    // Clears the streams before the client goes, so that the next input does not start with those
    // opened by this one.
    client.ResetAllMetadataStreams();
  } else {
    std::string text(reinterpret_cast<const char*>(data), size);
    SettingsStatusMapping mapping(19);
    if (kind == 1) {
      mapping.loadText(text);
    } else {
      mapping.loadText(kBase);
      bool changed = false;
      // c_str() ends the push text at the first zero byte of the input, whereas loadText() above
      // gets the string whole.
      mapping.processSettingsPush(text.c_str(), changed);
      mapping.processStatusPush(text.c_str());
    }
  }
  return 0;
}
