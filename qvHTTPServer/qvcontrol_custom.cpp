/*
 * Binds control paths to the functions that answer them, as constant data without any logic of its
 * own. A row holds a path, its handler and two optional hooks. The BLE rows, except the
 * availability query, name ble_interface_open as the first hook and a closing wrapper as the
 * second, so the interface is bracketed around the command.
 */
#include "command_analytics.h"
#include "command_ble.h"
#include "command_debug.h"
#include "command_execute.h"
#include "command_wifi_pair.h"
#include "command_wireless_offload.h"
#include "qvcontrol.h"

namespace {

// The row's post hook has no result.
void ble_interface_close_hook() {
  ble_interface_close();
}

}  // namespace

// The array holds exactly QVCONTROL_CUSTOM_ROWS rows, 20, and both must change together: a 21st
// row alone does not compile, while a larger constant alone leaves a row of null pointers at the
// end. A new command that needs the BLE interface takes both hooks, since the opening one alone
// would name nothing to close it.
const UriHandlerRow custom_command_handler_table[QVCONTROL_CUSTOM_ROWS] = {
    {"command/ble/pairing_available", ble_pairing_available, nullptr, nullptr},
    {"command/ble/pairing_phase", ble_pairing_phase, ble_interface_open, ble_interface_close_hook},
    {"command/ble/configure", ble_configure, ble_interface_open, ble_interface_close_hook},
    {"command/ble/scan", ble_scan, ble_interface_open, ble_interface_close_hook},
    {"command/ble/scan/list", ble_scan_list, ble_interface_open, ble_interface_close_hook},
    {"command/ble/pair/start", ble_pair_start, ble_interface_open, ble_interface_close_hook},
    {"command/ble/pair/cancel", ble_pair_cancel, ble_interface_open, ble_interface_close_hook},
    {"command/ble/pair/status", ble_pair_status, ble_interface_open, ble_interface_close_hook},
    {"command/ble/whitelist/list", ble_whitelist_list, ble_interface_open, ble_interface_close_hook},
    {"command/ble/whitelist/device", ble_whitelist_device, ble_interface_open, ble_interface_close_hook},
    {"command/ble/whitelist/configure", ble_whitelist_configure, ble_interface_open,
     ble_interface_close_hook},
    {"execute", handle_execute, nullptr, nullptr},
    {"analytics/get", handle_analytics_get, nullptr, nullptr},
    {"analytics/clear", handle_analytics_clear, nullptr, nullptr},
    {"debug/client_level", handle_command_debug_level_client, nullptr, nullptr},
    {"command/wireless/pair/complete", handle_command_wireless_pair_complete, nullptr, nullptr},
    {"command/wirelessOffload/start", handle_command_wireless_offload_start, nullptr, nullptr},
    {"command/wirelessOffload/stop", handle_command_wireless_offload_stop, nullptr, nullptr},
    {"command/wirelessOffload/pause", handle_command_wireless_offload_pause, nullptr, nullptr},
    {"command/system/suspend_resume_state", handle_command_system_suspend_resume_state, nullptr, nullptr},
};
