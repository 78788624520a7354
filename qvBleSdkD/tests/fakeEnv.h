// A recorder of what the BLE messages ask of the daemon.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bleMessageEnv.h"
#include "qvcontrol_if.h"
#include "settingsStatusMapping.h"

// Implements BleMessageEnv with answers a test sets beforehand, and records what was asked so the
// test can check it afterwards. controlCommand and csiSet copy the bytes they are given into
// vectors, so the records stay valid once the caller's buffers are gone. Results come from plain
// public fields, and nothing here resets the counters or lists between calls.
struct FakeEnv : BleMessageEnv {
  struct Call {
    int command;
    std::vector<uint8_t> param;
  };
  std::vector<Call> calls;
  std::vector<std::vector<uint8_t>> csiWrites;
  int controlResult = 0;
  std::vector<uint8_t> reply;
  int infoResult = 0;
  bool slotFree = true;
  bool transferStarts = true;
  SettingsStatusMapping* map = nullptr;
  int transfers = 0;

  int controlCommand(int command, const void* param, uint16_t paramLength, void* out,
                     uint16_t outSize) override {
    const uint8_t* p = static_cast<const uint8_t*>(param);
    calls.push_back({command, p ? std::vector<uint8_t>(p, p + paramLength) : std::vector<uint8_t>{}});
    // A reply of 8 bytes into a buffer of 4 gives the first 4; a shorter reply leaves the rest of
    // the buffer unchanged.
    if (out && outSize)
      std::memcpy(out, reply.data(), std::min<size_t>(reply.size(), outSize));
    return controlResult;
  }
  std::map<uint32_t, std::vector<uint8_t>> csi;  // readable keys
  int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) override {
    auto it = csi.find(key);
    if (it == csi.end())
      return -1;
    *length = uint32_t(std::min<size_t>(it->second.size(), size));
    std::memcpy(buffer, it->second.data(), *length);
    return 0;
  }
  int csiSet(uint32_t key, const void* value, uint32_t length) override {
    const uint8_t* v = static_cast<const uint8_t*>(value);
    // One key byte goes in front of the value, holding the low 8 bits of the key: key 0x102 with
    // value {5} is recorded as {2, 5}.
    std::vector<uint8_t> w{uint8_t(key)};
    w.insert(w.end(), v, v + length);
    csiWrites.push_back(w);
    return 0;
  }
  int cameraInfo(camera_info_t* info) override {
    // A nonzero infoResult returns before info is touched, so the caller's struct keeps its
    // contents.
    if (infoResult)
      return infoResult;
    info->model_number = 19;
    std::strcpy(info->model_name, "QV9");
    std::strcpy(info->board_type, "B");
    std::strcpy(info->firmware_version, "F1");
    std::strcpy(info->serial_number, "S");
    std::strcpy(info->ap_ssid, "cam");
    std::strcpy(info->ap_mac, "aa");
    info->ap_has_default_credentials = true;
    return 0;
  }
  std::string settingsJsonVersion() override { return "1.5"; }
  SettingsStatusMapping* mapping() override { return map; }
  bool fileSlotAvailable() override { return slotFree; }
  int restarts = 0;
  size_t writesAtRestart = 0;  // CSI writes made before the last restart
  void restartDeviceManager() override {
    ++restarts;
    writesAtRestart = csiWrites.size();
  }
  bool startSettingsFileTransfer(BleNotificationClient&) override {
    ++transfers;
    return transferStarts;
  }
};
