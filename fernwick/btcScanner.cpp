// The classic inquiry scanner: devices found with their names, logged with
// the command that would pair them.
#include <cstdio>
#include <cstring>

#include "btc.h"
#include "fwkDmsg.h"
#include "qvLog.h"

namespace {

// Receives the answer to btc_query_name. The param is the slot that the query was made for, so the
// name lands directly in the scanner's results array; an event with a non-zero status leaves the
// slot's name as it was.
void GAP_Remote_Name_Callback(unsigned stack_id, const BtsNameEvent* ev, void* param) {
  auto* slot = static_cast<BtcScanSlot*>(param);
  if (stack_id == 0 || ev == nullptr || slot == nullptr) {
    QV_DMSG(FWK_ERR, "%s: ERROR invalid parameters\n", __func__);
    return;
  }
  const uint8_t* a = ev->addr;
  if (ev->type != 3) {
    QV_DMSG(FWK_ERR, "%s: ERROR unknown event callbck: %d\n", __func__, ev->type);
    return;
  }
  if (ev->status != 0) {
    QV_DMSG(FWK_ERR, "%s: ERROR: %02x:%02x:%02x:%02x:%02x:%02x got Remote_Name_Status %d\n", __func__, a[0],
            a[1], a[2], a[3], a[4], a[5], ev->status);
    return;
  }
  QV_DMSG(FWK_INFO, "%s: BD address %02x:%02x:%02x:%02x:%02x:%02x name %s\n", __func__, a[0], a[1], a[2],
          a[3], a[4], a[5], qvLogEscape(ev->name ? ev->name : "").c_str());
  std::strncpy(slot->name, ev->name ? ev->name : "", sizeof slot->name);
}

// Returns 0 both when the stack accepted the query and when no inquiry is running, so 0 alone does
// not promise that a name will follow.
int btc_query_name(Btc* b, BtcScanSlot* slot) {
  QV_DMSG(FWK_INFO, "Entering %s inquiry running %d\n", __func__, b->scanner.running);
  if (!b->scanner.running)
    return 0;
  const uint8_t* a = slot->addr;
  QV_DMSG(FWK_INFO, "%s Querying name for %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, a[0], a[1], a[2], a[3],
          a[4], a[5]);
  // The slot pointer travels through the stack as the callback's param, so the slot must stay at
  // this address until the answer arrives.
  int ret = bts_gap_query_name(b->stack_id, a, GAP_Remote_Name_Callback, slot);
  if (ret != 0)
    QV_DMSG(FWK_ERR, "%s: ERROR Querying remote device name: %d\n", __func__, ret);
  return ret;
}

// The name comes from the remote device, so it is escaped before logging, and the output is cut at
// 30 characters.
void log_slot(const char* fn, int i, const BtcScanSlot& s) {
  const uint8_t* a = s.addr;
  QV_DMSG(FWK_INFO, "%s found pScanner->results[%d] %02x:%02x:%02x:%02x:%02x:%02x %.30s\n", fn, i, a[0], a[1],
          a[2], a[3], a[4], a[5], qvLogEscape(s.name).c_str());
}

}  // namespace

void GAP_Inquiry_Callback(unsigned stack_id, const BtsInquiryEvent* ev, void* param) {
  auto* b = static_cast<Btc*>(param);
  // The guard starts empty because b may be null. The mutex is recursive, so a callback made on
  // the same thread while btc_scanner_start holds it does not deadlock.
  std::unique_lock<std::recursive_mutex> g;
  if (b != nullptr)
    g = std::unique_lock<std::recursive_mutex>(b->lock);
  QV_DMSG(FWK_INFO, "Entering %s inquiry_running %d\n", __func__, b != nullptr ? b->scanner.running : 0);
  if (stack_id == 0 || ev == nullptr || b == nullptr) {
    QV_DMSG(FWK_ERR, "%s: error in callback\n", __func__);
    return;
  }
  BtcScanner& s = b->scanner;
  if (!s.running) {
    QV_DMSG(FWK_INFO, "%s Inquiry not running\n", __func__);
    return;
  }
  QV_DMSG(FWK_INFO, "%s got valid stid and event data\n", __func__);
  if (ev->type == 0) {
    QV_DMSG(FWK_INFO, "%s etInquiry_Result found %d devices\n", __func__, ev->count);
    for (int i = 0; i < ev->count && i < BTC_INQUIRY_MAX && ev->addrs != nullptr; ++i) {
      bool listed = false;
      // The bound s.count grows as entries are added, so an address that occurs twice in one event
      // is stored once.
      for (int k = 0; k < s.count; ++k)
        if (std::memcmp(s.results[k].addr, ev->addrs[i], 6) == 0) {
          listed = true;
          const uint8_t* a = ev->addrs[i];
          const BtsInquiryData d = ev->data != nullptr ? ev->data[i] : BtsInquiryData{};
          QV_DMSG(FWK_INFO,
                  "%s found GAP_Inquiry_Event_Data[%d] %02x:%02x:%02x:%02x:%02x:%02x\n\trepetition mode %d "
                  "page scan mode %d page scan period %d\n",
                  __func__, i, a[0], a[1], a[2], a[3], a[4], a[5], d.repetition_mode, d.page_scan_mode,
                  d.page_scan_period);
          log_slot(__func__, k, s.results[k]);
        }
      if (!listed && s.count < BTC_INQUIRY_MAX) {
        QV_DMSG(FWK_INFO, "%s entry not listed: add it\n", __func__);
        // The slot just past the count may still hold an address and name from a query made in the
        // type 4 branch, so it is reset first.
        s.results[s.count] = BtcScanSlot{};
        std::memcpy(s.results[s.count].addr, ev->addrs[i], 6);
        ++s.count;
        // Adding an entry here switches later type 4 events from querying names to listing
        // devices.
        s.next_step = false;
      }
    }
    for (int k = 0; k < s.count; ++k)
      log_slot(__func__, k, s.results[k]);
  } else if (ev->type == 4 && ev->count >= 1 && ev->addrs != nullptr) {
    QV_DMSG(FWK_INFO, "%s etInquiry_Entry_Result\n", __func__);
    // Must come before the slot is taken: with a full list, results[s.count] would lie past the
    // last entry.
    if (s.count >= BTC_INQUIRY_MAX)
      return;
    BtcScanSlot& slot = s.results[s.count];
    std::memcpy(slot.addr, ev->addrs[0], 6);
    const uint8_t* a = slot.addr;
    if (!s.next_step) {
      QV_DMSG(FWK_INFO, "%s found etInquiry_Entry_Result %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, a[0],
              a[1], a[2], a[3], a[4], a[5]);
      // Each doubled percent sign prints one, so an address starting 00:1a gives "BL%0b%00%1a" and
      // so on.
      QV_DMSG(FWK_INFO, "USE qvsend BL%%0b%%%02x%%%02x%%%02x%%%02x%%%02x%%%02x\n", a[0], a[1], a[2], a[3],
              a[4], a[5]);
      ++s.count;
    } else {
      // The name query fills the slot; the next entry reuses it.
      int ret = btc_query_name(b, &slot);
      QV_DMSG(ret == 0 ? FWK_INFO : FWK_ERR,
              ret == 0 ? "%s: sucess performing next step: %d\n" : "%s: error performing next step: %d\n",
              __func__, ret);
    }
  } else {
    QV_DMSG(FWK_ERR, "%s: ERROR unknown event callbck: %d\n", __func__, ev->type);
  }
}

int btc_scanner_start(Btc* b, uint8_t length) {
  std::lock_guard<std::recursive_mutex> g(b->lock);
  QV_DMSG(FWK_INFO, "Entering %s\n", __func__);
  b->scanner = BtcScanner{};
  // Set before the inquiry starts, because the callback drops events while this is zero.
  b->scanner.running = 1;
  int ret = bts_gap_inquiry(b->stack_id, length, BTC_INQUIRY_MAX, GAP_Inquiry_Callback, b);
  // The lock is still held here, so a callback on another thread waits and then sees next_step
  // already set.
  if (ret == 0)
    b->scanner.next_step = true;
  else
    QV_DMSG(FWK_ERR, "%s: error starting inquiry: %d\n", __func__, ret);
  return ret;
}
