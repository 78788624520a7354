// The Bluetooth manager and daemon as the HTTP server's BLE commands see
// them ("BL" on "/to_ble", README.md): a scan list taken as snapshots under
// list ids, a white list, pages of both, the pairing and auto-connect bytes,
// and scriptable faults. Optionally also the network manager's own answers
// to the HTTP server ("PD", "PX", "KX", "SP", "RP"). The logic takes
// message bytes in and gives the answers out, so tests feed it bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qvBtWire.h"

namespace blepeer {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSnapshotMax = 50;
constexpr int kScanPageMax = 17;
constexpr int kMessageMax = 1500;

struct Outgoing {
  Bytes bytes;
  std::string mailbox;  // where to hand it
  int delayMs = 0;
};

// What a fault does to the answers of its target.
struct Fault {
  std::string target;  // a BL sub-command ("4"), a command code ("SP") or "any"
  bool silent = false;
  bool noStatus = false;  // answer without TLV_RSPARG
  int status = -1;        // status byte in place of the real one
  bool hasData = false;
  Bytes data;          // reply data after the status byte
  int indexShift = 0;  // added to a page's first-index byte
  int count = -1;      // a page's count byte
  int delayMs = 0;
  int category = -1;
  int times = -1;  // answers left; -1 for ever
};

struct Record {
  int category = 0;
  std::string code;
  Bytes arg;
  Bytes raw;
};

class Peer {
 public:
  // router: the peer reads "/to_qvnet" itself, so it answers the network
  // manager's commands too and every answer goes straight to the
  // requester. direct: answers go to their TLV_DST, not through
  // "/to_qvnet".
  Peer(bool router, bool direct);

  // One message from the inbox; the answers to send (none for a dropped
  // or unanswered message).
  std::vector<Outgoing> Receive(const uint8_t* message, int length);
  // Script lines (README.md); false with the reason in *output.
  bool Script(const std::string& text, std::string* output);

  const std::vector<Record>& records() const { return records_; }

 private:
  bool Line(const std::string& line, std::string* output);
  Bytes Answer(const Record& request, bool* answered);
  Bytes ScanPage(uint8_t first, uint8_t maximum);
  Bytes WhitePage(uint8_t first);
  bool TakeFault(const std::string& target, Fault* out);
  void BeforeListRequest(uint8_t code);

  bool router_;
  bool direct_;
  std::vector<std::array<uint8_t, BT_SCAN_ENTRY>> devices_;
  std::vector<std::array<uint8_t, BT_SCAN_ENTRY>> snapshot_;
  std::vector<std::array<uint8_t, BT_WHITE_LIST_ENTRY>> white_;
  uint8_t scanId_ = 0;
  uint8_t whiteId_ = 1;
  int pageCap_ = 0;
  uint8_t pairing_ = 0;
  uint8_t autoConnect_ = 0;
  uint8_t scanning_ = 0;
  bool hasAccessory_ = false;
  std::array<uint8_t, 6> accessory_{};
  std::vector<Fault> faults_;
  // List requests still to come before a list id changes: {code, count}.
  std::vector<std::pair<uint8_t, int>> bumps_;
  std::vector<std::pair<std::string, Bytes>> answers_;
  std::vector<Record> records_;
};

// 12 hex digits, most significant byte first, into 6 bytes least
// significant first; false for anything else.
bool ParseAddress(const std::string& text, uint8_t out[6]);
bool ParseHex(const std::string& text, Bytes* out);
std::string Hex(const uint8_t* data, size_t length);

}  // namespace blepeer
