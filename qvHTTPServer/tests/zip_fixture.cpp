/*
 * Builds zip archives from a list of entries and reads results back from disk as digests, file
 * contents and directory listings. WriteZip adds entries through libzip, which writes the archive
 * only at zip_close, so the entries' data must stay alive and unchanged until then. Tree and
 * Exists look at links themselves and do not follow them.
 */
#include "zip_fixture.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ziptest {

bool WriteZip(const std::string& path, const std::vector<Entry>& entries, std::string* why) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (za == nullptr) {
    if (why != nullptr) {
      *why = "zip_open " + std::to_string(error);
    }
    return false;
  }
  bool ok = true;
  for (const Entry& e : entries) {
    zip_int64_t index;
    if (e.kind == Entry::kDirectory) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The data stays with the caller until zip_close below.
      zip_source_t* source = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      // A successful zip_file_add takes over the source; after a failed one it still belongs to
      // this function and has to be freed here.
      index = source != nullptr ? zip_file_add(za, e.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
      if (index < 0 && source != nullptr) {
        zip_source_free(source);
      }
    }
    if (index >= 0 && e.stored &&
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
      index = -1;
    }
    // The upper 16 bits of the external attributes hold the Unix mode: S_IFLNK | 0777 is 0xA1FF,
    // stored as 0xA1FF0000. The entry's data serves as the link target.
    if (index >= 0 && e.kind == Entry::kSymlink) {
      const zip_uint32_t mode = S_IFLNK | 0777;
      if (zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                           mode << 16) != 0) {
        index = -1;
      }
    }
    if (index < 0) {
      ok = false;
      if (why != nullptr) {
        *why = e.name + ": " + zip_strerror(za);
      }
      break;
    }
  }
  if (!ok) {
    zip_discard(za);
    return false;
  }
  // A failed zip_close leaves the archive handle open, so its error text can still be read before
  // zip_discard releases it.
  if (zip_close(za) != 0) {
    if (why != nullptr) {
      *why = std::string("zip_close: ") + zip_strerror(za);
    }
    zip_discard(za);
    return false;
  }
  return true;
}

std::string Sha1Hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha1(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating null fill the three bytes; %02x keeps the leading zero, so
    // 0x0a gives "0a".
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

namespace {

void walk(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  if (dir == nullptr) {
    return;
  }
  while (dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    const std::string path = relative.empty() ? name : relative + "/" + name;
    out->push_back(path);
    struct stat st;
    // With lstat a link to a directory is listed but not entered, so a link back to a parent
    // cannot cause endless recursion.
    if (lstat((root + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walk(root, path, out);
    }
  }
  closedir(dir);
}

}  // namespace

std::vector<std::string> Tree(const std::string& directory) {
  std::vector<std::string> paths;
  walk(directory, "", &paths);
  // readdir gives no fixed order.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace ziptest
