// Scripting a running blepeer from a test: the script text goes to its
// control mailbox as "SC" and the output comes back.
#pragma once

#include <string>

#include "qvMailboxes.h"

namespace blepeer {

// Runs the script lines; false when the peer refused them (reason in
// *output) or did not answer within the common library's receive time.
bool Control(const std::string& text, std::string* output = nullptr,
             const std::string& control = QVMBOX_BLEPEER_CONTROL);

}  // namespace blepeer
