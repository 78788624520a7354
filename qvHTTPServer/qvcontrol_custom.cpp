#include "qvErrno.h"
#include "qvcontrol.h"

namespace {

// The commands of the BLE channel, pairing, power sequences, analytics and
// the program launcher are built with their own modules; until then their
// rows answer as not supported.
int not_built(const char*, void*, unsigned short) {
  return QV_ERR_NOT_SUPPORTED;
}

}  // namespace

const UriHandlerRow custom_command_handler_table[QVCONTROL_CUSTOM_ROWS] = {
    {"command/ble/pairing_available", not_built, nullptr, nullptr},
    {"command/ble/pairing_phase", not_built, nullptr, nullptr},
    {"command/ble/configure", not_built, nullptr, nullptr},
    {"command/ble/scan", not_built, nullptr, nullptr},
    {"command/ble/scan/list", not_built, nullptr, nullptr},
    {"command/ble/pair/start", not_built, nullptr, nullptr},
    {"command/ble/pair/cancel", not_built, nullptr, nullptr},
    {"command/ble/pair/status", not_built, nullptr, nullptr},
    {"command/ble/whitelist/list", not_built, nullptr, nullptr},
    {"command/ble/whitelist/device", not_built, nullptr, nullptr},
    {"command/ble/whitelist/configure", not_built, nullptr, nullptr},
    {"execute", not_built, nullptr, nullptr},
    {"analytics/get", not_built, nullptr, nullptr},
    {"analytics/clear", not_built, nullptr, nullptr},
    {"debug/client_level", not_built, nullptr, nullptr},
    {"command/wireless/pair/complete", not_built, nullptr, nullptr},
    {"command/wirelessOffload/start", not_built, nullptr, nullptr},
    {"command/wirelessOffload/stop", not_built, nullptr, nullptr},
    {"command/wirelessOffload/pause", not_built, nullptr, nullptr},
    {"command/system/suspend_resume_state", not_built, nullptr, nullptr},
};
