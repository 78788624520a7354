// The camera's identity and wireless facts, read one CSI key each. All return
// 0 on success or a negative code of qvErrno.h; failures are logged at
// severity 2. Text getters write a NUL-terminated text of at most size - 1
// characters (and at most 1399).
#pragma once

#include <cstdint>

extern "C" {

// CSI_MODEL_NUMBER (20): the value's first byte. -3 when the read fails, -1
// when the value is empty; out is left unchanged then.
int qvc_state_get_model_number(uint8_t* out);
// CSI_MODEL_NAME (19); -3 failure, -1 empty value.
int qvc_state_get_model_name(char* buffer, int size);
// CSI_FIRMWARE_VERSION (21), CAMERASN (0), BOARDTYPE (1), CSI_AP_MAC (90),
// CSI_APP_SSID (14): -3 for a null buffer or a failed read; an empty value
// gives the empty text.
int qvc_state_get_firmware_version(char* buffer, int size);
int qvc_state_get_serial_number(char* buffer, int size);
int qvc_state_get_board_type(char* buffer, int size);
int qvc_state_get_ap_mac(char* buffer, int size);
int qvc_state_get_ap_ssid(char* buffer, int size);
// True when the access point's passphrase (CSI_APP_PASSPHRASE, 15) is still
// the factory default exactly; -3 for null out or a failed read.
int qvc_state_get_ap_has_default_credentials(bool* out);
// CSI_COMMON_CAMERA_FEATURES (89): 4 bytes in host order into *out (cleared
// first); the CSI read's own result, -3 for null out.
int qvc_state_get_common_camera_features(uint32_t* out);

}  // extern "C"
