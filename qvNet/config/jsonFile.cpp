/*
 * Loads, checks, edits and saves JSON documents kept as cJSON trees in three global json_file
 * records. After _json_open has put a root in place, json_bind_sections records pointers to its
 * sections in g_sections; for a new document json_new_root and json_add_section do the same.
 * json_set_string compares its section with those pointers to find the file to mark, and
 * json_save_pending turns the marks into json_write calls, which frame the printed tree and pass
 * it to write_file_whole. The section pointers borrow from the roots, so a root must be released
 * through json_free_root or json_detach_root, which forget them first.
 */
#include "jsonFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvLog.h"
#include "qvUtil.h"

json_file conf_file = {
    0, nullptr, {"/tmp/fuse_b/conf.json", "/tmp/fuse_b/conf.json.bak", "/tmp/fuse_a/conf.json.bak"}};
// All three slots name one path, so a mark of any kind ends in the same single write.
json_file dynamic_file = {
    0, nullptr, {"/tmp/qv_dynamic.json", "/tmp/qv_dynamic.json", "/tmp/qv_dynamic.json"}};
json_file mfg_file = {0, nullptr, {"/tmp/fuse_b/mfg.json", "/tmp/fuse_b/mfg.json", "/tmp/fuse_b/mfg.json"}};

// Indexed by JsonSection. "Dynamic Wireless State" occurs twice because entries 2 and 4 live in
// different files, so a name alone does not identify a section.
const char* const json_section_names[SEC_COUNT] = {
    "Persistent Camera State Integration", "User Configuration",     "Dynamic Wireless State",
    "Dynamic Camera State Integration",    "Dynamic Wireless State",
};

namespace {

// Used both to print and to scan the header, so a change here also changes which existing files
// can be read.
constexpr const char* kHeaderFmt = "{\t\"QVHeader\":{\"ckver\":\"%d.%d\"}";
constexpr const char* kFooterFmt = "\t\"QVFooter\":{\"cksum\":\"0x%08x\"}\n}\n";
// This mark and the next must stay byte for byte the beginnings of the two formats above, or
// json_write would produce files whose frame _json_open does not find.
constexpr const char* kHeaderMark = "{\t\"QVHeader\":{";
constexpr const char* kFooterMark = "\t\"QVFooter\":{";
// What older software left when it re-printed a file with its header.
constexpr const char* kOldHeaderMark = "{\t\"QVHeader\":\t{";
constexpr const char* kOldFooterMark = "\t\"QVFooter\":\t{";
constexpr int kVersionMajor = 4;
constexpr int kVersionMinor = 0;

// Borrowed pointers into the roots of conf_file and dynamic_file; null while a section is not
// bound.
cJSON* g_sections[SEC_COUNT] = {};
JsonSuspendedFn g_suspended = nullptr;

// Depends on the order of JsonSection: everything up to SEC_CONF_WIRELESS belongs to conf_file,
// the rest to dynamic_file. A new section has to be inserted on the right side of that border.
json_file* ownerOf(JsonSection id) {
  return id <= SEC_CONF_WIRELESS ? &conf_file : &dynamic_file;
}

void forgetSections(const json_file* file) {
  for (int i = 0; i < SEC_COUNT; ++i) {
    if (ownerOf(static_cast<JsonSection>(i)) == file) {
      g_sections[i] = nullptr;
    }
  }
}

const char* findMark(const char* text, size_t size, const char* mark) {
  return static_cast<const char*>(memmem(text, size, mark, std::strlen(mark)));
}

// Frees the read buffer or the printed text at the end of the scope, so the early error returns
// need no cleanup of their own.
struct Text {
  char* data = nullptr;
  ~Text() { std::free(data); }
};

}  // namespace

// The bytes 01 00 00 00 02 give one word, 1, which is added and rotated to 2; the tail byte 2 is
// then added, and the result is 4.
uint32_t json_cksum(const void* data, long n) {
  if (data == nullptr || n <= 0) {
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0;
  long words = n / 4;
  for (long i = 0; i < words; ++i, p += 4) {
    uint32_t w = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    c += w;
    c = (c << 1) | (c >> 31);
  }
  uint32_t tail = 0;
  // Walks the tail backwards so that it is read little-endian like the words: 01 02 becomes
  // 0x0201.
  for (long i = n % 4; i > 0; --i) {
    tail = (tail << 8) | p[i - 1];
  }
  return c + tail;
}

int _json_open(json_file* file, const char* path) {
  if (file == nullptr || path == nullptr) {
    return -1;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  struct stat st;
  // The size comes from the open descriptor and bounds the allocation below. Directories, devices
  // and empty files end here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > 16 * 1024 * 1024) {
    close(fd);
    return -1;
  }
  size_t size = static_cast<size_t>(st.st_size);
  Text text;
  text.data = static_cast<char*>(std::malloc(size + 1));
  QV_ASSERT(text.data != nullptr);  // "CAN_NOT_MALLOC == 1"
  size_t got = qvReadFull(fd, text.data, size);
  close(fd);
  if (got != size) {
    return -1;
  }
  // The sscanf calls below need a terminated string; size does not count this byte.
  text.data[size] = '\0';

  // The footer that counts is the first one behind the header.
  const char* head = findMark(text.data, size, kHeaderMark);
  // Without a header the whole text is searched, so that a lone footer is reported as damage
  // instead of passing for an old file without a checksum.
  const char* foot = head != nullptr
                         ? findMark(head, size - static_cast<size_t>(head - text.data), kFooterMark)
                         : findMark(text.data, size, kFooterMark);
  if (head != nullptr || foot != nullptr) {
    if (head == nullptr || foot == nullptr) {
      QV_DMSG(16, "CKSUM ERROR: failure - missing header or footer: \"%s\" file\n", path);
      return -1;
    }
    int major = 0;
    int minor = 0;
    if (std::sscanf(head, kHeaderFmt, &major, &minor) < 2) {
      QV_DMSG(16, "CKSUM ERROR: v4 Header error: \"%s\" file\n", path);
      return -1;
    }
    unsigned stored = 0;
    if (std::sscanf(foot, kFooterFmt, &stored) < 1) {
      QV_DMSG(16, "CKSUM ERROR: v4 Footer error: \"%s\" file\n", path);
      return -1;
    }
    if (major == kVersionMajor) {
      // The region runs from the first comma behind the header's start to
      // the footer; a file without one cannot pass.
      const char* start = static_cast<const char*>(std::memchr(head, ',', static_cast<size_t>(foot - head)));
      if (start == nullptr) {
        QV_DMSG(16, "CKSUM ERROR: BAD. v%d.%d no body \"%s\" file\n", major, minor, path);
        return -1;
      }
      // Covers exactly the n bytes that json_write summed: the header holds no comma, so the first
      // one is the replaced opening brace, and the footer follows directly on the replaced closing
      // one.
      uint32_t c = json_cksum(start, foot - start);
      // The stored value is the negated sum, so the 32-bit addition wraps to 0: a sum of 4 is
      // stored as 0xfffffffc.
      if (static_cast<uint32_t>(c + stored) != 0) {
        char last = foot > start ? foot[-1] : '?';
        QV_DMSG(16, "CKSUM ERROR: BAD. v%d.%d %c->%c \"%s\" file\n", major, minor, *start, last, path);
        return -1;
      }
      QV_DMSG(16, "CKSUM OK v%d.%d \"%s\" file\n", major, minor, path);
    } else {
      QV_DMSG(16, "CKSUM WARNING: Unknown version, skipping checksum validation: v%d.%d \"%s\" file\n", major,
              minor, path);
    }
  } else if (findMark(text.data, size, kOldHeaderMark) == nullptr &&
             findMark(text.data, size, kOldFooterMark) == nullptr) {
    QV_DMSG(24, "CKSUM WARNING: Written by v1,2 or 3. Skipping checksum validation. \"%s\" file\n", path);
  } else {
    QV_DMSG(24, "CKSUM WARNING: OVERWritten by v1,2 or 3. Skipping checksum validation. \"%s\" file\n", path);
  }

  cJSON* root = cJSON_ParseWithLength(text.data, size);
  if (root == nullptr || !cJSON_IsObject(root)) {
    cJSON_Delete(root);
    QV_DMSG(16, "CKSUM ERROR: json parse failure: \"%s\" file\n", path);
    return -1;
  }
  // The frame is dropped from the tree because json_write adds a new one; left in, it would be
  // printed as data. The root is handed over only after this, so a failed load does not touch
  // file->root.
  cJSON_DeleteItemFromObjectCaseSensitive(root, "QVHeader");
  cJSON_DeleteItemFromObjectCaseSensitive(root, "QVFooter");
  file->root = root;
  return 0;
}

int json_write(json_file* file, const char* path) {
  if (file == nullptr || path == nullptr || file->root == nullptr) {
    return -1;
  }
  if (g_suspended != nullptr && g_suspended()) {
    QV_DMSG(24, "\"%s\" not written while suspended\n", path);
    return -1;
  }
  Text body;
  body.data = cJSON_Print(file->root);
  if (body.data == nullptr) {
    return -1;
  }
  size_t n = std::strlen(body.data);
  // An empty object prints as "{\n}", which would leave ",," in the file.
  if (n < 2 || cJSON_GetArraySize(file->root) == 0) {
    QV_DMSG(16, "ERROR - nothing to write to \"%s\" file\n", path);
    return -1;
  }
  // The frame brings the outer braces, so those of the print become the commas that join header,
  // members and footer. This has to happen before the sum is taken, since the reader sums the
  // bytes as they are on disk.
  body.data[0] = ',';
  body.data[n - 1] = ',';
  uint32_t c = json_cksum(body.data, static_cast<long>(n));
  char header[64];
  int hlen = std::snprintf(header, sizeof header, kHeaderFmt, kVersionMajor, kVersionMinor);
  char footer[64];
  int flen = std::snprintf(footer, sizeof footer, kFooterFmt, static_cast<unsigned>(0u - c));

  std::string text;
  text.reserve(static_cast<size_t>(hlen) + n + static_cast<size_t>(flen));
  text.append(header, static_cast<size_t>(hlen))
      .append(body.data, n)
      .append(footer, static_cast<size_t>(flen));
  return write_file_whole(path, text.data(), text.size());
}

int write_file_whole(const char* path, const void* data, size_t n) {
  if (path == nullptr || (data == nullptr && n > 0)) {
    return -1;
  }
  // Being in the same directory keeps the temporary on the same file system, which rename needs in
  // order to replace path in one step.
  std::string tmp = std::string(path) + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    QV_DMSG(16, "ERROR - can not create \"%s\" (%s)\n", tmp.c_str(), std::strerror(errno));
    return -1;
  }
  // The temporary may be left over from a write that was cut short.
  bool ok = fchmod(fd, 0600) == 0;
  // The data must reach storage before the rename; otherwise a power cut could leave path naming
  // an incomplete file.
  ok = ok && qvWriteAll(fd, data, n) && fsync(fd) == 0;
  // close stands on the left so that it runs even after a failed write and the descriptor is not
  // leaked.
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path) != 0) {
    QV_DMSG(16, "ERROR - can not write \"%s\" (%s)\n", path, std::strerror(errno));
    unlink(tmp.c_str());
    return -1;
  }
  // The rename is durable only once the directory entry reaches storage.
  qvSyncDirectoryOf(path);
  return 0;
}

void json_set_suspended_fn(JsonSuspendedFn fn) {
  g_suspended = fn;
}

void json_save_pending() {
  if (g_suspended != nullptr && g_suspended()) {
    return;
  }
  // One copy per call: after json_set_string has set the main and backup bits, the first call
  // writes the main file and the next one the backup.
  if (conf_file.flags & JSON_SAVE_MAIN) {
    conf_file.flags &= ~JSON_SAVE_MAIN;
    json_write(&conf_file, conf_file.path[JSON_PATH_MAIN]);
  } else if (conf_file.flags & JSON_SAVE_BACKUP) {
    conf_file.flags &= ~JSON_SAVE_BACKUP;
    json_write(&conf_file, conf_file.path[JSON_PATH_BACKUP]);
  } else if (conf_file.flags & JSON_SAVE_SAFETY) {
    conf_file.flags &= ~JSON_SAVE_SAFETY;
    json_write(&conf_file, conf_file.path[JSON_PATH_SAFETY]);
  }
  if (dynamic_file.flags != 0) {
    dynamic_file.flags = 0;
    json_write(&dynamic_file, dynamic_file.path[JSON_PATH_MAIN]);
  }
}

// Both name and value are read after the old items are freed, so neither may point into an item
// that this call removes.
int json_set_string(cJSON* section, const char* name, const char* value) {
  if (section == nullptr || name == nullptr) {
    return -1;
  }
  if (value != nullptr) {
    const cJSON* old = cJSON_GetObjectItem(section, name);
    if (cJSON_IsString(old) && old->valuestring != nullptr && std::strcmp(old->valuestring, value) == 0) {
      return 0;
    }
  }
  // A hand-edited file may hold the name twice.
  while (cJSON_GetObjectItem(section, name) != nullptr) {
    cJSON_DeleteItemFromObject(section, name);
  }
  if (value != nullptr) {
    cJSON_AddItemToObject(section, name, cJSON_CreateString(value));
  }
  // The section is recognised by its pointer, not its name. Deleting a name that was not there
  // also arrives here, marks the file and returns 1.
  for (int i = 0; i < SEC_COUNT; ++i) {
    if (g_sections[i] == section) {
      ownerOf(static_cast<JsonSection>(i))->flags |= JSON_SAVE_MAIN | JSON_SAVE_BACKUP;
      break;
    }
  }
  return 1;
}

int json_set_string_one(cJSON* section, const char* name) {
  return json_set_string(section, name, "1");
}

cJSON* json_section(JsonSection id) {
  return id >= 0 && id < SEC_COUNT ? g_sections[id] : nullptr;
}

void json_free_root(json_file* file) {
  // Detaching first clears the section handles, so none of them points into the tree while it is
  // freed.
  cJSON_Delete(json_detach_root(file));
}

cJSON* json_detach_root(json_file* file) {
  if (file == nullptr) {
    return nullptr;
  }
  forgetSections(file);
  cJSON* root = file->root;
  file->root = nullptr;
  return root;
}

void json_new_root(json_file* file) {
  // From here on json_section returns null for this file's sections until json_add_section creates
  // them.
  json_free_root(file);
  if (file != nullptr) {
    file->root = cJSON_CreateObject();
    QV_ASSERT(file->root != nullptr);
  }
}

cJSON* json_add_section(JsonSection id) {
  if (id < 0 || id >= SEC_COUNT) {
    return nullptr;
  }
  json_file* file = ownerOf(id);
  if (file->root == nullptr) {
    return nullptr;
  }
  cJSON* section = cJSON_CreateObject();
  QV_ASSERT(section != nullptr);
  // The root takes ownership and g_sections keeps only a borrowed pointer. The section is appended
  // without a look for an existing member of that name, so this belongs after json_new_root, once
  // per id.
  cJSON_AddItemToObject(file->root, json_section_names[id], section);
  g_sections[id] = section;
  return section;
}

int json_bind_sections(json_file* file) {
  if (file == nullptr) {
    return -1;
  }
  int rc = 0;
  for (int i = 0; i < SEC_COUNT; ++i) {
    if (ownerOf(static_cast<JsonSection>(i)) != file) {
      continue;
    }
    cJSON* section =
        file->root != nullptr ? cJSON_GetObjectItemCaseSensitive(file->root, json_section_names[i]) : nullptr;
    // A missing member and one that is not an object are treated alike.
    if (!cJSON_IsObject(section)) {
      section = nullptr;
      rc = -1;
    }
    // Stored even when null, so that no handle from an earlier root survives a new binding.
    g_sections[i] = section;
  }
  return rc;
}

// This object has no entry in g_sections, so json_set_string changes it without marking a file;
// the caller has to write mfg_file itself.
cJSON* json_mfg_data() {
  cJSON* data = mfg_file.root != nullptr ? cJSON_GetObjectItemCaseSensitive(mfg_file.root, "manufacture_data")
                                         : nullptr;
  return cJSON_IsObject(data) ? data : nullptr;
}

const char* json_get_string(const cJSON* object, const char* name) {
  if (object == nullptr || name == nullptr) {
    return nullptr;
  }
  const cJSON* item = cJSON_GetObjectItem(object, name);
  // The text still belongs to the item and is valid until that item is replaced or its root freed.
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}
