/*
 * Reads a directory into DirEntry records and renders such records as a sortable HTML table.
 * dir_read_entries works from a descriptor that is already open and lets the caller's predicate
 * drop names. dir_listing_html takes its vector by value, so sorting does not disturb the caller's
 * order. The two share no state and meet only in the DirEntry vector.
 */
#include "dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "file_request.h"
#include "qvUtil.h"

namespace {

std::string sizeText(const DirEntry& entry) {
  if (entry.directory) {
    return "[DIRECTORY]";
  }
  char text[32];
  const double size = static_cast<double>(entry.size);
  // Units step by 1024 and the limits are exclusive: 1023 prints as "1023", 1024 as "1.0k" and
  // 1572864 as "1.5M".
  if (entry.size < 1024) {
    std::snprintf(text, sizeof text, "%" PRIu64, entry.size);
  } else if (entry.size < 0x100000) {
    std::snprintf(text, sizeof text, "%.1fk", size / 1024.0);
  } else if (entry.size < 0x40000000) {
    std::snprintf(text, sizeof text, "%.1fM", size / 1048576.0);
  } else {
    std::snprintf(text, sizeof text, "%.1fG", size / 1073741824.0);
  }
  return text;
}

std::string dateText(time_t when) {
  struct tm tm;
  localtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%d-%b-%Y %H:%M", &tm);
  return text;
}

}  // namespace

std::string dir_listing_html(const std::string& uri, std::vector<DirEntry> entries, const char* query) {
  const char key = query != nullptr && query[0] != '\0' ? query[0] : 'n';
  // "sd" sorts by size, largest first; a null or empty query sorts by name, ascending. Testing
  // query[0] first keeps query[1] from being read past the end of an empty string.
  const bool descending = query != nullptr && query[0] != '\0' && query[1] == 'd';
  std::stable_sort(entries.begin(), entries.end(), [key, descending](const DirEntry& a, const DirEntry& b) {
    // Decided before the direction is applied, so directories stay on top in descending order too.
    if (a.directory != b.directory) {
      return a.directory;
    }
    int order;
    if (key == 's') {
      order = a.size < b.size ? -1 : (a.size > b.size ? 1 : 0);
    } else if (key == 'd') {
      order = a.mtime < b.mtime ? -1 : (a.mtime > b.mtime ? 1 : 0);
    } else {
      order = std::strcmp(a.name.c_str(), b.name.c_str());
    }
    // Equal keys give false in both directions, as the strict ordering of std::stable_sort
    // requires; ties therefore keep their incoming order.
    return descending ? order > 0 : order < 0;
  });
  // The column links toggle the order of the current sort.
  const char next = descending ? 'a' : 'd';
  const std::string title = qvMarkupEscape(uri);
  std::string html;
  html.reserve(512 + entries.size() * 160);
  html += "<html><head><title>Index of " + title +
          "</title><style>th {text-align: left;}</style></head><body><h1>Index of " + title +
          "</h1><pre><table cellpadding=\"0\"><tr>";
  html += std::string("<th><a href=\"?n") + next + "\">Name</a></th>";
  html += std::string("<th><a href=\"?d") + next + "\">Modified</a></th>";
  html += std::string("<th><a href=\"?s") + next + "\">Size</a></th></tr>";
  html += "<tr><td colspan=\"3\"><hr></td></tr>";
  html += "<tr><td><a href=\"..\">Parent directory</a></td><td>&nbsp;-</td><td>&nbsp;&nbsp;-</td></tr>\n";
  for (const DirEntry& entry : entries) {
    const char* slash = entry.directory ? "/" : "";
    // The name needs two encodings: percent-encoding in the link, where a '?' or '#' would
    // otherwise end the path, and markup escaping in the visible text.
    html += "<tr><td><a href=\"" + url_encode_path(entry.name) + slash + "\">" + qvMarkupEscape(entry.name) +
            slash + "</a></td><td>&nbsp;" + dateText(entry.mtime) + "</td><td>&nbsp;&nbsp;" +
            sizeText(entry) + "</td></tr>\n";
  }
  html += "</table></pre></body></html>";
  return html;
}

bool dir_read_entries(int dirFd, bool (*hidden)(const std::string& name, const void* ctx), const void* ctx,
                      std::vector<DirEntry>* entries) {
  // closedir() also closes the descriptor given to fdopendir(), so the stream gets a duplicate and
  // dirFd stays with the caller.
  const int own = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = own >= 0 ? fdopendir(own) : nullptr;
  if (dir == nullptr) {
    if (own >= 0) {
      close(own);
    }
    return false;
  }
  // A duplicate shares its read position with dirFd, so an earlier listing could have left it at
  // the end.
  rewinddir(dir);
  while (const dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == ".." || (hidden != nullptr && hidden(name, ctx))) {
      continue;
    }
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      continue;
    }
    DirEntry entry;
    entry.name = name;
    entry.directory = S_ISDIR(st.st_mode);
    entry.size = static_cast<uint64_t>(st.st_size);
    entry.mtime = st.st_mtime;
    entries->push_back(std::move(entry));
  }
  closedir(dir);
  return true;
}
