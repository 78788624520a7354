// What the BLE messages need of the rest of the daemon: the control daemon,
// the CSI, the camera information and the settings description. The daemon
// passes its real implementation; tests pass a recorder.
#pragma once

#include <cstdint>
#include <string>

struct camera_info_t;
class BleNotificationClient;
class SettingsStatusMapping;

class BleMessageEnv {
 public:
  virtual ~BleMessageEnv() = default;
  // qvcontrol_send_command_param_response: 0 or the control daemon's result.
  virtual int controlCommand(int command, const void* param, uint16_t paramLength, void* reply,
                             uint16_t replySize) = 0;
  // csi_get: 0 on success, *length the bytes of the value.
  virtual int csiGet(uint32_t key, uint32_t size, uint32_t* length, void* buffer) = 0;
  // csi_set: 0 on success.
  virtual int csiSet(uint32_t key, const void* value, uint32_t length) = 0;
  virtual int cameraInfo(camera_info_t* info) = 0;
  // The version text of the loaded settings.json.
  virtual std::string settingsJsonVersion() = 0;
  // The settings and status mapping; null when settings.json did not load.
  virtual SettingsStatusMapping* mapping() = 0;
  virtual bool fileSlotAvailable() = 0;
  virtual bool startSettingsFileTransfer(BleNotificationClient& client) = 0;
  // Ends the device manager and starts it again in the background.
  virtual void restartDeviceManager() = 0;
};

// Result byte of every BLE response: 0 stays 0, -3 becomes 2, 1 to 12 pass
// through, anything else becomes 1.
int toBleResultCode(int result);
