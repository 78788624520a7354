// Scripting a running blepeer from a test: the script text goes to its
// control mailbox as "SC" and the output comes back.
#pragma once

#include <string>

namespace blepeer {

constexpr const char* kControlMailbox = "/to_blepeer_ctl";

// Runs the script lines; false when the peer refused them (reason in
// *output) or did not answer within the common library's receive time.
bool Control(const std::string& text, std::string* output = nullptr,
             const std::string& control = kControlMailbox);

}  // namespace blepeer
