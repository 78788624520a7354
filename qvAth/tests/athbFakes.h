// Recorders for the daemon's needs (provisionNeeds.h) and small builders of
// request messages, shared by the unit tests of the saved-network,
// provisioning, station-machine and mDNS modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "provisionNeeds.h"
#include "qvMailboxes.h"
#include "qvTlv.h"

using Bytes = std::vector<uint8_t>;

struct CiReport {
  uint8_t key;
  Bytes value;
};
struct WaRecord {
  uint8_t kind;
  std::string ssid;
};

// What the modules did through the needs table.
struct AthRecord {
  std::vector<Bytes> sent;       // complete messages to "/to_qvnet"
  std::vector<Bytes> responses;  // handled requests given to respond()
  std::vector<CiReport> ci;
  std::vector<WaRecord> wa;
  std::vector<std::string> calls;  // station operations and programs, in order
  std::vector<std::string> order;  // "respond" and "send XX" as they happened
  int sleptMs = 0;
  int scans = 0;
  int stopResult = 0;
  int runResult = 0;
  int apRssi = 100;
};

// Installs recorders into the needs table and clears the record.
AthRecord& ath_fake_install();

// The camera identity whose salt the tests hash network names with.
constexpr const char* ATH_TEST_SERIAL = "C3441324567890";
extern const uint8_t ATH_TEST_MAC[6];
// ath_fake_install, then the salt of that identity and empty network lists.
AthRecord& ath_fake_lists();
// Saves a network at the tail of the save list as a store would: hashed
// name, encrypted passphrase. Returns its entry.
struct SavedEntry;
SavedEntry* ath_fake_save(const std::string& ssid, const std::string& pass, uint8_t kind = 1,
                          uint8_t flags = 0);

// One element of a request.
struct Elem {
  uint8_t type;
  Bytes value;
};
Elem elem(uint8_t type, const std::string& text);
Elem elem(uint8_t type, const Bytes& value);

// A request as the dispatcher hands it over: header, TLV_CMD, the elements,
// TLV_SRC, TLV_DST, no end marker. Returns its length; buf holds 1500.
int ath_fake_request(uint8_t* buf, int category, const char* cmd, const std::vector<Elem>& elems,
                     const char* src = QVMBOXtoQVNET, const char* dst = QVMBOXtoATH);

// The value of the first element of a type in a message, or empty with
// *found false.
Bytes elem_value(const Bytes& msg, uint8_t type, bool* found = nullptr);
std::string cmd_of(const Bytes& msg);
uint32_t le32(const Bytes& b);
