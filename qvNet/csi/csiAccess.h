// Who may read a secret CSI value and who may write the keys that steer
// credentials or cloud traffic. Any local process can write "/to_qvnet"; the
// store answers such requests only for the programs that own the keys.
//
// A requester is known by its source mailbox. The CSI library's reply
// mailbox "/to_csi<pid>" names a process: the requester is the program that
// process runs (the file name of /proc/<pid>/exe), so a stranger cannot pass
// for the library's hosts by naming itself. Any other mailbox is known by
// its own name.
//
//   secret keys (csi_key_secret)  "ci": only their readers below
//                                  "CR": only their subscribers below
//   guarded keys                   "CI": only their writers below
//
// | key                                 | writers    | readers / subscribers            |
// |-------------------------------------|------------|----------------------------------|
// | 15 CSI_APP_PASSPHRASE               | -          | qvHTTPServer, qvControlD,        |
// |                                     |            | qvBleSdkD (the control library)  |
// | 23 CSI_ORVANTA_BASE_URL             | qvPlatform | (not a secret)                   |
// | 29 CSI_ORVANTA_OAUTH2_CLIENT_SECRET | -          | -                                |
// | 35 CSI_ORVANTA_OAUTH2_AUTH_CODE     | -          | -                                |
// | 51 CSI_HTTP_PASSWORD                | qvPlatform | qvPlatform; "/to_ble" subscribes |
// | 65 CSI_APP_PW_SSID                  | -          | "/to_ble" subscribes             |
// | 105 CSI_XEV_CLIENT_ID               | qvPlatform | (not a secret)                   |
// | 106 CSI_XEV_CLIENT_SECRET           | qvPlatform | qvPlatform, qvXevApp             |
// | 107 CSI_XEV_AUTH_CODE               | qvBleSdkD  | -                                |
//
// The access point's credentials (14, 15, 65) are the network manager's own:
// it writes them itself, never through "CI".
#pragma once

#include <string>

// The program behind a source mailbox (see above); empty when a CSI library
// mailbox names no running process.
std::string csi_requester(const char* source);

// True when `source` may read the value of `key` through "ci": always for a
// key that holds no secret.
bool csi_read_allowed(int key, const char* source);
// True when `source` may subscribe to `key`: always for a key that holds no
// secret.
bool csi_subscribe_allowed(int key, const char* source);
// True when `source` may write `key` through "CI": always for a key outside
// the guarded ones.
bool csi_write_allowed(int key, const char* source);

// Where the program of a process is looked up ("/proc" unless a test
// points it elsewhere).
void csi_set_proc_root(const char* root);
