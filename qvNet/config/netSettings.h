// The network manager's own settings file, installed with the system:
//   /usr/local/zelko/etc/qvnet.json
//   {
//     "factory_passphrase": "...",  access-point passphrase of a fresh camera
//     "cloud_base_url": "...",      default of CSI_ORVANTA_BASE_URL
//     "xev_client_id": "...",       default of CSI_XEV_CLIENT_ID
//     "xev_client_secret": "...",   default of CSI_XEV_CLIENT_SECRET
//   }
// Every item is optional; a missing or unusable item keeps its built-in
// value, so a camera without the file behaves as before. Read once at start.
#pragma once

constexpr const char* QVNET_SETTINGS_FILE = "/usr/local/zelko/etc/qvnet.json";

// Reads the file; 0 when it was read, -1 when it is missing or not a JSON
// object (the built-in values stay). Items that are present but unusable are
// logged and skipped.
int settings_load(const char* path);
// The factory passphrase in force (9 to 63 printable characters).
const char* settings_factory_passphrase();
// Makes the cloud settings the defaults of their CSI keys.
void settings_apply_csi_defaults();
// Back to the built-in values (start of a test).
void settings_reset();
