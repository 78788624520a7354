// The result codes the daemon's functions share: 0 is success, a negative
// code says what failed. The values go into log lines and replies as they
// are, so a code keeps its number; where two failures share a number, each
// has its own name. The bond store (bondStore.h), the classic connection
// manager (btc.h) and the message splitter (cmFrag.h) name their own codes.
#pragma once

constexpr int FERNWICK_ERROR_INVALID_PARAMETERS = -6;
// The stack is not open (stack id 0).
constexpr int FERNWICK_ERROR_INVALID_STACK_ID = -8;
// The stack or the controller refused a command (HCI, advertising, passkey).
constexpr int FERNWICK_ERROR_COMMAND_FAILED = -4;
// Advertising could not be started on entering a state of the role machine.
constexpr int FERNWICK_ERROR_ADVERTISING = -17;
// A GATT service is registered already.
constexpr int FERNWICK_ERROR_ALREADY_REGISTERED = -3;
// Opened once already (the stack per process, the bench tool's channel).
constexpr int FERNWICK_ERROR_ALREADY_OPEN = -5;
// The legacy access-point service could not be registered.
constexpr int FERNWICK_ERROR_REGISTER_APC = -5;
// Opening the stack or the LE identity on it failed.
constexpr int FERNWICK_ERROR_STACK_OPEN = -7;
// The controller refused the public or the static random address.
constexpr int FERNWICK_ERROR_SET_ADDRESS = -11;
// A queue of the bench tool's channel cannot be opened, or a send failed.
constexpr int FERNWICK_ERROR_QUEUE_OPEN = -14;
constexpr int FERNWICK_ERROR_QUEUE_SEND = -15;
// The HCI event callback cannot be registered.
constexpr int FERNWICK_ERROR_HCI_CALLBACK = -20;
// No connection to notify (connection id 0).
constexpr int FERNWICK_ERROR_NO_CONNECTION = -23;
// The peer has not enabled the notifications.
constexpr int FERNWICK_ERROR_NOT_SUBSCRIBED = -24;
// A random number, key or passkey cannot be made.
constexpr int FERNWICK_ERROR_KEY_GENERATION = -25;
// The server data of the bond store cannot be read or written.
constexpr int FERNWICK_ERROR_BOND_STORE = -110;
// The white list cannot be built, given to the controller or stored.
constexpr int FERNWICK_ERROR_WHITE_LIST = -110;
// No pairing start or cancel request is pending.
constexpr int FERNWICK_ERROR_NO_REQUEST = -2;
// A mode outside the role machine's ON modes.
constexpr int FERNWICK_ERROR_INVALID_MODE = -2;
// A link's service discovery cannot start.
constexpr int FERNWICK_ERROR_DISCOVERY = -2;
// A link's machine is not idle.
constexpr int FERNWICK_ERROR_NOT_IDLE = -2;
// The indication pipe is not set up.
constexpr int FERNWICK_ERROR_NO_PIPE = -2;
