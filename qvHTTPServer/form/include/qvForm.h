#pragma once
// The form library of the HTTP server: turns one request into an ordered
// list of form fields. It parses an URL-encoded body, a multipart/form-data
// body or a GET query string, writes the file part of a multipart upload
// straight into the firmware package file, and offers accessors for field
// values, numbers and the uploaded file.
//
// The body comes through FormInput::read in whatever pieces the connection
// delivers; the parsers keep reading until they have what they need, so a
// boundary or an escape split across reads parses as if it came in one.
//
// A FormRequest describes one request at a time: begin(), parse(), the
// accessors, release(). It takes no lock; whoever shares one between threads
// serialises whole requests. qvFormWeb.h gives the web server's form of this
// API over one process-wide request.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where the file part of a multipart upload is stored.
constexpr const char* FORM_UPLOAD_PATH = "/tmp/fuse_d/MISC/firmware.qvu";
// Largest URL-encoded body and largest plain multipart field kept in memory;
// a larger one fails the parse with FORM_PARSE_NO_MEMORY.
constexpr size_t FORM_MAX_MEMORY_BYTES = 1u << 20;
// The file part reaches the stored file in writes of this size.
constexpr size_t FORM_FILE_BUFFER_BYTES = 262144;

enum FormResult {
  FORM_OK = 0,
  FORM_TRUNCATED = 1,        // value cut to the caller's buffer
  FORM_BAD_TYPE = 2,         // value is not a number
  FORM_EMPTY = 3,            // field present but empty
  FORM_NOT_FOUND = 4,        // no field of that name
  FORM_CONSTRAINED = 5,      // number clamped to the bounds
  FORM_NO_SUCH_CHOICE = 6,   // value matches none of the choices
  FORM_NO_MEMORY = 7,        // allocation failed
  FORM_NO_FILE_NAME = 8,     // the field carries no file name
  FORM_NO_CONTENT_TYPE = 9,  // the field carries no content type
  FORM_NOT_A_FILE = 10,      // the field has no stored file
  FORM_NO_HANDLE = 11,       // a null file handle was passed
  FORM_OPEN_FAILED = 12,     // the stored file cannot be opened
  FORM_EOF = 13,             // the stored file has no more bytes
};

// Results of FormRequest::parse().
enum FormParseResult {
  FORM_PARSE_OK = 0,
  FORM_PARSE_NO_MEMORY = 1,  // out of memory, or a body or field over FORM_MAX_MEMORY_BYTES
  FORM_PARSE_INPUT = 2,      // the body ended early, a read failed, or the stored file could not be written
};

// What the web server knows of a request, and the reader of its body.
struct FormInput {
  std::string method;
  std::string queryString;     // "" when none
  std::string contentType;     // the Content-Type header, "" when absent
  int64_t contentLength = -1;  // -1 when unknown: the body then ends where read() reports its end
  // Reads at most `size` body bytes into `buffer`: the count (possibly fewer
  // than asked), 0 at the end of the body, negative on an error.
  std::function<long(char* buffer, size_t size)> read;
};

// One form field, in the order of the request.
struct FormEntry {
  std::string name;
  std::string value;        // "" for a file part
  int64_t valueLength = 0;  // body bytes; for a file part the bytes stored in the file
  std::string fileName;     // multipart "filename" parameter, else ""
  std::string contentType;  // first token of the part's Content-Type, else ""
  std::string storedPath;   // the file holding a file part's body, else ""
};

// An open stored file (FormRequest::openFile), read with formFileRead and
// closed with formFileClose.
struct FormFile;

class FormRequest {
 public:
  explicit FormRequest(std::string uploadPath = FORM_UPLOAD_PATH);
  ~FormRequest();
  FormRequest(const FormRequest&) = delete;
  FormRequest& operator=(const FormRequest&) = delete;

  // Captures the request (the content type cut to 1023 characters, its
  // boundary parameter taken out) with an empty entry list; a request still
  // held is released first.
  void begin(FormInput input);
  // Fills the entry list by method and content type: a POST of
  // "application/x-www-form-urlencoded" or "multipart/form-data" reads the
  // body, a GET parses the query string, anything else parses nothing.
  // Returns a FormParseResult; the entries parsed before a failure stay.
  int parse();
  // Frees the entries and removes their stored files.
  void release();

  const std::string& method() const { return input_.method; }
  const std::string& queryString() const { return input_.queryString; }
  const std::string& scriptName() const { return scriptName_; }
  const std::string& contentType() const { return contentType_; }
  const std::string& boundary() const { return boundary_; }
  int64_t contentLength() const { return input_.contentLength; }
  const std::vector<FormEntry>& entries() const { return entries_; }

  // The first field of that name (names compare exactly), or null.
  const FormEntry* find(const char* name) const;

  // The value with every run of CR and LF turned into as many LF as the
  // larger of its CR and LF counts, cut to size - 1 characters and
  // terminated: FORM_OK, FORM_TRUNCATED, FORM_EMPTY, or FORM_NOT_FOUND with
  // an empty buffer.
  FormResult getString(const char* name, char* buffer, int size) const;
  // The file name: FORM_OK, FORM_NO_FILE_NAME when it is empty,
  // FORM_TRUNCATED when it does not fit, FORM_NOT_FOUND with an empty buffer.
  FormResult getFileName(const char* name, char* buffer, int size) const;
  // The value as a decimal number: FORM_OK, or `defaultValue` with
  // FORM_EMPTY, FORM_BAD_TYPE or FORM_NOT_FOUND.
  FormResult getInteger(const char* name, int* result, int defaultValue) const;
  // FORM_OK when a field of that name exists (a submit button), else FORM_NOT_FOUND.
  FormResult isPresent(const char* name) const;
  // Opens the field's stored file for reading: FORM_OK, FORM_NOT_FOUND,
  // FORM_NOT_A_FILE, FORM_OPEN_FAILED or FORM_NO_MEMORY with a null handle.
  FormResult openFile(const char* name, FormFile** handle) const;

 private:
  int parseUrlEncodedBody();

  std::string uploadPath_;
  FormInput input_;
  std::string scriptName_;
  std::string contentType_;
  std::string boundary_;
  std::vector<FormEntry> entries_;
};

// Up to `size` bytes of the stored file: FORM_OK with the count, FORM_EOF
// when nothing more is read, FORM_NO_HANDLE for a null handle.
FormResult formFileRead(FormFile* file, char* buffer, int size, int* got);
// Closes and frees the handle: FORM_OK or FORM_NO_HANDLE.
FormResult formFileClose(FormFile* file);

// The first variable `name` of a query text ("a=1&b=2"), the name compared
// without regard to case, its value form-decoded ("+" a blank, "%" and two
// hexadecimal digits one byte, any other "%" kept) and cut to size - 1 bytes
// and terminated: the decoded length before cutting, or -1 when the
// variable is absent (the buffer then empty). For the legacy command paths,
// which read "cmd", "p" and "t" into short buffers.
int formQueryVariable(const char* query, const char* name, char* buffer, size_t size);

// The text as an HTML attribute value: every double quote becomes "&#34;",
// every other character stays.
std::string formValueEscaped(const char* text);
