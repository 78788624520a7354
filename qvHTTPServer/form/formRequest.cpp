// One request: its content type and boundary, the dispatch by method and
// content type, URL-encoded parsing, the accessors and the stored file.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "formInternal.h"

// Turns one HTTP request into a list of named form entries and answers lookups on it. begin()
// stores the input and splits the content type, parse() picks a parser by method and type and
// fills entries_, and the accessors search that list through find(), so the first of several equal
// names wins. release() empties the list and deletes the stored files; begin() and the destructor
// both run it. An opened file has its own FILE and read position, and formQueryVariable() works on
// a plain query text without any FormRequest.
struct FormFile {
  FILE* file;
};

namespace {

constexpr size_t kContentTypeBuffer = 1024;

// Hexadecimal digits give their value, every other character 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return 0;
}

// Form decoding: "+" is a blank, "%" and two characters one byte; a "%"
// with fewer than two characters behind it ends the text. The result ends
// at a decoded zero byte, as the field's string does.
std::string unescape(const char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // The count length - i includes the "%" itself, so 3 is the shortest complete escape. For a
      // trailing "%4" it is 2 and both characters are dropped.
      if (length - i < 3) {
        break;
      }
      // A character that is no hexadecimal digit counts as 0, so "%zz" yields a zero byte and the
      // cut below ends the text there.
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Copies at most size - 1 characters and a terminator; true when all fitted.
bool copyOut(const std::string& text, char* buffer, int size) {
  if (buffer == nullptr || size < 1) {
    // Without a usable buffer only an empty text counts as fitted, so getString() reports
    // FORM_TRUNCATED for a longer one.
    return text.empty();
  }
  size_t room = static_cast<size_t>(size) - 1;
  size_t n = text.size() < room ? text.size() : room;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n == text.size();
}

void clearOut(char* buffer, int size) {
  if (buffer != nullptr && size > 0) {
    buffer[0] = '\0';
  }
}

}  // namespace

namespace form {

bool equalsNoCase(const std::string& a, const char* b) {
  // strcasecmp stops at the first zero byte; the size check rejects a string that goes on behind
  // one.
  return strcasecmp(a.c_str(), b) == 0 && a.size() == std::strlen(b);
}

// Appends to the list without clearing it. The searches are bounded by length, so the text needs
// no terminator.
int parseUrlEncoded(const char* text, size_t length, std::vector<FormEntry>* entries) {
  size_t i = 0;
  while (i < length) {
    const void* eq = std::memchr(text + i, '=', length - i);
    if (eq == nullptr) {
      break;
    }
    // The search for "=" passes over "&", so in "a=1&b&c=2" the second name is "b&c".
    size_t nameEnd = static_cast<size_t>(static_cast<const char*>(eq) - text);
    const void* amp = std::memchr(text + nameEnd + 1, '&', length - nameEnd - 1);
    size_t valueEnd = amp != nullptr ? static_cast<size_t>(static_cast<const char*>(amp) - text) : length;
    FormEntry entry;
    // Decoding comes after the split, so an escaped "&" or "=" stays part of its name or value.
    entry.name = unescape(text + i, nameEnd - i);
    entry.value = unescape(text + nameEnd + 1, valueEnd - nameEnd - 1);
    entry.valueLength = static_cast<int64_t>(entry.value.size());
    entries->push_back(std::move(entry));
    i = valueEnd + 1;
  }
  return FORM_PARSE_OK;
}

}  // namespace form

FormRequest::FormRequest(std::string uploadPath) : uploadPath_(std::move(uploadPath)) {}

FormRequest::~FormRequest() {
  release();
}

void FormRequest::begin(FormInput input) {
  // Must run while entries_ still names the previous request's files, or they would stay on disk.
  release();
  input_ = std::move(input);
  const char* script = std::getenv("SCRIPT_NAME");
  scriptName_ = script != nullptr ? script : "";

  // The content type in a buffer of 1024 bytes; each ";" ends the type, and
  // a "boundary=" after one gives the boundary up to the first blank.
  char type[kContentTypeBuffer];
  std::snprintf(type, sizeof type, "%s", input_.contentType.c_str());
  // Without this a request that has no boundary parameter would keep the previous one's.
  boundary_.clear();
  // The first ";" becomes a terminator, which leaves the bare type at the start of the buffer. For
  // "multipart/form-data; charset=utf-8; boundary=b1" the loop passes the charset and stops at the
  // second parameter.
  for (char* p = std::strchr(type, ';'); p != nullptr; p = std::strchr(p, ';')) {
    *p++ = '\0';
    while (std::isspace(static_cast<unsigned char>(*p))) {
      ++p;
    }
    if (strncasecmp(p, "boundary=", 9) == 0) {
      char* end = p + 9;
      while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) {
        ++end;
      }
      *end = '\0';
      boundary_ = p + 9;
      break;
    }
  }
  contentType_ = type;
}

// Entries are appended, so each begin() allows one parse(); a second call on a GET would list the
// fields twice.
int FormRequest::parse() {
  try {
    if (form::equalsNoCase(input_.method, "post")) {
      if (form::equalsNoCase(contentType_, "application/x-www-form-urlencoded")) {
        return parseUrlEncodedBody();
      }
      if (form::equalsNoCase(contentType_, "multipart/form-data")) {
        int rc = form::parseMultipart(input_, boundary_, uploadPath_, &entries_);
        if (rc != FORM_PARSE_OK) {
          FORM_LOG_ERR("%s: multipart body failed (%d)\n", __func__, rc);
        }
        return rc;
      }
      return FORM_PARSE_OK;
    }
    if (form::equalsNoCase(input_.method, "get")) {
      // contentLength() then reports the bytes parsed, for example 11 for "a=1&b=x%20y".
      input_.contentLength = static_cast<int64_t>(input_.queryString.size());
      return form::parseUrlEncoded(input_.queryString.data(), input_.queryString.size(), &entries_);
    }
    return FORM_PARSE_OK;
  } catch (const std::bad_alloc&) {
    FORM_LOG_ERR("%s: out of memory\n", __func__);
    return FORM_PARSE_NO_MEMORY;
  }
}

// The whole body, however many reads it takes, then the pairs in it.
int FormRequest::parseUrlEncodedBody() {
  const int64_t declared = input_.contentLength;
  if (declared == 0) {
    return FORM_PARSE_OK;
  }
  if (declared > static_cast<int64_t>(FORM_MAX_MEMORY_BYTES)) {
    FORM_LOG_ERR("%s: body of %lld bytes refused\n", __func__, static_cast<long long>(declared));
    return FORM_PARSE_NO_MEMORY;
  }
  // With an unknown length the limit is one byte over the maximum, so an oversized body can be
  // told from one that fits exactly.
  size_t limit = declared > 0 ? static_cast<size_t>(declared) : FORM_MAX_MEMORY_BYTES + 1;
  std::string body(declared > 0 ? limit : 4096, '\0');
  size_t got = 0;
  while (got < limit && input_.read) {
    if (got == body.size()) {
      // An unknown length starts at 4096 bytes and doubles; the last step goes from 1048576 to the
      // limit of 1048577.
      body.resize(std::min(limit, body.size() * 2));
    }
    long n = input_.read(&body[got], body.size() - got);
    // Zero and negative counts end the loop, and so does a count larger than the room offered,
    // whose bytes are not taken.
    if (n <= 0 || static_cast<size_t>(n) > body.size() - got) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  if (declared > 0 && got < limit) {
    FORM_LOG_ERR("%s: body ended after %zu of %lld bytes\n", __func__, got, static_cast<long long>(declared));
    return FORM_PARSE_INPUT;
  }
  if (got > FORM_MAX_MEMORY_BYTES) {
    FORM_LOG_ERR("%s: body over %zu bytes refused\n", __func__, FORM_MAX_MEMORY_BYTES);
    return FORM_PARSE_NO_MEMORY;
  }
  // Passes got and not body.size(), because the buffer may be larger than what arrived.
  return form::parseUrlEncoded(body.data(), got, &entries_);
}

void FormRequest::release() {
  std::set<std::string> removed;
  for (const FormEntry& e : entries_) {
    // Several entries may name the same path; the set makes sure it is removed once.
    if (!e.storedPath.empty() && removed.insert(e.storedPath).second) {
      std::remove(e.storedPath.c_str());
    }
  }
  entries_.clear();
}

// The pointer leads into entries_, so it is valid only until the next begin(), parse() or
// release().
const FormEntry* FormRequest::find(const char* name) const {
  if (name == nullptr) {
    return nullptr;
  }
  for (const FormEntry& e : entries_) {
    if (e.name == name) {
      return &e;
    }
  }
  return nullptr;
}

FormResult FormRequest::getString(const char* name, char* buffer, int size) const {
  const FormEntry* e = find(name);
  if (e == nullptr) {
    clearOut(buffer, size);
    return FORM_NOT_FOUND;
  }
  const char* v = e->value.c_str();
  std::string text;
  for (size_t i = 0; v[i] != '\0';) {
    if (v[i] != '\r' && v[i] != '\n') {
      text += v[i++];
      continue;
    }
    // "\r\n\r\n" counts 2 CR and 2 LF and gives two line feeds; "\r\r\n" counts 2 and 1 and gives
    // two as well.
    size_t cr = 0;
    size_t lf = 0;
    for (; v[i] == '\r' || v[i] == '\n'; ++i) {
      (v[i] == '\r' ? cr : lf) += 1;
    }
    text.append(cr > lf ? cr : lf, '\n');
  }
  if (!copyOut(text, buffer, size)) {
    return FORM_TRUNCATED;
  }
  return text.empty() ? FORM_EMPTY : FORM_OK;
}

FormResult FormRequest::getFileName(const char* name, char* buffer, int size) const {
  const FormEntry* e = find(name);
  if (e == nullptr) {
    clearOut(buffer, size);
    return FORM_NOT_FOUND;
  }
  // Copies before the empty check, so the buffer is terminated even when FORM_NO_FILE_NAME is
  // returned.
  bool fitted = copyOut(e->fileName, buffer, size);
  if (e->fileName.empty()) {
    return FORM_NO_FILE_NAME;
  }
  return fitted ? FORM_OK : FORM_TRUNCATED;
}

FormResult FormRequest::getInteger(const char* name, int* result, int defaultValue) const {
  const FormEntry* e = find(name);
  FormResult rc = FORM_OK;
  if (e == nullptr) {
    rc = FORM_NOT_FOUND;
  } else if (e->value.c_str()[0] == '\0') {
    rc = FORM_EMPTY;
  } else {
    const char* v = e->value.c_str();
    const char* p = v + std::strspn(v, " \n\r\t");
    // Only the first character after the blanks is checked. strtol then stops at the first
    // non-digit, so "-7x" gives -7.
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '+' && *p != '-') {
      rc = FORM_BAD_TYPE;
    } else if (result != nullptr) {
      errno = 0;
      // strtol limits itself to the range of long, and the next line narrows that to int, so
      // 99999999999 becomes INT_MAX.
      long n = std::strtol(v, nullptr, 10);
      *result = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
      return FORM_OK;
    }
  }
  if (result != nullptr) {
    *result = defaultValue;
  }
  return rc;
}

FormResult FormRequest::isPresent(const char* name) const {
  return find(name) != nullptr ? FORM_OK : FORM_NOT_FOUND;
}

FormResult FormRequest::openFile(const char* name, FormFile** handle) const {
  if (handle == nullptr) {
    return FORM_NO_HANDLE;
  }
  *handle = nullptr;
  const FormEntry* e = find(name);
  if (e == nullptr) {
    return FORM_NOT_FOUND;
  }
  if (e->storedPath.empty()) {
    return FORM_NOT_A_FILE;
  }
  FILE* f = std::fopen(e->storedPath.c_str(), "rb");
  if (f == nullptr) {
    return FORM_OPEN_FAILED;
  }
  // The nothrow form turns a failed allocation into a null pointer, so the open FILE can be closed
  // before returning.
  FormFile* file = new (std::nothrow) FormFile{f};
  if (file == nullptr) {
    std::fclose(f);
    return FORM_NO_MEMORY;
  }
  *handle = file;
  return FORM_OK;
}

FormResult formFileRead(FormFile* file, char* buffer, int size, int* got) {
  if (file == nullptr) {
    return FORM_NO_HANDLE;
  }
  size_t n = buffer != nullptr && size > 0 ? std::fread(buffer, 1, static_cast<size_t>(size), file->file) : 0;
  if (got != nullptr) {
    *got = static_cast<int>(n);
  }
  // A short read is still FORM_OK, so callers must use the count; FORM_EOF means that no byte was
  // delivered.
  return n > 0 ? FORM_OK : FORM_EOF;
}

FormResult formFileClose(FormFile* file) {
  if (file == nullptr) {
    return FORM_NO_HANDLE;
  }
  std::fclose(file->file);
  delete file;
  return FORM_OK;
}

int formQueryVariable(const char* query, const char* name, char* buffer, size_t size) {
  if (buffer != nullptr && size > 0) {
    buffer[0] = '\0';
  }
  if (query == nullptr || name == nullptr) {
    return -1;
  }
  const size_t nameLength = std::strlen(name);
  for (const char* p = query; p != nullptr && *p != '\0';) {
    // The character behind the name is read only after all of the name matched, so it lies at most
    // on the terminator. Requiring "=" there keeps "cmd" from matching "cmdx=1".
    if (strncasecmp(p, name, nameLength) == 0 && p[nameLength] == '=') {
      const char* v = p + nameLength + 1;
      const char* end = std::strchr(v, '&');
      size_t length = end != nullptr ? static_cast<size_t>(end - v) : std::strlen(v);
      std::string value;
      for (size_t i = 0; i < length; ++i) {
        if (v[i] == '+') {
          // Both digits must lie inside this value. In "a+b%2" the "%" is at 3 and the length is
          // 5, so it is kept as it stands.
          value += ' ';
        } else if (v[i] == '%' && i + 2 < length && std::isxdigit(static_cast<unsigned char>(v[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
          value += static_cast<char>(hexValue(v[i + 1]) * 16 + hexValue(v[i + 2]));
          i += 2;
        } else {
          value += v[i];
        }
      }
      if (buffer != nullptr && size > 0) {
        size_t n = value.size() < size - 1 ? value.size() : size - 1;
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
      }
      // A result of size or more tells the caller that the value was cut: ten characters into 8
      // bytes return 10 and store 7.
      return value.size() > INT_MAX ? INT_MAX : static_cast<int>(value.size());
    }
    p = std::strchr(p, '&');
    if (p != nullptr) {
      ++p;
    }
  }
  return -1;
}

std::string formValueEscaped(const char* text) {
  std::string out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    if (*p == '"') {
      out += "&#34;";
    } else {
      out += *p;
    }
  }
  return out;
}
