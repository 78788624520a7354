// The test command channel: a bench tool writes 56-byte commands to
// "/cli_to_fernwick" and reads the answers from "/fernwick_to_cli". The
// commands start the controller's test modes, ask for the version, start an
// LE scan or drive the top-level state machine.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

constexpr const char* FWK_CLI_IN = "/cli_to_fernwick";
constexpr const char* FWK_CLI_OUT = "/fernwick_to_cli";
constexpr int FWK_CLI_MSG = 56;
constexpr long FWK_CLI_DEPTH = 5;
constexpr uint32_t FWK_CLI_ID_VERSION = 9;
constexpr uint32_t FWK_CLI_ID_NONE = 20;

// The test operations; an unset one fails (status 255).
struct CliHooks {
  // Each gets the 52 parameter bytes (reset: the address or null); lete
  // writes the received packet count at offset 2.
  std::function<int(uint8_t*params)> cont_tx, tx, rx, lert, lett, lete, reset;
  // Stop: 0, or 1 with the bit and bit-error counts of a receive test.
  std::function<int(uint32_t* bits, uint32_t* errors)> stop;
  std::function<int(uint32_t interval, uint32_t window)> scanle;
  std::function<int()> audio_loopback;
  std::function<void()> wake;
};

// Carries out one received message (len bytes; anything but 56 counts as
// no command) and returns the answers to write and the loop's result code.
int fernwick_cli_handle(const CliHooks& hooks, const uint8_t* msg, int len,
                        std::vector<std::vector<uint8_t>>* answers);

// Opens both queues; the receive descriptor, -5 already open, -14 failure.
int fernwick_cli_open();
// Reads and carries out one message; clears the owed reply; the result code.
int fernwick_cli_read(const CliHooks& hooks, uint32_t* response_required);
// 0, -6 (null message or closed channel), -15 (send failed, e.g. full).
int fernwick_cli_write(const uint8_t* msg);
void fernwick_cli_close();
