/*
 * Keeps the LE and classic bond lists, the ir and er keys and a few settings in one JSON file with
 * a ".bak" copy beside it. The val flag and a CRC over the printed text tell a finished file from
 * a half-changed one. btle_server_init comes first: it takes the file as it is, restores it from
 * the backup, or writes an empty one, which btle_server_skav must then complete with the keys.
 * Later edits run through change, which backs up, marks the file invalid, edits and validates
 * again. Reads parse the file afresh, so no document stays in memory between calls.
 */
#include "bondStore.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "fwkDmsg.h"
#include "qvLog.h"

namespace {

// Recursive because change and btle_server_init hold it while they call functions that lock it
// again, such as file_invalidate and get_server_data. It guards against other threads of this
// process, not against other processes.
std::recursive_mutex g_change_lock;

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;
// Text printed by cJSON comes from cJSON's allocator, so it has to go back through cJSON_free
// rather than delete.
struct TextDeleter {
  void operator()(char* p) const { cJSON_free(p); }
};
using Text = std::unique_ptr<char, TextDeleter>;

// Runs one byte through eight shift steps, high bit first, with polynomial 0x1021. For i = 1 the
// value 0x0100 reaches 0x8000 after seven shifts, and the eighth drops the top bit and leaves
// 0x1021.
uint16_t crc_table_entry(int i) {
  uint16_t crc = static_cast<uint16_t>(i << 8);
  for (int b = 0; b < 8; ++b)
    crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  return crc;
}

// A number of the document, clamped to [0, limit]; NaN and negatives are 0.
uint32_t num(const cJSON* item, uint32_t limit) {
  if (!cJSON_IsNumber(item))
    return 0;
  double v = item->valuedouble;
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also ends
  // up here.
  if (!(v >= 0))
    return 0;
  // Compared as doubles before the cast, because converting an out-of-range double to an integer
  // is undefined. With limit 255, 300 gives 255 and 3.9 gives 3.
  if (v >= static_cast<double>(limit))
    return limit;
  return static_cast<uint32_t>(v);
}

// Two lower-case digits per byte, high half first: the bytes 0x0a 0xf3 become "0af3".
std::string to_hex(const uint8_t* b, int n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Pairwise into out[0..n); missing or bad pairs give zero bytes.
void from_hex(const char* s, uint8_t* out, int n) {
  std::memset(out, 0, static_cast<size_t>(n));
  if (s == nullptr)
    return;
  size_t len = std::strlen(s);
  // The bound asks for both digits of a pair, so a trailing single digit is ignored. With n = 2,
  // "0af" gives 0a 00 and "zz12" gives 00 12.
  for (int i = 0; i < n && static_cast<size_t>(2 * i + 1) < len; ++i) {
    int hi = hex_digit(s[2 * i]);
    int lo = hex_digit(s[2 * i + 1]);
    if (hi >= 0 && lo >= 0)
      out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
}

bool all_zero(const uint8_t* b, int n) {
  for (int i = 0; i < n; ++i)
    if (b[i] != 0)
      return false;
  return true;
}

// Takes ownership of item. Replacing keeps the key's position, so the printed order stays the
// same, but it frees the old item: pointers fetched earlier for that key must not be followed
// afterwards.
void set_item(cJSON* obj, const char* key, cJSON* item) {
  if (cJSON_GetObjectItemCaseSensitive(obj, key) != nullptr)
    cJSON_ReplaceItemInObjectCaseSensitive(obj, key, item);
  else
    cJSON_AddItemToObject(obj, key, item);
}

void set_hex(cJSON* obj, const char* key, const uint8_t* b, int n) {
  set_item(obj, key, cJSON_CreateString(to_hex(b, n).c_str()));
}

// Null when obj is null, the key is absent or the value is not a string. The text belongs to the
// document and lives only as long as that item.
const char* str_of(const cJSON* obj, const char* key) {
  return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(obj, key));
}

// Only logs: classic bonds whose link key is missing, malformed or zero.
void check_for_zero_btc_link_key(const cJSON* doc, const char* caller, int line) {
  const cJSON* bond = cJSON_GetObjectItemCaseSensitive(doc, "bond");
  const cJSON* btcwl = cJSON_GetObjectItemCaseSensitive(doc, "btcwl");
  if (bond == nullptr || !cJSON_IsArray(btcwl))
    return;
  int n = static_cast<int>(num(bond, BOND_MAX_BTC));
  QV_DMSG(FWK_VERBOSE, "%s: called from %s, line_num=%d, num_bond=%d\n", __func__, caller, line, n);
  for (int i = 0; i < n; ++i) {
    const cJSON* slot = cJSON_GetArrayItem(btcwl, i);
    const char* addr = str_of(slot, "addr");
    // Twelve zeros mark an unused slot, which has no key to check.
    if (addr == nullptr || std::strcmp(addr, "000000000000") == 0)
      continue;
    const char* key = str_of(slot, "link_key");
    uint8_t k[16];
    from_hex(key, k, 16);
    // from_hex turns a null or malformed key into zero bytes, so one message covers these cases
    // too; the logged length helps to tell them apart.
    if (std::strlen(addr) != 12 || key == nullptr || std::strlen(key) != 32 || all_zero(k, 16)) {
      QV_DMSG(FWK_ERR, "%s: Error: device(%d), link_key string len(%d) is ALL ZEROS. %s\n", __func__, i,
              key ? static_cast<int>(std::strlen(key)) : 0, caller);
      QV_DMSG(FWK_ERR, "%s: addr=%s\n", __func__, addr);
    }
  }
}

// The one print entry point of the document.
Text print_doc(const cJSON* doc, const char* caller, int line) {
  check_for_zero_btc_link_key(doc, caller, line);
  return Text(cJSON_Print(doc));
}
// A macro, so that __func__ and __LINE__ name the place that prints rather than print_doc.
#define PRINT_DOC(doc) print_doc(doc, __func__, __LINE__)

// The CRC can't cover its own value, so it is taken over the text with crc set to 0. The document
// is left with that 0, and a caller that writes it must store the real value first. Since the
// parsed document is printed anew, whitespace in the file doesn't matter, but key order does. err
// is written only on failure, so callers start it at 0.
uint16_t doc_crc(cJSON* doc, int* err) {
  set_item(doc, "crc", cJSON_CreateNumber(0));
  Text t = PRINT_DOC(doc);
  if (!t) {
    QV_DMSG(FWK_ERR, "%s - NULL JSON string, malloc error\n", __func__);
    *err = BOND_ERR_IO;
    return 0;
  }
  return bond_crc16(reinterpret_cast<const uint8_t*>(t.get()), std::strlen(t.get()));
}

// Writes text whole: temporary file, fsync, rename; mode 0600.
int write_whole(const char* path, const char* text, size_t len) {
  std::string tmp = std::string(path) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    QV_DMSG(FWK_ERR, "%s - fopen failed for: %s\n", __func__, path);
    return BOND_ERR_IO;
  }
  // The mode given to open applies only when the file is created and is narrowed by the umask;
  // this also corrects a leftover temporary file.
  fchmod(fd, 0600);
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from done. An interrupted call
  // is repeated; another error or a zero return ends the loop with done short of len.
  while (done < len) {
    ssize_t w = ::write(fd, text + done, len - done);
    if (w < 0 && errno == EINTR)
      continue;
    if (w <= 0)
      break;
    done += static_cast<size_t>(w);
  }
  // The data must reach the disk before the rename, or a power loss could leave the final name on
  // an incomplete file.
  bool ok = done == len && ::fsync(fd) == 0;
  // close stands first in the expression so that it runs even when ok is already false.
  ok = ::close(fd) == 0 && ok;
  // Until the rename succeeds the file at path is untouched, so a failure costs only the temporary
  // file and readers see either the old text or the new one.
  if (!ok || ::rename(tmp.c_str(), path) != 0) {
    QV_DMSG(FWK_ERR, "%s - fwrite error, len:%d, written:%d\n", __func__, static_cast<int>(len),
            static_cast<int>(done));
    ::unlink(tmp.c_str());
    return BOND_ERR_IO;
  }
  return 0;
}

int write_doc(const char* path, const cJSON* doc) {
  Text t = PRINT_DOC(doc);
  if (!t) {
    QV_DMSG(FWK_ERR, "%s - NULL str, malloc error\n", __func__);
    return BOND_ERR_IO;
  }
  return write_whole(path, t.get(), std::strlen(t.get()));
}

// Reads at most BOND_READ_MAX bytes; a longer file does not parse.
Json read_doc(const char* path, int open_err, int* err) {
  // open_err is the code the caller wants for a failed open, whatever the cause. err is set only
  // when null is returned.
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    QV_DMSG(FWK_INFO, "%s - fopen error\n", __func__);
    *err = open_err;
    return nullptr;
  }
  std::unique_ptr<char[]> buf(new char[BOND_READ_MAX + 2]());
  // Asks for one byte more than allowed: getting BOND_READ_MAX + 1 bytes proves the file is too
  // long, while exactly BOND_READ_MAX is still accepted.
  size_t n = std::fread(buf.get(), 1, BOND_READ_MAX + 1, f);
  std::fclose(f);
  // An empty file is only logged here; the parse below then fails and yields BOND_ERR_INVALID.
  if (n == 0)
    QV_DMSG(FWK_ERR, "%s - file read failed or empty file\n", __func__);
  if (n > BOND_READ_MAX) {
    QV_DMSG(FWK_ERR, "%s - unable to parse\n", __func__);
    *err = BOND_ERR_INVALID;
    return nullptr;
  }
  Json doc(cJSON_ParseWithLength(buf.get(), n));
  if (!doc || !cJSON_IsObject(doc.get())) {
    QV_DMSG(FWK_ERR, "%s - unable to parse\n", __func__);
    *err = BOND_ERR_INVALID;
    return nullptr;
  }
  return doc;
}

// Holds the keys read_le_slot insists on, so an unused slot reads back as a zero client and not as
// an error. The caller owns the object until it is added to an array.
cJSON* empty_le_slot() {
  cJSON* s = cJSON_CreateObject();
  uint8_t zero[16] = {};
  cJSON_AddStringToObject(s, "addr", "000000000000");
  cJSON_AddBoolToObject(s, "priv", false);
  cJSON_AddNumberToObject(s, "attrib", BOND_ATTRIB_EMPTY);
  cJSON_AddStringToObject(s, "ltk", to_hex(zero, 16).c_str());
  cJSON_AddStringToObject(s, "rand", to_hex(zero, 8).c_str());
  cJSON_AddStringToObject(s, "ediv", "0000");
  cJSON_AddStringToObject(s, "csrk", to_hex(zero, 16).c_str());
  cJSON_AddStringToObject(s, "irk", to_hex(zero, 16).c_str());
  cJSON_AddStringToObject(s, "dev_name", "");
  return s;
}

// The zero address ends the list for btc_server_load_whitelist. HFPrfcom and profiles are absent
// until a bond is stored and read as 0 until then.
cJSON* empty_btc_slot() {
  cJSON* s = cJSON_CreateObject();
  uint8_t zero[16] = {};
  cJSON_AddStringToObject(s, "addr", "000000000000");
  cJSON_AddStringToObject(s, "link_key", to_hex(zero, 16).c_str());
  cJSON_AddStringToObject(s, "dev_name", "");
  return s;
}

// dev_name may fill all BOND_NAME_LEN bytes without a terminator, hence strnlen.
std::string name_of(const char* name) {
  return std::string(name, strnlen(name, BOND_NAME_LEN));
}

// dst must hold BOND_NAME_LEN bytes. A shorter name is padded with zeros, a name of full length
// ends up without a terminator, and a null src gives an empty name.
void copy_name(char* dst, const char* src) {
  std::memset(dst, 0, BOND_NAME_LEN);
  if (src != nullptr)
    std::memcpy(dst, src, strnlen(src, BOND_NAME_LEN));
}

// The change transaction around apply(doc) -> 0 or a code.
template <typename F>
int change(const char* path, const char* caller, F apply) {
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  // Checked before the copy so that a damaged file doesn't replace a good backup. It also rejects
  // a null path before the string below is built from it.
  int ret = file_valid(path);
  if (ret != 0)
    return ret;
  std::string bak = std::string(path) + ".bak";
  ret = file_copy(bak.c_str(), path);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - error copying file: %d\n", caller, ret);
    return ret;
  }
  // From here until the final write the file on disk has val false. A crash or an error in between
  // leaves it so, and the next btle_server_init rejects it and turns to the backup just made.
  ret = file_invalidate(path);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - error invalidating file: %d\n", caller, ret);
    return ret;
  }
  int err = 0;
  // Read again because file_invalidate worked on a document of its own.
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  ret = apply(doc.get());
  if (ret != 0)
    return ret;
  // val must be true before the CRC is taken, since the CRC covers it.
  set_item(doc.get(), "val", cJSON_CreateBool(true));
  uint16_t crc = doc_crc(doc.get(), &err);
  if (err != 0)
    return err;
  set_item(doc.get(), "crc", cJSON_CreateNumber(crc));
  return write_doc(path, doc.get());
}

// Expects a slot from empty_le_slot or with the same keys. priv becomes true for the value 1
// alone, and attrib is stored unmasked because read_le_slot clears the connected bit.
void fill_le_slot(cJSON* s, const BtleClient& c) {
  set_hex(s, "addr", c.addr, 6);
  set_item(s, "priv", cJSON_CreateBool(c.priv == 1));
  set_item(s, "attrib", cJSON_CreateNumber(c.attrib));
  set_hex(s, "ltk", c.ltk, 16);
  set_hex(s, "rand", c.rand, 8);
  set_hex(s, "ediv", c.ediv, 2);
  set_hex(s, "csrk", c.csrk, 16);
  set_hex(s, "irk", c.irk, 16);
  set_item(s, "dev_name", cJSON_CreateString(name_of(c.dev_name).c_str()));
}

int read_le_slot(const cJSON* s, BtleClient* c) {
  *c = BtleClient();
  const char* addr = str_of(s, "addr");
  const cJSON* priv = cJSON_GetObjectItemCaseSensitive(s, "priv");
  const char* ltk = str_of(s, "ltk");
  const char* rand = str_of(s, "rand");
  const char* ediv = str_of(s, "ediv");
  const char* csrk = str_of(s, "csrk");
  const char* irk = str_of(s, "irk");
  // These fields are required, but only their presence and type are tested; bad hex inside a
  // string turns into zero bytes. On failure c keeps its default values.
  if (addr == nullptr || !cJSON_IsBool(priv) || ltk == nullptr || rand == nullptr || ediv == nullptr ||
      csrk == nullptr || irk == nullptr) {
    QV_DMSG(FWK_ERR, "%s - not all fields read from file\n", __func__);
    return BOND_ERR_INVALID;
  }
  from_hex(addr, c->addr, 6);
  c->priv = cJSON_IsTrue(priv) ? 1 : 0;
  from_hex(ltk, c->ltk, 16);
  from_hex(rand, c->rand, 8);
  from_hex(ediv, c->ediv, 2);
  from_hex(csrk, c->csrk, 16);
  from_hex(irk, c->irk, 16);
  const cJSON* attrib = cJSON_GetObjectItemCaseSensitive(s, "attrib");
  if (attrib == nullptr) {
    QV_DMSG(FWK_INFO, "%s: attrib not found in json. Assume that it is a wendix\n", __func__);
    c->attrib = BOND_ATTRIB_EMPTY;
  } else {
    // For example, a stored 7 is returned as 5.
    c->attrib = num(attrib, UINT32_MAX) & ~2u;  // the connected bit never survives a restart
  }
  const char* name = str_of(s, "dev_name");
  if (name == nullptr)
    QV_DMSG(FWK_INFO, "%s: dev_name not found in json. Assume that it is sensor\n", __func__);
  copy_name(c->dev_name, name);
  return 0;
}

}  // namespace

// Starts at 0 and handles one byte per table lookup: the single byte 0x01 picks entry 1 and gives
// 0x1021. The table is filled on the first call, and the static initialiser makes concurrent first
// calls wait for it.
uint16_t bond_crc16(const uint8_t* data, size_t len) {
  static uint16_t table[256];
  static bool ready = [] {
    for (int i = 0; i < 256; ++i)
      table[i] = crc_table_entry(i);
    return true;
  }();
  (void)ready;
  uint16_t crc = 0;
  for (size_t i = 0; i < len; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xff]);
  return crc;
}

// Loads the header fields, not the clients. With no_write false the document is also written back,
// which stores a version update. data can be partly filled when an error is returned, so use it
// only after 0.
int get_server_data(const char* path, BtleServerData* data, bool no_write) {
  if (path == nullptr || data == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  cJSON* d = doc.get();
  const cJSON* val = cJSON_GetObjectItemCaseSensitive(d, "val");
  if (val == nullptr) {
    QV_DMSG(FWK_ERR, "%s - not all fields read from file\n", __func__);
    return BOND_ERR_INVALID;
  }
  data->val = cJSON_IsTrue(val) ? 1 : 0;
  // A file caught in the middle of a change stops here, before version and CRC are looked at.
  if (!data->val) {
    QV_DMSG(FWK_ERR, "%s - invalid val\n", __func__);
    return BOND_ERR_INVALID;
  }
  const cJSON* ver = cJSON_GetObjectItemCaseSensitive(d, "ver");
  if (ver != nullptr) {
    data->ver = static_cast<uint8_t>(num(ver, 255));
    // Compares the raw number, because num would cut BOND_VERSION + 0.5 down to a match. Another
    // version is raised to the current one with a fresh CRC, and the stored CRC isn't compared on
    // this path.
    if (!cJSON_IsNumber(ver) || ver->valuedouble != BOND_VERSION) {
      QV_DMSG(FWK_INFO, "%s - Updating Version\n", __func__);
      set_item(d, "ver", cJSON_CreateNumber(BOND_VERSION));
      data->ver = BOND_VERSION;
      uint16_t crc = doc_crc(d, &err);
      if (err != 0)
        return err;
      set_item(d, "crc", cJSON_CreateNumber(crc));
    } else if (cJSON_GetObjectItemCaseSensitive(d, "crc") != nullptr) {
      uint16_t stored = static_cast<uint16_t>(num(cJSON_GetObjectItemCaseSensitive(d, "crc"), 0xffff));
      uint16_t crc = doc_crc(d, &err);
      if (err != 0)
        return err;
      if (crc != stored) {
        QV_DMSG(FWK_ERR, "%s - CRC Error\n", __func__);
        return BOND_ERR_CRC;
      }
      // doc_crc left crc at 0; without this the write below would save that 0.
      set_item(d, "crc", cJSON_CreateNumber(stored));
    }
  }
  const cJSON* bond = cJSON_GetObjectItemCaseSensitive(d, "bond");
  const cJSON* oldy = cJSON_GetObjectItemCaseSensitive(d, "oldy");
  // Clamped to 255 so that both fit the byte fields of data.
  uint32_t nbond = num(bond, 255);
  uint32_t noldy = num(oldy, 255);
  data->bond = static_cast<uint8_t>(nbond);
  data->oldy = static_cast<uint8_t>(noldy);
  QV_DMSG(FWK_VERBOSE, "%s - number of bonded device=%u\n", __func__, nbond);
  const cJSON* ac = cJSON_GetObjectItemCaseSensitive(d, "auto_conn");
  // A file without auto_conn counts as switched on.
  data->auto_conn = ac == nullptr ? 1 : static_cast<uint8_t>(num(ac, 255));
  from_hex(str_of(d, "ir"), data->ir, 16);
  from_hex(str_of(d, "er"), data->er, 16);
  int result = 0;
  if (ver == nullptr || bond == nullptr || oldy == nullptr ||
      cJSON_GetObjectItemCaseSensitive(d, "crc") == nullptr || str_of(d, "er") == nullptr ||
      str_of(d, "ir") == nullptr) {
    QV_DMSG(FWK_ERR, "%s - not all fields read from file\n", __func__);
    result = BOND_ERR_INVALID;
  } else if (nbond > BOND_MAX_LE || noldy >= BOND_MAX_LE) {
    // bond is a count and may equal BOND_MAX_LE; oldy is a slot index and must stay below it.
    QV_DMSG(FWK_ERR, "%s - file exists but data is not sane, bond:%u, oldy:%u\n", __func__, nbond, noldy);
    result = BOND_ERR_INVALID;
  }
  if (!no_write) {
    // A write error takes precedence over the result found above.
    int w = write_doc(path, d);
    if (w != 0)
      return w;
  }
  return result;
}

// Stricter than get_server_data: another version is an error here, not something to update.
// Nothing is written, so the changes doc_crc makes to the document are simply dropped.
int file_valid(const char* path) {
  if (path == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  const cJSON* ver = cJSON_GetObjectItemCaseSensitive(doc.get(), "ver");
  if (!cJSON_IsNumber(ver) || ver->valuedouble != BOND_VERSION)
    return BOND_ERR_VERSION;
  const cJSON* crc_item = cJSON_GetObjectItemCaseSensitive(doc.get(), "crc");
  if (crc_item != nullptr) {
    // Fetched before doc_crc, which replaces the crc item and frees the one crc_item points to.
    uint16_t stored = static_cast<uint16_t>(num(crc_item, 0xffff));
    uint16_t crc = doc_crc(doc.get(), &err);
    if (err != 0)
      return err;
    if (crc != stored)
      return BOND_ERR_CRC;
  }
  if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(doc.get(), "val")))
    return BOND_ERR_INVALID;
  return 0;
}

// Copies raw bytes without parsing, so dst is only as valid as src. It takes no lock; change and
// btle_server_init reach it with g_change_lock held.
int file_copy(const char* dst, const char* src) {
  if (dst == nullptr || src == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  FILE* f = std::fopen(src, "rb");
  if (f == nullptr)
    return BOND_ERR_NO_FILE;
  std::string content;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    content.append(buf, n);
  // fread returns 0 both at the end and on an error, so the stream has to be asked before it is
  // closed.
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad)
    return BOND_ERR_IO;
  int ret = write_whole(dst, content.data(), content.size());
  if (ret == 0)
    QV_DMSG(FWK_VERBOSE, "%s - %s is copied from %s\n", __func__, dst, src);
  return ret;
}

int file_invalidate(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  if (cJSON_GetObjectItemCaseSensitive(doc.get(), "val") == nullptr) {
    QV_DMSG(FWK_ERR, "%s - unable to validate file\n", __func__);
    return BOND_ERR_INVALID;
  }
  // crc is deliberately left out of step: it still belongs to the text with val true, and change
  // computes a new one when it finishes.
  set_item(doc.get(), "val", cJSON_CreateBool(false));
  return write_doc(path, doc.get());
}

// The new file has val false, crc 0 and zero keys, so it doesn't count as valid until
// btle_server_skav completes it. It has no btcwl array either; btc_server_remove_all_clients
// creates that.
int file_init(const char* path) {
  if (path == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  Json doc(cJSON_CreateObject());
  if (!doc) {
    QV_DMSG(FWK_ERR, "%s - malloc error\n", __func__);
    return BOND_ERR_IO;
  }
  uint8_t zero[16] = {};
  cJSON* d = doc.get();
  cJSON_AddBoolToObject(d, "val", false);
  cJSON_AddNumberToObject(d, "ver", BOND_VERSION);
  cJSON_AddNumberToObject(d, "bond", 0);
  cJSON_AddNumberToObject(d, "oldy", 0);
  cJSON_AddNumberToObject(d, "auto_conn", 1);
  cJSON_AddNumberToObject(d, "crc", 0);
  cJSON_AddStringToObject(d, "ir", to_hex(zero, 16).c_str());
  cJSON_AddStringToObject(d, "er", to_hex(zero, 16).c_str());
  cJSON* wl = cJSON_AddArrayToObject(d, "wl");
  for (int i = 0; i < BOND_MAX_LE; ++i)
    cJSON_AddItemToArray(wl, empty_le_slot());
  return write_doc(path, d);
}

// path must not be null. The backup itself is kept, so recovery can be repeated.
int file_recover(const char* path, BtleServerData* data) {
  std::string bak = std::string(path) + ".bak";
  QV_DMSG(FWK_VERBOSE, "%s - backup file name is %s\n", __func__, bak.c_str());
  if (::access(bak.c_str(), F_OK) != 0) {
    QV_DMSG(FWK_INFO, "%s - %s does not exist return FERNWICK_ERROR_NO_RECOVER_FILE\n", __func__,
            bak.c_str());
    return FERNWICK_ERROR_NO_RECOVER_FILE;
  }
  // Checked with no_write so that the backup stays as it is, even when its version is older.
  if (get_server_data(bak.c_str(), data, true) != 0) {
    QV_DMSG(FWK_ERR, "%s - %s not valid\n", __func__, bak.c_str());
    return BOND_ERR_BACKUP_INVALID;
  }
  int ret = file_copy(path, bak.c_str());
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - error copying file: %d\n", __func__, ret);
    return BOND_ERR_BACKUP_INVALID;
  }
  // This second pass may write, so a restored file of an older version is updated here.
  ret = get_server_data(path, data, false);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - %s recovered but result is not valid\n", __func__, path);
    return ret;
  }
  QV_DMSG(FWK_INFO, "%s - %s is recovered from %s\n", __func__, path, bak.c_str());
  return 0;
}

// Returns 0 for a sound, a recovered and a newly created file alike. In the last case data holds
// defaults, and the file still needs btle_server_skav before change accepts it.
int btle_server_init(const char* path, BtleServerData* data) {
  if (path == nullptr || data == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  *data = BtleServerData();
  bool existed = ::access(path, F_OK) == 0;
  if (!existed) {
    QV_DMSG(FWK_INFO, "%s - %s does not exist try to recover it\n", __func__, path);
    if (file_recover(path, data) == 0) {
      QV_DMSG(FWK_INFO, "%s - %s RECOVERED\n", __func__, path);
      return 0;
    }
  } else {
    QV_DMSG(FWK_VERBOSE, "%s - %s exists check if it is valid\n", __func__, path);
    if (get_server_data(path, data, false) == 0) {
      QV_DMSG(FWK_INFO, "%s - %s VALID\n", __func__, path);
      return 0;
    }
    QV_DMSG(FWK_INFO, "%s - %s NOT VALID, try to recover it\n", __func__, path);
    if (file_recover(path, data) == 0) {
      QV_DMSG(FWK_INFO, "%s - %s RECOVERED\n", __func__, path);
      return 0;
    }
  }
  // Reached when neither the file nor its backup could be used; an existing file is overwritten.
  // data is reset afterwards because the failed attempts may have filled parts of it.
  QV_DMSG(FWK_INFO, "%s - %s file not recovered INITIALIZE\n", __func__, path);
  int ret = file_init(path);
  if (ret != 0) {
    QV_DMSG(FWK_ERR, "%s - %s INITIALIZE ERROR: %d!!!\n", __func__, path, ret);
    QV_DMSG(FWK_ERR, "%s - %s FAILED\n", __func__, path);
    return ret;
  }
  QV_DMSG(FWK_INFO, existed ? "%s - %s INITIALIZED OK\n" : "%s - %s INITIALIZED OK!!!\n", __func__, path);
  *data = BtleServerData();
  return 0;
}

// Turns the file from file_init into a valid one. Only ir and er are taken from data; bond, oldy
// and auto_conn keep their values from the file. Unlike change it accepts val false and makes no
// backup.
int btle_server_skav(const char* path, const BtleServerData* data) {
  if (path == nullptr || data == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  cJSON* d = doc.get();
  for (const char* key : {"val", "er", "ir", "crc", "ver"}) {
    if (cJSON_GetObjectItemCaseSensitive(d, key) == nullptr) {
      QV_DMSG(FWK_ERR, "%s - missing val or er or ir or crc or ver\n", __func__);
      return BOND_ERR_INVALID;
    }
  }
  set_item(d, "val", cJSON_CreateBool(true));
  set_hex(d, "ir", data->ir, 16);
  set_hex(d, "er", data->er, 16);
  // Taken last, since it covers val and both keys.
  uint16_t crc = doc_crc(d, &err);
  if (err != 0)
    return err;
  set_item(d, "crc", cJSON_CreateNumber(crc));
  return write_doc(path, d);
}

void btle_server_dump(const BtleServerData* data) {
  QV_DMSG(FWK_INFO, "%s: val :%d, ver :%d, bond:%d, oldy:%d\n", __func__, data->val, data->ver, data->bond,
          data->oldy);
}

// index is the position in wl, not the age of the bond. val and the CRC aren't checked here;
// btle_server_load_all_clients does that first through get_server_data.
int btle_server_get_client(const char* path, BtleClient* client, int index) {
  if (path == nullptr || client == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  if (index < 0 || index >= BOND_MAX_LE) {
    QV_DMSG(FWK_ERR, "%s - error index out of range\n", __func__);
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  }
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  const cJSON* slot = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(doc.get(), "wl"), index);
  if (!cJSON_IsObject(slot)) {
    QV_DMSG(FWK_ERR, "%s - not all fields read from file\n", __func__);
    return BOND_ERR_INVALID;
  }
  return read_le_slot(slot, client);
}

int btle_server_load_all_clients(const char* path, std::vector<BtleClient>* clients) {
  if (path == nullptr || clients == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  BtleServerData data;
  int ret = get_server_data(path, &data, true);
  if (ret != 0)
    return ret;
  for (int i = 0; i < data.bond; ++i) {
    BtleClient c;
    // wl is read as a ring from the oldest entry: with oldy = BOND_MAX_LE - 1 and bond = 2, the
    // last slot comes first, then slot 0.
    ret = btle_server_get_client(path, &c, (data.oldy + i) % BOND_MAX_LE);
    if (ret != 0)
      return ret;
    // Appends to what the vector already holds, and entries added before a later error remain.
    clients->push_back(c);
  }
  return 0;
}

// Replaces the whole list. clients[0] should be the oldest, the order btle_server_load_all_clients
// delivers, and clients beyond BOND_MAX_LE are dropped.
int btle_server_update_all_clients(const char* path, const std::vector<BtleClient>& clients) {
  return change(path, __func__, [&clients](cJSON* d) {
    if (!cJSON_GetObjectItemCaseSensitive(d, "val") || !cJSON_GetObjectItemCaseSensitive(d, "bond") ||
        !cJSON_GetObjectItemCaseSensitive(d, "oldy")) {
      QV_DMSG(FWK_ERR, "%s - unable to add client to file\n", "btle_server_update_all_clients");
      return BOND_ERR_INVALID;
    }
    cJSON_DeleteItemFromObjectCaseSensitive(d, "wl");
    cJSON* wl = cJSON_AddArrayToObject(d, "wl");
    int n = 0;
    for (; n < BOND_MAX_LE; ++n) {
      cJSON* slot = empty_le_slot();
      if (static_cast<size_t>(n) < clients.size())
        fill_le_slot(slot, clients[static_cast<size_t>(n)]);
      // Unused places get empty slots, so wl has BOND_MAX_LE entries and each index
      // btle_server_get_client accepts finds one.
      cJSON_AddItemToArray(wl, slot);
    }
    int used = static_cast<int>(std::min<size_t>(clients.size(), BOND_MAX_LE));
    set_item(d, "bond", cJSON_CreateNumber(used));
    // The list was just written from slot 0, so an old ring start would point at the wrong client.
    set_item(d, "oldy", cJSON_CreateNumber(0));
    return 0;
  });
}

int btle_server_change_auto_conn(const char* path, int value) {
  return change(path, __func__, [value](cJSON* d) {
    if (cJSON_GetObjectItemCaseSensitive(d, "auto_conn") == nullptr)
      QV_DMSG(FWK_INFO, "%s: create new object for auto_conn=%d\n", "btle_server_change_auto_conn", value);
    else
      QV_DMSG(FWK_INFO, "%s: Update object for auto_conn=%d\n", "btle_server_change_auto_conn", value);
    // Stored unclamped; get_server_data later reads 300 as 255 and a negative value as 0.
    set_item(d, "auto_conn", cJSON_CreateNumber(value));
    return 0;
  });
}

// Creates btcwl if it is absent, so on a new file it must run before btc_server_add_all_clients.
int btc_server_remove_all_clients(const char* path) {
  return change(path, __func__, [](cJSON* d) {
    cJSON_DeleteItemFromObjectCaseSensitive(d, "btcwl");
    cJSON* btcwl = cJSON_AddArrayToObject(d, "btcwl");
    for (int i = 0; i < BOND_MAX_BTC; ++i)
      cJSON_AddItemToArray(btcwl, empty_btc_slot());
    return 0;
  });
}

// Writes over the slots from index 0 on. Slots past the end of list keep their old bonds, so to
// shorten the list call btc_server_remove_all_clients first.
int btc_server_add_all_clients(const char* path, const std::vector<BtcBond>& list) {
  return change(path, __func__, [&list](cJSON* d) {
    cJSON* btcwl = cJSON_GetObjectItemCaseSensitive(d, "btcwl");
    // Returning an error here leaves the file with val false, because change has already
    // invalidated it.
    if (!cJSON_IsArray(btcwl)) {
      QV_DMSG(FWK_ERR, "%s - unable to add client to file\n", "btc_server_add_all_clients");
      return BOND_ERR_INVALID;
    }
    if (list.empty())
      QV_DMSG(FWK_INFO, "%s: Note device list, p, is NULL\n", "btc_server_add_all_clients");
    int i = 0;
    for (const BtcBond& b : list) {
      cJSON* slot = cJSON_GetArrayItem(btcwl, i);
      // The array is never extended: bonds beyond its last slot are dropped and the call still
      // returns 0.
      if (slot == nullptr)
        break;
      std::string addr = to_hex(b.addr, 6);
      QV_DMSG(FWK_INFO, "%s: Add BTC Entry(%d). addr=%s\n", "btc_server_add_all_clients", i, addr.c_str());
      set_item(slot, "addr", cJSON_CreateString(addr.c_str()));
      // With an empty name the slot keeps the name it already had.
      if (b.dev_name[0] != '\0')
        set_item(slot, "dev_name", cJSON_CreateString(name_of(b.dev_name).c_str()));
      if (all_zero(b.link_key, 16))
        QV_DMSG(FWK_ERR, "%s: ERROR: BTC link key is all zeros! num_bond=%d\n", "btc_server_add_all_clients",
                i);
      set_hex(slot, "link_key", b.link_key, 16);
      set_item(slot, "HFPrfcom", cJSON_CreateNumber(b.hf_rfcomm));
      set_item(slot, "profiles", cJSON_CreateNumber(b.profiles));
      ++i;
    }
    return 0;
  });
}

// Appends the stored classic bonds to list. A file without val or without the btcwl array is no
// error and adds nothing.
int btc_server_load_whitelist(const char* path, std::vector<BtcBond>* list) {
  if (path == nullptr || list == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  int err = 0;
  Json doc = read_doc(path, BOND_ERR_NO_FILE, &err);
  if (!doc)
    return err;
  const cJSON* btcwl = cJSON_GetObjectItemCaseSensitive(doc.get(), "btcwl");
  if (cJSON_GetObjectItemCaseSensitive(doc.get(), "val") == nullptr || !cJSON_IsArray(btcwl))
    return 0;
  for (int i = 0; i < BOND_MAX_BTC; ++i) {
    const cJSON* slot = cJSON_GetArrayItem(btcwl, i);
    const char* addr = str_of(slot, "addr");
    // The first empty slot ends the list, so bonds have to be stored without gaps.
    if (slot == nullptr || addr == nullptr || std::strcmp(addr, "000000000000") == 0)
      break;
    if (std::strlen(addr) != 12) {
      QV_DMSG(FWK_ERR, "%s error converting to array %d. addr=%s\n", __func__, i, addr);
      // Entries read before the bad address stay in list.
      return BOND_ERR_BTC_LIST;
    }
    BtcBond b;
    from_hex(addr, b.addr, 6);
    copy_name(b.dev_name, str_of(slot, "dev_name"));
    const char* key = str_of(slot, "link_key");
    // A bond without a key is still loaded, with sixteen zero bytes as its link key.
    if (key == nullptr)
      QV_DMSG(FWK_ERR, "%s: Error: cannot find Link Key. BD_ADDR %s\n", __func__, addr);
    from_hex(key, b.link_key, 16);
    const cJSON* rf = cJSON_GetObjectItemCaseSensitive(slot, "HFPrfcom");
    // The limit keeps the cast in range; a missing or negative number gives 0.
    b.hf_rfcomm = static_cast<int32_t>(num(rf, INT32_MAX));
    b.profiles = num(cJSON_GetObjectItemCaseSensitive(slot, "profiles"), UINT32_MAX);
    list->push_back(b);
  }
  return 0;
}

int btle_server_delete_json_file(const char* path) {
  if (path == nullptr)
    return FERNWICK_ERROR_INVALID_PARAMETERS;
  std::lock_guard<std::recursive_mutex> lock(g_change_lock);
  // A file that isn't valid is not deleted; its error code is returned and the backup stays too.
  int ret = file_valid(path);
  if (ret != 0)
    return ret;
  // The backup has to go as well, or the next btle_server_init would restore the deleted bonds
  // from it.
  std::string bak = std::string(path) + ".bak";
  ::unlink(path);
  ::unlink(bak.c_str());
  return 0;
}

// Nothing is overwritten with zeros: the file and its backup are removed, under the same validity
// condition.
int btle_server_zero_file(const char* path) {
  QV_DMSG(FWK_INFO, "%s - delete the fernwick.json file\n", __func__);
  return btle_server_delete_json_file(path);
}
