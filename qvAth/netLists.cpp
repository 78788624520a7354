/*
 * Keeps the scanned, shown and saved networks as three linked lists over one fixed pool of nodes,
 * with a fourth list for the free ones. Scan results enter the scan list; show_list_rebuild copies
 * them into the show list by signal strength, and show_list_mark_configured moves those whose hash
 * is saved to the front. Entry pointers handed out point into the pool and are turned back into
 * indices to step on. list_ssid_init must run first, since the free list starts out empty. The
 * signal functions at the end keep separate state and take no lock.
 */
#include "netLists.h"

#include <cstddef>
#include <cstring>

#include "provisionNeeds.h"
#include "qvByteOrder.h"
#include "qvCsiKeys.h"
#include "qvLog.h"

namespace {

// One node serves every list: net is used by the scan and show lists, the show_ fields by the show
// list, saved by the save list. Links are pool indices, with -1 for none, so a node can be in just
// one list at a time.
struct Node {
  int prev;
  int next;
  NetEntry net;
  uint8_t show_flags;
  uint8_t show_hash[QV_DIGEST_SIZE];
  SavedEntry saved;
};

struct List {
  int head = -1;
  int tail = -1;
  uint16_t count = 0;
};

Node g_pool[LIST_POOL_SIZE];
List g_free;
// Kept equal to g_free.count by take and release; the list helpers do not touch it.
uint16_t g_free_count = 0;
List g_scan;
List g_show;
List g_save;

// Steps between the levels of signal_level, lowest first; signal_reset repeats these defaults.
int32_t g_thresholds[4] = {8, 10, 23, 30};
int32_t g_samples[4] = {0, 0, 0, 0};
int g_sample_slot = 0;

void append(List& l, int i) {
  g_pool[i].next = -1;
  g_pool[i].prev = l.tail;
  if (l.tail >= 0) {
    g_pool[l.tail].next = i;
  } else {
    l.head = i;
  }
  l.tail = i;
  ++l.count;
}

// A negative position means the end, which covers both an empty list and a search that ran off the
// tail.
void insertBefore(List& l, int at, int i) {
  if (at < 0) {
    append(l, i);
    return;
  }
  g_pool[i].next = at;
  g_pool[i].prev = g_pool[at].prev;
  if (g_pool[at].prev >= 0) {
    g_pool[g_pool[at].prev].next = i;
  } else {
    l.head = i;
  }
  g_pool[at].prev = i;
  ++l.count;
}

// The node's own links keep their old values, so it must be linked again before anything follows
// them.
void unlink(List& l, int i) {
  if (g_pool[i].prev >= 0) {
    g_pool[g_pool[i].prev].next = g_pool[i].next;
  } else {
    l.head = g_pool[i].next;
  }
  if (g_pool[i].next >= 0) {
    g_pool[g_pool[i].next].prev = g_pool[i].prev;
  } else {
    l.tail = g_pool[i].prev;
  }
  --l.count;
}

// Takes a node from the head of the free list, payload zeroed; -1 when the
// pool is exhausted.
int take() {
  int i = g_free.head;
  if (i < 0) {
    return -1;
  }
  unlink(g_free, i);
  --g_free_count;
  g_pool[i].net = NetEntry{};
  g_pool[i].show_flags = 0;
  std::memset(g_pool[i].show_hash, 0, sizeof g_pool[i].show_hash);
  std::memset(&g_pool[i].saved, 0, sizeof g_pool[i].saved);
  return i;
}

// Removes a node from its list and gives it back at the free list's tail.
void release(List& l, int i) {
  unlink(l, i);
  append(g_free, i);
  ++g_free_count;
}

void clearList(List& l) {
  while (l.head >= 0) {
    release(l, l.head);
  }
}

// Divides the distance from the first node's field by the node size. The pointer must come from
// the pool: a copy of an entry gives a meaningless index. The saved field sits at another offset,
// hence the second overload.
int indexOf(const NetEntry* e) {
  return static_cast<int>((reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(&g_pool[0].net)) /
                          static_cast<std::ptrdiff_t>(sizeof(Node)));
}
int indexOf(const SavedEntry* e) {
  return static_cast<int>(
      (reinterpret_cast<const char*>(e) - reinterpret_cast<const char*>(&g_pool[0].saved)) /
      static_cast<std::ptrdiff_t>(sizeof(Node)));
}

// Copies at most field - 1 bytes and zeroes the rest, so the field ends in a terminator and holds
// nothing of an earlier text.
void copyText(char* dst, size_t field, const char* src) {
  size_t n = src != nullptr ? strnlen(src, field - 1) : 0;
  std::memcpy(dst, src, n);
  std::memset(dst + n, 0, field - n);
}

bool sameSsid(const char* a, const char* b) {
  return std::strncmp(a, b, QV_SSID_MAX) == 0;
}

bool listOn(uint32_t level) {
  return qvDebugOn(level) && (g_debug_level & (ATH_DBG_SCAN | ATH_DBG_LIST)) != 0;
}

// The name is sent by length, without its terminator, followed by the in-range value.
void reportSsid(const char* ssid, uint32_t inrange) {
  ath_needs().send_ci(CSI_WLAN_SSID, static_cast<uint32_t>(strnlen(ssid, QV_SSID_MAX)), ssid);
  ath_report_u32(CSI_WLAN_INRANGE_ASSOC, inrange);
}

// Leaves pass alone: scan_list_add puts a hash there, and in a show entry it stays zeroed from
// take.
void fillNet(NetEntry& e, const char* ssid, const char* bssid, uint8_t kind, int32_t freq, int32_t signal) {
  e.tag = NET_ENTRY_SIZE;
  e.enc = kind;
  e.bars = signal_bars(signal);
  copyText(e.ssid, sizeof e.ssid, ssid);
  copyText(e.bssid, sizeof e.bssid, bssid);
  e.spare = 0;
  e.dbm = signal;
  e.freq = freq;
  e.saved = nullptr;
}

void addSaved(bool head, const uint8_t* hash, const uint8_t* cipher, uint8_t kind, uint8_t flags,
              const char* ssid) {
  int i = take();
  // With the pool exhausted the entry is dropped, and the caller is not told.
  if (i < 0) {
    return;
  }
  SavedEntry& s = g_pool[i].saved;
  std::memcpy(s.hash, hash, sizeof s.hash);
  std::memcpy(s.cipher, cipher, sizeof s.cipher);
  copyText(s.ssid, sizeof s.ssid, ssid);
  s.kind = kind;
  s.flags = flags;
  if (qvDebugOnTopic(32, ATH_DBG_LIST)) {
    qvDebugPrint("SAVELIST: Adding- #%d (free%d) (%15s): %s hash=%s\n", g_save.count, g_free_count,
                 head ? "insert at head" : "insert at tail", qvLogEscape(s.ssid).c_str(),
                 qv_crypto_hash_text(s.hash).text);
  }
  if (head) {
    insertBefore(g_save, g_save.head, i);
  } else {
    append(g_save, i);
  }
}

}  // namespace

// Fixed layout, written field by field so that struct padding and byte order do not matter: texts
// at 3, 36 and 69, the two numbers at 88 and 92. The saved pointer is left out. net_entry_unpack
// mirrors these offsets, so change both together.
void net_entry_pack(const NetEntry* e, uint8_t out[NET_ENTRY_SIZE]) {
  out[0] = e->tag;
  out[1] = e->enc;
  out[2] = e->bars;
  std::memcpy(out + 3, e->ssid, SSID_FIELD);
  std::memcpy(out + 36, e->pass, SSID_FIELD);
  std::memcpy(out + 69, e->bssid, BSSID_FIELD);
  out[87] = e->spare;
  qv_store_le32(out + 88, static_cast<uint32_t>(e->dbm));
  qv_store_le32(out + 92, static_cast<uint32_t>(e->freq));
}

void net_entry_unpack(const uint8_t in[NET_ENTRY_SIZE], NetEntry* e) {
  *e = NetEntry{};
  e->tag = in[0];
  e->enc = in[1];
  e->bars = in[2];
  std::memcpy(e->ssid, in + 3, SSID_FIELD);
  // The bytes may lack a terminator, so each text field gets one in its last byte.
  e->ssid[SSID_FIELD - 1] = '\0';
  std::memcpy(e->pass, in + 36, SSID_FIELD);
  e->pass[SSID_FIELD - 1] = '\0';
  std::memcpy(e->bssid, in + 69, BSSID_FIELD);
  e->bssid[BSSID_FIELD - 1] = '\0';
  e->spare = in[87];
  e->dbm = static_cast<int32_t>(qv_load_le32(in + 88));
  e->freq = static_cast<int32_t>(qv_load_le32(in + 92));
}

// The text may fill QV_DIGEST_SIZE bytes without a terminator, so the length is capped there and
// the output needs room for one byte more.
void net_entry_passphrase(const NetEntry* e, char out[SSID_FIELD]) {
  size_t n = strnlen(e->pass, QV_DIGEST_SIZE);
  std::memcpy(out, e->pass, n);
  out[n] = '\0';
}

bool net_entry_hidden(const NetEntry* e) {
  return std::strstr(e->ssid, NULL_SSID_TAG) != nullptr;
}

// Each limit belongs to the higher step: -59 gives 2 bars, -60 gives 1, -74 gives 1 and -75 gives
// 0.
uint8_t signal_bars(int32_t dbm) {
  if (dbm >= -39) {
    return 3;
  }
  if (dbm >= -59) {
    return 2;
  }
  return dbm >= -74 ? 1 : 0;
}

// Recursive because locked functions call each other, as show_list_rebuild does with
// show_list_add.
std::recursive_mutex& list_ssid_mutex() {
  static std::recursive_mutex m;
  return m;
}

// Empties all lists at once, so entry pointers obtained earlier no longer belong to any list but
// the free one.
void list_ssid_init() {
  ListLock lock(list_ssid_mutex());
  g_free = List{};
  g_scan = List{};
  g_show = List{};
  g_save = List{};
  for (int i = 0; i < LIST_POOL_SIZE; ++i) {
    std::memset(&g_pool[i], 0, sizeof g_pool[i]);
    append(g_free, i);
  }
  g_free_count = LIST_POOL_SIZE;
}

uint16_t list_free_count() {
  ListLock lock(list_ssid_mutex());
  return g_free_count;
}

// Returns 0 for a name already listed, whose age is reset while its signal and other fields stay
// as they were. Returns 1 otherwise, even when there was no room to add it.
int scan_list_add(const char* ssid, const char* bssid, uint8_t kind, int32_t freq, int32_t signal,
                  const char* flags) {
  ListLock lock(list_ssid_mutex());
  for (int i = g_scan.head; i >= 0; i = g_pool[i].next) {
    if (sameSsid(g_pool[i].net.ssid, ssid)) {
      g_pool[i].net.spare = 0;
      return 0;
    }
  }
  // Scan entries may use half of what the saved ones leave, so that the show list can hold a copy
  // of each. With a pool of 100 and 20 saved, the limit would be 40.
  if (g_scan.count >= (LIST_POOL_SIZE - g_save.count) / 2) {
    return 1;
  }
  int i = take();
  if (i < 0) {
    return 1;
  }
  NetEntry& e = g_pool[i].net;
  fillNet(e, ssid, bssid, kind, freq, signal);
  if (listOn(32)) {
    qvDebugPrint("SCANLIST: Adding #%d (free%d) (%15s): \"%22s\" %s %d %d %d %s\n", g_scan.count,
                 g_free_count, "insert at tail", qvLogEscape(e.ssid).c_str(), qvLogEscape(e.bssid).c_str(),
                 kind, freq, signal, qvLogEscape(flags != nullptr ? flags : "").c_str());
  }
  // In a scan entry the pass field holds the hash of the name, not a passphrase. It is taken from
  // e.ssid, so a name that was cut is hashed as stored.
  qv_crypto_ssid_hash(reinterpret_cast<uint8_t*>(e.pass), QV_DIGEST_SIZE, e.ssid);
  append(g_scan, i);
  return 1;
}

// Here spare counts the rounds since a network was last seen. Ageing before a scan, letting
// scan_list_add reset what is found, then calling scan_list_clear_by_age removes the networks that
// have gone.
void scan_list_age() {
  ListLock lock(list_ssid_mutex());
  for (int i = g_scan.head; i >= 0; i = g_pool[i].next) {
    // Stops at 255, so an old entry cannot wrap to 0 and pass for a fresh one.
    if (g_pool[i].net.spare < 255) {
      ++g_pool[i].net.spare;
    }
  }
}

void scan_list_clear_by_age() {
  ListLock lock(list_ssid_mutex());
  for (int i = g_scan.head; i >= 0;) {
    // Read before release, which links the node to the free list's tail and sets its next to -1;
    // the walk would end there.
    int next = g_pool[i].next;
    if (g_pool[i].net.spare != 0) {
      if (listOn(32)) {
        qvDebugPrint("SCANLIST: Clear by age- ssid %s\n", qvLogEscape(g_pool[i].net.ssid).c_str());
      }
      release(g_scan, i);
    }
    i = next;
  }
}

void scan_list_clear() {
  ListLock lock(list_ssid_mutex());
  clearList(g_scan);
}

// Null starts at the head. The entry must still be in the scan list: once released, its link leads
// into the free list.
NetEntry* scan_list_next(const NetEntry* e) {
  ListLock lock(list_ssid_mutex());
  int i = e == nullptr ? g_scan.head : g_pool[indexOf(e)].next;
  return i >= 0 ? &g_pool[i].net : nullptr;
}

uint16_t scan_list_count() {
  ListLock lock(list_ssid_mutex());
  return g_scan.count;
}

// Starts behind the given entry, so repeated calls can step through several matches.
NetEntry* scan_list_find_hash(const NetEntry* after, const uint8_t* hash) {
  ListLock lock(list_ssid_mutex());
  for (int i = after == nullptr ? g_scan.head : g_pool[indexOf(after)].next; i >= 0; i = g_pool[i].next) {
    NetEntry& e = g_pool[i].net;
    if (std::memcmp(net_entry_hash(&e), hash, QV_DIGEST_SIZE) == 0) {
      if (listOn(32)) {
        qvDebugPrint("SCANLIST: Found- %s %s\n", qvLogEscape(e.ssid).c_str(),
                     qv_crypto_hash_text(net_entry_hash(&e)).text);
      }
      return &e;
    }
    if (listOn(36)) {
      qvDebugPrint("SCANLIST: Looking for %s in scan list %s %s\n", qv_crypto_hash_text(hash).text,
                   qvLogEscape(e.ssid).c_str(), qv_crypto_hash_text(net_entry_hash(&e)).text);
    }
  }
  return nullptr;
}

NetEntry* scan_list_find_bssid(const char* bssid) {
  ListLock lock(list_ssid_mutex());
  for (int i = g_scan.head; i >= 0; i = g_pool[i].next) {
    // Seventeen characters are a full address in colon form; the comparison is case-sensitive.
    if (std::strncmp(g_pool[i].net.bssid, bssid, 17) == 0) {
      return &g_pool[i].net;
    }
  }
  return nullptr;
}

NetEntry* scan_list_find_best_prefix(const char* prefix, const char* exclude) {
  ListLock lock(list_ssid_mutex());
  size_t plen = std::strlen(prefix);
  NetEntry* best = nullptr;
  for (int i = g_scan.head; i >= 0; i = g_pool[i].next) {
    NetEntry& e = g_pool[i].net;
    if (std::strncmp(e.ssid, prefix, plen) != 0) {
      continue;
    }
    if (exclude != nullptr && sameSsid(e.ssid, exclude)) {
      continue;
    }
    // On equal signal the entry found first is kept.
    if (best == nullptr || e.dbm > best->dbm) {
      best = &e;
    }
  }
  return best;
}

void show_list_clear() {
  ListLock lock(list_ssid_mutex());
  clearList(g_show);
}

void show_list_add(const char* ssid, const char* bssid, uint8_t kind, int32_t freq, int32_t signal,
                   const uint8_t* hash) {
  ListLock lock(list_ssid_mutex());
  int i = take();
  const char* placement = "list full";
  if (i >= 0) {
    fillNet(g_pool[i].net, ssid, bssid, kind, freq, signal);
    std::memcpy(g_pool[i].show_hash, hash, sizeof g_pool[i].show_hash);
    g_pool[i].show_flags = kind & (SCAN_FLAG_AUTHENTICATED | SCAN_FLAG_UNSUPPORTED_TYPE);
    int at = g_show.head;
    // Keeps the list strongest first; a newcomer goes ahead of entries with equal signal. Adding
    // -60 to -40, -60, -70 puts it second.
    while (at >= 0 && g_pool[at].net.dbm > signal) {
      at = g_pool[at].next;
    }
    placement = at >= 0 ? "insert before" : "insert at tail";
    insertBefore(g_show, at, i);
  }
  if (qvDebugOnTopic(32, ATH_DBG_LIST)) {
    qvDebugPrint("SHOWLIST: Adding- #%2d (show%d) (%15s): %s %s %d %d %d\n", g_show.count, g_free_count,
                 placement, qvLogEscape(ssid).c_str(), qvLogEscape(bssid).c_str(), kind, freq, signal);
  }
}

void show_list_rebuild() {
  ListLock lock(list_ssid_mutex());
  // Cleared before copying so that the old nodes are free for the new entries.
  show_list_clear();
  for (int i = g_scan.head; i >= 0; i = g_pool[i].next) {
    const NetEntry& e = g_pool[i].net;
    if (!net_entry_hidden(&e)) {
      show_list_add(e.ssid, e.bssid, e.enc, e.freq, e.dbm, net_entry_hash(&e));
    }
  }
  show_list_mark_configured();
}

// Walks the saved list in order and moves each match behind those already marked. With B, A saved
// and A, C, B shown, B goes to the front, then A behind it: B, A, C. The first match, B, also gets
// SCAN_FLAG_BEST_SSID and is reported; with no match an empty name is reported as out of range.
void show_list_mark_configured() {
  ListLock lock(list_ssid_mutex());
  bool first = true;
  for (int s = g_save.head; s >= 0; s = g_pool[s].next) {
    int found = -1;
    for (int i = g_show.head; i >= 0; i = g_pool[i].next) {
      if (std::memcmp(g_pool[i].show_hash, g_pool[s].saved.hash, QV_DIGEST_SIZE) == 0) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      continue;
    }
    // Taken out first, so that the search for the new place cannot land on the node itself.
    unlink(g_show, found);
    int at = g_show.head;
    while (at >= 0 && (g_pool[at].show_flags & SCAN_FLAG_CONFIGURED) != 0) {
      at = g_pool[at].next;
    }
    insertBefore(g_show, at, found);
    g_pool[found].show_flags |= SCAN_FLAG_CONFIGURED;
    if (first) {
      g_pool[found].show_flags |= SCAN_FLAG_BEST_SSID;
      reportSsid(g_pool[found].net.ssid, 1);
      first = false;
    }
  }
  if (first) {
    reportSsid("", 0);
  }
}

// Switching off clears the flag on every configured entry; switching on sets it for the named one
// and leaves the others as they are.
void show_list_mark_connected(bool on, const char* ssid) {
  ListLock lock(list_ssid_mutex());
  for (int i = g_show.head; i >= 0; i = g_pool[i].next) {
    uint8_t& flags = g_pool[i].show_flags;
    if ((flags & SCAN_FLAG_CONFIGURED) == 0) {
      continue;
    }
    if (!on) {
      flags &= static_cast<uint8_t>(~SCAN_FLAG_ASSOCIATED);
    } else if (ssid != nullptr && sameSsid(g_pool[i].net.ssid, ssid)) {
      flags |= SCAN_FLAG_ASSOCIATED;
    }
  }
}

NetEntry* show_list_find_ssid(const char* ssid) {
  ListLock lock(list_ssid_mutex());
  for (int i = g_show.head; i >= 0; i = g_pool[i].next) {
    if (sameSsid(g_pool[i].net.ssid, ssid)) {
      return &g_pool[i].net;
    }
  }
  return nullptr;
}

NetEntry* show_list_next(const NetEntry* e) {
  ListLock lock(list_ssid_mutex());
  int i = e == nullptr ? g_show.head : g_pool[indexOf(e)].next;
  return i >= 0 ? &g_pool[i].net : nullptr;
}

uint8_t show_list_flags(const NetEntry* e) {
  ListLock lock(list_ssid_mutex());
  return g_pool[indexOf(e)].show_flags;
}

uint16_t show_list_count() {
  ListLock lock(list_ssid_mutex());
  return g_show.count;
}

// The hash and cipher must not point into the saved entry being replaced: its node is released
// first and may be the very one that take then zeroes.
void save_list_add_head(const uint8_t* hash, const uint8_t* cipher, uint8_t kind, uint8_t flags,
                        const char* ssid) {
  ListLock lock(list_ssid_mutex());
  save_list_remove(hash);
  // At the limit the tail gives way, which is the entry longest without being added at the head or
  // promoted when the list is used that way alone.
  if (g_save.count >= SAVE_LIST_MAX) {
    release(g_save, g_save.tail);
  }
  addSaved(true, hash, cipher, kind, flags, ssid);
}

// Keeps the order of the calls; unlike save_list_add_head it neither looks for the same hash nor
// applies SAVE_LIST_MAX.
void save_list_add_tail(const uint8_t* hash, const uint8_t* cipher, uint8_t kind, uint8_t flags,
                        const char* ssid) {
  ListLock lock(list_ssid_mutex());
  addSaved(false, hash, cipher, kind, flags, ssid);
}

SavedEntry* save_list_find(const uint8_t* hash) {
  ListLock lock(list_ssid_mutex());
  for (int i = g_save.head; i >= 0; i = g_pool[i].next) {
    if (std::memcmp(g_pool[i].saved.hash, hash, QV_DIGEST_SIZE) == 0) {
      return &g_pool[i].saved;
    }
  }
  return nullptr;
}

void save_list_remove(const uint8_t* hash) {
  ListLock lock(list_ssid_mutex());
  SavedEntry* s = save_list_find(hash);
  if (s != nullptr) {
    release(g_save, indexOf(s));
  }
}

// Relinks the same node, so pointers to the entry stay valid. Returns null, with nothing reported,
// if the hash is not saved.
SavedEntry* save_list_promote(const uint8_t* hash, const char* ssid) {
  ListLock lock(list_ssid_mutex());
  SavedEntry* s = save_list_find(hash);
  if (s == nullptr) {
    return nullptr;
  }
  copyText(s->ssid, sizeof s->ssid, ssid);
  int i = indexOf(s);
  unlink(g_save, i);
  // The head is read after the unlink; if this node was the head, it would otherwise be linked to
  // itself.
  insertBefore(g_save, g_save.head, i);
  reportSsid(s->ssid, 1);
  return s;
}

void save_list_clear() {
  ListLock lock(list_ssid_mutex());
  clearList(g_save);
}

SavedEntry* save_list_next(const SavedEntry* e) {
  ListLock lock(list_ssid_mutex());
  int i = e == nullptr ? g_save.head : g_pool[indexOf(e)].next;
  return i >= 0 ? &g_pool[i].saved : nullptr;
}

int save_list_count() {
  ListLock lock(list_ssid_mutex());
  return g_save.count;
}

void set_signal_thresholds(int t1, int t2, int t3, int t4) {
  const int values[4] = {t1, t2, t3, t4};
  for (int i = 0; i < 4; ++i) {
    // A value above 99 keeps the present threshold: 5, 100, 20, 30 changes all but the second.
    if (values[i] <= 99) {
      g_thresholds[i] = values[i];
    }
  }
}

// Averages a ring of four samples that starts at zero, so after a reset a first sample of 40 gives
// 10. An unusable sample returns the average as it was.
uint8_t signal_average(int sample) {
  // Readings outside 0-99 are not stored: a negative one would wrap the
  // 8-bit average.
  if (sample >= 0 && sample <= 99) {
    g_samples[g_sample_slot] = sample;
    g_sample_slot = (g_sample_slot + 1) % 4;
  }
  int32_t sum = g_samples[0] + g_samples[1] + g_samples[2] + g_samples[3];
  return static_cast<uint8_t>(sum / 4);
}

// Moves at most one level per call, so a jump from 0 to an average of 40 takes four calls to reach
// 4. With the default thresholds, level 1 rises above 10 and level 2 falls below 10, so an average
// of exactly 10 keeps either level and does not flicker between them.
int signal_level(uint8_t average, int previous) {
  const int32_t a = average;
  const int32_t* t = g_thresholds;
  switch (previous) {
    case 0:
      return a >= t[0] ? 1 : 0;
    case 1:
      return a < t[0] ? 0 : (a > t[1] ? 2 : 1);
    case 2:
      return a < t[1] ? 1 : (a > t[2] ? 3 : 2);
    case 3:
      return a < t[2] ? 2 : (a > t[3] ? 4 : 3);
    case 4:
      return a < t[3] ? 3 : 4;
    default:
      // A negative previous level is treated like 0, and one above 4 becomes 4.
      return previous < 0 ? (a >= t[0] ? 1 : 0) : 4;
  }
}

void signal_reset() {
  const int32_t defaults[4] = {8, 10, 23, 30};
  std::memcpy(g_thresholds, defaults, sizeof g_thresholds);
  std::memset(g_samples, 0, sizeof g_samples);
  g_sample_slot = 0;
}
