// The provisioning state shared by the TLV and protobuf transports, and the
// events both send: the scan-complete notification, the result event of a
// connection attempt ("CZ" or the protobuf provisioning notification) and
// the EULA request "CY".
//
// A scan request owes one scan-complete notification; when the requested
// scan's results are in (the wpa_supplicant reply thread), set_scan_id
// makes the requested identifier current and ATsendNS_event notifies the
// last requester over the last transport. A connect or add request leaves a
// result pending until a result event is sent.
#pragma once

#include <cstdint>

#include "netLists.h"

constexpr int PROV_REQUESTER_MAX = 23;

enum ProvTransport : uint8_t { PROV_TLV = 0, PROV_PROTOBUF = 1 };

struct ProvisionState {
  uint8_t requested_scan_id;
  uint8_t current_scan_id;
  uint8_t transport;
  uint32_t result_pending;
  char tlv_requester[PROV_REQUESTER_MAX + 1];
  char pb_requester[PROV_REQUESTER_MAX + 1];
};
ProvisionState& prov_state();
// Back to the start values (identifiers 0, TLV, "/to_qvnet", "/to_ble").
void prov_state_reset();
// Copies the message's TLV_SRC into a requester field; false (field
// unchanged) when it is missing, empty or longer than 23 characters.
bool prov_take_requester(char* field, const uint8_t* msg);
// prov_take_requester into the field of `transport`, which becomes the
// transport of the last request; false (nothing changed) as above.
bool prov_take_transport(ProvTransport transport, const uint8_t* msg);

// Elements of a request both transports read. Each writes the ASSERT line
// when the element is missing, so the caller drops the request.
// The command argument and its length, or null.
const uint8_t* prov_required_arg(const uint8_t* msg, int* len);
// True when the request names its sender.
bool prov_has_source(const uint8_t* msg);
// The 'O' element's byte; false when it is missing or empty.
bool prov_config_allowed(const uint8_t* msg, bool* allowed);

uint8_t get_requested_scan_id();
void set_scan_id(uint8_t id);

// Scan-complete notification over the transport of the last request.
void ATsendNS_event();
void TLCsendNS_event();
void PRBsendNS_event();
// Result event over the transport of the last request; clears the pending
// mark. The TLV form needs the network entry.
void ATsendCZ_event(uint8_t op_state, const NetEntry* entry);
// ATsendCZ_event only when flag is set and a result is pending.
void ATsendCZ_event_pending(uint8_t op_state, const NetEntry* entry, bool flag);
// "CZ" {state; the entry's 96 bytes with the passphrase field cleared} to
// "/to_wif".
void TLCsendCZ_event(uint8_t op_state, const NetEntry* entry);
// NotifProvisioningState to "/to_ble", context {2, 12}.
void PRBsendCZ_event(uint8_t op_state);
// "CY" {state} to "/to_qvnet".
void ATsendCY_event(uint8_t op_state);

// Starts a requested scan: requested identifier = current + 1, the scan
// started and the scan-complete notification owed (g_scan_requested).
// Returns the requested identifier.
uint8_t prov_request_scan();

// The decision on a use or add request, shared by both transports.
struct ConnectOutcome {
  uint8_t op_state;
  const char* text;      // "in use", "not seen", "promoted", ...
  const char* enc_text;  // "BadEncryption", "Encrypted", "Open"
  bool now;              // the result event goes at once
  uint8_t ifmode;        // the 'G' element of the answer
  int pb_state;          // provisioning_state of the protobuf answer
};
// Use (with_pass false: promote a saved network or save an open one) or
// add (with_pass true: save with the passphrase) the network `ssid`;
// `allowed` is the 'O' element. Sends the "WA" refusal where one is due;
// the caller answers and, when `now`, sends the result event.
ConnectOutcome prov_connect(bool with_pass, bool allowed, const char* ssid, const char* pass);
// Deletes one saved network; returns the 'G' mode (IFMODES_BOUNCE_IF when
// it is the network of the current attempt).
uint8_t prov_delete(const char* ssid);
// "x" unsupported, "Y" encrypted, "n" open: of show flags or kind.
const char* prov_enc_flag(uint8_t flags);

// Provisioning state of the phone's protocol for an operation state.
int prov_provisioning_state(uint8_t op_state);
// Number of show entries that are not hidden.
int prov_visible_count();
