// Two control rows that hand requests to the network manager on a private
// reply mailbox ("/to_kxpair<pid>", made for one exchange and removed after
// it): the end of the phone's Wi-Fi pairing ("KX", with the phone's name
// stored in CSI) and the suspend and resume power sequences ("SP", "RP",
// protobuf bytes taken from base64 parameters, answered with a packed
// generic.ResponseGeneric).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvCsiKeys.h"
#include "qvMailboxes.h"
#include "qvMsg.h"

constexpr size_t WIFI_PAIR_BASE64_MAX = 60;
constexpr size_t WIFI_PAIR_SEQUENCE_MAX = 20;

enum wifi_pair_sequence : int { WIFI_PAIR_SUSPEND = 0, WIFI_PAIR_RESUME = 1 };

// "command/wireless/pair/complete": success= (required integer), deviceName=
// (optional, URL-encoded, stored in CSI key 86, at most 1400 bytes, default
// "Unknown"; NULs it ends in are dropped). 0, -3 parameter, -4 a name with
// a decoded NUL that more of the stored name follows, -1 not confirmed.
// Writes no answer.
int handle_command_wireless_pair_complete(const char* params, void* out, unsigned short outSize);
// "command/system/suspend_resume_state": suspend= and resume=, both required
// base64 texts of a RequestSetSuspendSequence. Both are checked before
// either is sent. 0, -3 parameter, -1 refused or no answer.
int handle_command_system_suspend_resume_state(const char* params, void* out, unsigned short outSize);

// The "KX" exchange: 0 when the network manager confirmed, else -1.
int send_kx_pair_complete(int success);
// Decodes one value and sends it as "SP" (kind 0) or "RP" (kind 1): 0 when
// the answer is RESULT_SUCCESS, -3 for a bad value, -1 otherwise.
int send_suspend_resume_sequence(const std::string& value, int kind);

// A parameter value (URL-encoded base64, at most 60 characters decoded) to
// the protobuf bytes it carries (at most 20): 0 or -3 after the log line.
int decode_suspend_resume_value(const std::string& value, std::vector<uint8_t>* bytes);
// Standard alphabet with '=' padding, in groups of four; a group may end
// after its third character as after '='. False for a character outside
// the alphabet or a group cut before its third character.
bool qvhttp_base64_decode(const std::string& text, std::vector<uint8_t>* bytes);

// The exchange with the network manager: qvmsg_send_timedreceive unless a
// test puts its own peer here (null restores it).
using wifi_pair_exchange_t = int (*)(qvmsg_iobuf* io, const char* from, const char* to, const char* via,
                                     int tag);
void wifi_pair_set_exchange(wifi_pair_exchange_t exchange);
