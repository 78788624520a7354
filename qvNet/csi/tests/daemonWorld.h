// The world of the tests that run the real daemon in the sandbox: qvNet
// started as at boot on a provisioned camera (identity files copied from
// data/factory to /tmp/fuse_b), and mailboxes of the test standing in for the
// daemons that talk to it.
#pragma once

#include <chrono>
#include <string>

#include "qvtest/mailbox.h"
#include "qvtest/sandbox.h"

namespace world {

using qvtest::Bytes;
using namespace std::chrono_literals;

// Mailboxes of the test, ten messages deep unless given, and sends without
// waiting.
using qvtest::Mailbox;
using qvtest::SendTo;

// Copies the factory identity to /tmp/fuse_b (provision-identity).
void Provision();
// Starts the daemon (it detaches) and waits for its inbox.
qvtest::Process StartQvNet();

}  // namespace world
