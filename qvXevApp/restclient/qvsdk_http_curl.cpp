// The form interface and the progress callback are what the table promises
// its callers; their successors change the callback signatures.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>
#include <stdarg.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "qvLog.h"
#include "restclient/qvsdk_http_ifc.h"
#include "restclient/qvsdk_result.h"
#include "restclient/qvsdk_runtime.h"
#include "ztl/ztl_container.h"

// The request keeps everything libcurl refers to by pointer: the header list and the form chain
// are not copied by the transfer handle, so they stay here until destroy. It is created
// zero-filled, so a null url, headers or form_first means that nothing was set yet.
struct qvsdk_orvanta_http_request {
  CURL* curl;
  char* url;
  // Stored by setopt without a check and turned into a transfer option only in perform, which is
  // also where an unknown value is noticed.
  int type;
  struct curl_slist* headers;
  struct curl_httppost* form_first;
  // Tail of the form chain. curl_formadd needs it back unchanged on the next call to append after
  // the previous part.
  struct curl_httppost* form_last;
  // Borrowed from the caller: destroy does not close it. While it is null, verboseDebug writes to
  // stderr.
  FILE* verbose_stream;
};

namespace {

// Filled by position, so the order create, destroy, setopt, getinfo, formadd, escape, perform has
// to follow the field order of the struct.
const qvsdk_orvanta_http_ifc kCurlTable = {
    qvsdk_orvanta_http_request_create_curl,  qvsdk_orvanta_http_request_destroy_curl,
    qvsdk_orvanta_http_request_setopt_curl,  qvsdk_orvanta_http_request_getinfo_curl,
    qvsdk_orvanta_http_request_formadd_curl, qvsdk_orvanta_http_request_escape_curl,
    qvsdk_orvanta_http_request_perform_curl};

// Header names whose values are credentials: they never reach the verbose
// output.
bool secretHeader(const char* line, size_t length) {
  // The data has a length but no terminating NUL, hence memchr instead of strchr. A status line
  // such as "HTTP/1.1 200 OK" has no colon and so is not taken for a header.
  const char* colon = static_cast<const char*>(memchr(line, ':', length));
  if (!colon) {
    return false;
  }
  size_t nameLength = static_cast<size_t>(colon - line);
  static const char* const kWords[] = {"authorization", "token", "secret", "cookie", "x-amz-security"};
  for (const char* word : kWords) {
    size_t wordLength = strlen(word);
    // The word may sit anywhere in the name, in any case. For "X-Auth-Token: abc" the name length
    // is 12 and "token" matches at i = 7, since 7 + 5 still fits in 12. The value after the colon
    // is not searched.
    for (size_t i = 0; i + wordLength <= nameLength; ++i) {
      if (strncasecmp(line + i, word, wordLength) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Writes the block line by line, each line's text (the peer's headers, the
// transfer's notes with names the peer gave) through the log escape and its
// own line end kept; header lines that carry credentials with their value
// masked.
void writeLines(FILE* out, const char* prefix, const char* data, size_t size, bool headers) {
  size_t start = 0;
  while (start < size) {
    const char* end = static_cast<const char*>(memchr(data + start, '\n', size - start));
    // The length includes the newline; a last piece without one runs to the end of the block.
    size_t length = end ? static_cast<size_t>(end - (data + start)) + 1 : size - start;
    const char* line = data + start;
    if (headers && secretHeader(line, length)) {
      const char* colon = static_cast<const char*>(memchr(line, ':', length));
      // Only the bytes before the colon are passed on, and the line gets a plain newline of its
      // own whatever ending it had.
      fprintf(out, "%s%s: ********\n", prefix, qvLogEscape(line, static_cast<size_t>(colon - line)).c_str());
    } else {
      // Splits the line into text and line end so that the escape does not touch the end. "Host:
      // a\r\n" has length 9: text drops to 8, then 7, and the two remaining bytes are written as
      // they came.
      size_t text = length;
      if (text > 0 && line[text - 1] == '\n') {
        --text;
      }
      if (text > 0 && line[text - 1] == '\r') {
        --text;
      }
      // The precision is 0, 1 or 2, the size of the line end. It must stay, because the data has
      // no NUL at which %s could stop.
      fprintf(out, "%s%s%.*s", prefix, qvLogEscape(line, text).c_str(), static_cast<int>(length - text),
              line + text);
    }
    start += length;
  }
}

// Verbose output of the transfer without credentials and without bodies.
int verboseDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  qvsdk_orvanta_http_request* request = static_cast<qvsdk_orvanta_http_request*>(user);
  // Looked up on each call, so a stream set after verbose was switched on still takes effect.
  FILE* out = request && request->verbose_stream ? request->verbose_stream : stderr;
  switch (type) {
    case CURLINFO_TEXT:
      writeLines(out, "* ", data, size, false);
      break;
    case CURLINFO_HEADER_OUT:
      writeLines(out, "> ", data, size, true);
      break;
    case CURLINFO_HEADER_IN:
      writeLines(out, "< ", data, size, true);
      break;
    // Body data and raw TLS bytes arrive under the other types and are dropped here.
    default:
      break;
  }
  return 0;
}

// Connections, TLS sessions and name look-ups are shared by every request of
// the process, so the parts of an upload travel over one kept-alive
// connection instead of a new handshake each. libcurl only reuses a
// connection whose TLS settings match the new request's.
std::mutex gShareLocks[CURL_LOCK_DATA_LAST];
// Set once, inside share(). It stays null if libcurl cannot create the share, and requests then
// work with caches of their own.
CURLSH* gShare = nullptr;
std::once_flag gShareOnce;

// The access kind is ignored, so readers exclude each other too. The kind of data picks the mutex,
// which keeps a name look-up from waiting for work on TLS sessions.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  gShareLocks[data].lock();
}

void unlockShare(CURL*, curl_lock_data data, void*) {
  gShareLocks[data].unlock();
}

CURLSH* share() {
  // A failed curl_share_init is not tried again: the lambda returns normally, which marks the flag
  // as done.
  std::call_once(gShareOnce, [] {
    CURLSH* sh = curl_share_init();
    if (!sh) {
      return;
    }
    // The lock functions go in before any data is shared, and gShare is assigned last, so callers
    // get either a fully configured handle or null.
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    gShare = sh;
  });
  return gShare;
}

// curl_easy_setopt is variadic and reads its argument by the option's type, so the one intptr_t
// has to be cast to exactly long, curl_off_t or a pointer. A wrong cast would compile and be
// misread at run time.
int setopt(qvsdk_orvanta_http_request* request, int option, CURLoption curlOption, intptr_t value) {
  CURLcode code;
  switch (curlOption) {
    // These options are numbered above CURLOPTTYPE_OBJECTPOINT, so without their own case they
    // would be passed as pointers instead of curl_off_t.
    case CURLOPT_POSTFIELDSIZE_LARGE:
    case CURLOPT_RESUME_FROM_LARGE:
      code = curl_easy_setopt(request->curl, curlOption, static_cast<curl_off_t>(value));
      break;
    default:
      // libcurl encodes the argument type in the option number. CURLOPT_POSTFIELDSIZE is 60 and
      // goes as a long; CURLOPT_USERAGENT is 10018 and goes as a pointer.
      if (curlOption < CURLOPTTYPE_OBJECTPOINT) {
        code = curl_easy_setopt(request->curl, curlOption, static_cast<long>(value));
      } else {
        code = curl_easy_setopt(request->curl, curlOption, reinterpret_cast<void*>(value));
      }
  }
  if (code != CURLE_OK) {
    // The option printed is the caller's number, not libcurl's. The value is printed as a number
    // cut to 32 bits, so text passed by pointer does not appear in the log.
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: %d curl_easy_setopt opt %d, curl error %d val(0x%x)\n",
              "qvsdk_orvanta_http_request_setopt_curl", __LINE__, option, code, static_cast<unsigned>(value));
    return QVSDK_ERR_GENERAL;
  }
  return 0;
}

// Options that map one to one onto a transfer option.
CURLoption plainOption(int option) {
  switch (option) {
    case QVSDK_HTTP_OPT_WRITE_FUNCTION:
      return CURLOPT_WRITEFUNCTION;
    case QVSDK_HTTP_OPT_READ_FUNCTION:
      return CURLOPT_READFUNCTION;
    case QVSDK_HTTP_OPT_READ_DATA:
      return CURLOPT_READDATA;
    case QVSDK_HTTP_OPT_WRITE_DATA:
      return CURLOPT_WRITEDATA;
    case QVSDK_HTTP_OPT_PROGRESS_DATA:
      return CURLOPT_PROGRESSDATA;
    case QVSDK_HTTP_OPT_BODY_SIZE:
      return CURLOPT_POSTFIELDSIZE;
    case QVSDK_HTTP_OPT_USER_AGENT:
      return CURLOPT_USERAGENT;
    case QVSDK_HTTP_OPT_BODY_SIZE_LARGE:
      return CURLOPT_POSTFIELDSIZE_LARGE;
    case QVSDK_HTTP_OPT_METHOD:
      return CURLOPT_CUSTOMREQUEST;
    case QVSDK_HTTP_OPT_RESUME_FROM:
      return CURLOPT_RESUME_FROM;
    case QVSDK_HTTP_OPT_UPLOAD_SIZE:
      return CURLOPT_INFILESIZE;
    case QVSDK_HTTP_OPT_CA_PATH:
      return CURLOPT_CAPATH;
    case QVSDK_HTTP_OPT_CLIENT_CERT:
      return CURLOPT_SSLCERT;
    case QVSDK_HTTP_OPT_CLIENT_CERT_TYPE:
      return CURLOPT_SSLCERTTYPE;
    case QVSDK_HTTP_OPT_CLIENT_KEY:
      return CURLOPT_SSLKEY;
    case QVSDK_HTTP_OPT_CLIENT_KEY_TYPE:
      return CURLOPT_SSLKEYTYPE;
    case QVSDK_HTTP_OPT_CLIENT_KEY_PASSWORD:
      return CURLOPT_KEYPASSWD;
    case QVSDK_HTTP_OPT_CA_INFO:
      return CURLOPT_CAINFO;
    case QVSDK_HTTP_OPT_NO_BODY:
      return CURLOPT_NOBODY;
    case QVSDK_HTTP_OPT_HEADER_IN_BODY:
      return CURLOPT_HEADER;
    default:
      // Only marks the end of libcurl's option list. libcurl refuses it as unknown, so an unmapped
      // option ends in QVSDK_ERR_GENERAL from setopt.
      return CURLOPT_LASTENTRY;
  }
}

}  // namespace

// The table itself has internal linkage; this pointer is what other code uses to reach it.
const qvsdk_orvanta_http_ifc* const qvsdk_orvanta_http_ifc_default = &kCurlTable;

// Returns 1 for text made of tabs and bytes from 32 up except 127, and 0 for null. CR and LF are
// refused because they would end the header line and start another one. Empty text gives 1.
int qvsdk_http_header_text_safe(const char* text) {
  if (!text) {
    return 0;
  }
  // Read as unsigned: where char is signed, UTF-8 bytes would be negative and fail the test
  // against 32.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if ((*p < 32 && *p != '\t') || *p == 127) {
      return 0;
    }
  }
  return 1;
}

qvsdk_orvanta_http_request* qvsdk_orvanta_http_request_create_curl(void) {
  auto* request =
      static_cast<qvsdk_orvanta_http_request*>(qvsdk_orvanta_calloc(1, sizeof(qvsdk_orvanta_http_request)));
  if (!request) {
    return nullptr;
  }
  // The process-wide set-up has to be done before the first easy handle is made.
  if (qvsdk_orvanta_global_init() != 0) {
    qvsdk_orvanta_free(request);
    return nullptr;
  }
  request->curl = curl_easy_init();
  if (!request->curl) {
    qvsdk_orvanta_free(request);
    return nullptr;
  }
  // Sharing is an optimisation, so a missing share does not fail the creation.
  if (CURLSH* sh = share()) {
    curl_easy_setopt(request->curl, CURLOPT_SHARE, sh);
  }
  // A request whose type is never set is performed as a GET.
  request->type = QVSDK_HTTP_GET;
  return request;
}

// Releases the url, the form chain, the header list and the transfer handle, after which the
// pointer is dead. Streams given by the caller are not closed, and the share stays because other
// requests use it.
int qvsdk_orvanta_http_request_destroy_curl(qvsdk_orvanta_http_request* request) {
  if (!request) {
    return QVSDK_ERR_INVALID;
  }
  qvsdk_orvanta_free(request->url);
  if (request->form_first) {
    curl_formfree(request->form_first);
  }
  if (request->headers) {
    curl_slist_free_all(request->headers);
  }
  curl_easy_cleanup(request->curl);
  qvsdk_orvanta_free(request);
  return 0;
}

// The option decides whether value is a number, a string, a data pointer or a function pointer.
// Type, url and header lines are kept in the request until perform; the others go to libcurl at
// once through the setopt helper. Data pointers are handed on as they are and must stay valid
// until the transfer has ended.
int qvsdk_orvanta_http_request_setopt_curl(qvsdk_orvanta_http_request* request, int option, intptr_t value) {
  static const char kName[] = "qvsdk_orvanta_http_request_setopt_curl";
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TRACE, "http_request_setopt(%p,%d,%p)\n", static_cast<void*>(request),
            option, reinterpret_cast<void*>(value));
  if (!request) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: req is NULL!\n", kName);
    return QVSDK_ERR_INVALID;
  }
  // Rejects numbers outside 100 to 133, and 103 and 104 within it, before anything is changed.
  // Accepted numbers without a case below go to plainOption.
  if (option < 100 || option > 133 || option == 103 || option == 104) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "http_request_setopt(%p, %d, %p) ERROR invalid option\n",
              static_cast<void*>(request), option, reinterpret_cast<void*>(value));
    return QVSDK_ERR_INVALID;
  }
  switch (option) {
    case QVSDK_HTTP_OPT_REQUEST_TYPE:
      request->type = static_cast<int>(value);
      return 0;
    case QVSDK_HTTP_OPT_URL: {
      if (!value) {
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: opt %d, val is NULL!\n", kName, option);
        return QVSDK_ERR_INVALID;
      }
      // Copied before the old url is freed, so running out of memory keeps the old one, and
      // passing the request's own url again works.
      char* copy = qvsdk_orvanta_strdup(reinterpret_cast<const char*>(value));
      if (!copy) {
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: out of mem\n", kName);
        return QVSDK_ERR_NO_MEMORY;
      }
      qvsdk_orvanta_free(request->url);
      request->url = copy;
      return 0;
    }
    case QVSDK_HTTP_OPT_HEADER: {
      const char* line = reinterpret_cast<const char*>(value);
      if (!line) {
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: opt %d, val is NULL!\n", kName, option);
        return QVSDK_ERR_INVALID;
      }
      if (!qvsdk_http_header_text_safe(line)) {
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: opt %d, header line with control bytes refused\n",
                  kName, option);
        return QVSDK_ERR_INVALID;
      }
      // Appends a copy of the line; a null list starts a new one. On failure the result is null
      // and the old list is still intact, so headers is replaced only afterwards. Setting the same
      // header twice adds two lines.
      struct curl_slist* grown = curl_slist_append(request->headers, line);
      if (!grown) {
        // The line is not logged: it may carry a credential.
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: opt %d curl_slist_append error\n", kName, option);
        return QVSDK_ERR_GENERAL;
      }
      request->headers = grown;
      return 0;
    }
    case QVSDK_HTTP_OPT_PROGRESS_FUNCTION: {
      // libcurl has progress reports switched off by default, so setting the function alone would
      // never get it called.
      int result = setopt(request, option, CURLOPT_PROGRESSFUNCTION, value);
      if (result == 0) {
        result = setopt(request, option, CURLOPT_NOPROGRESS, 0);
      }
      return result;
    }
    case QVSDK_HTTP_OPT_VERBOSE: {
      // Verbose output goes through a filter that masks credential headers.
      if (value) {
        // The filter is installed before verbose is switched on. In the other order a failure here
        // would leave libcurl's own unmasked output running.
        if (setopt(request, option, CURLOPT_DEBUGFUNCTION, reinterpret_cast<intptr_t>(verboseDebug)) != 0 ||
            setopt(request, option, CURLOPT_DEBUGDATA, reinterpret_cast<intptr_t>(request)) != 0) {
          return QVSDK_ERR_GENERAL;
        }
      }
      return setopt(request, option, CURLOPT_VERBOSE, value ? 1 : 0);
    }
    case QVSDK_HTTP_OPT_VERBOSE_STREAM:
      // Kept for verboseDebug, which does the writing once the filter is installed; CURLOPT_STDERR
      // covers what libcurl writes itself.
      request->verbose_stream = reinterpret_cast<FILE*>(value);
      return setopt(request, option, CURLOPT_STDERR, value);
    case QVSDK_HTTP_OPT_VERIFY_PEER:
      return setopt(request, option, CURLOPT_SSL_VERIFYPEER, value ? 1 : 0);
    case QVSDK_HTTP_OPT_VERIFY_HOST:
      // For libcurl 2 means that the certificate must match the host name, so any nonzero value, 1
      // included, becomes 2.
      return setopt(request, option, CURLOPT_SSL_VERIFYHOST, value ? 2 : 0);
    case QVSDK_HTTP_OPT_LOW_SPEED_LIMIT:
      // In libcurl 0 switches the speed check off. Here values below 1 become 100 bytes per
      // second, and the time below becomes 300 seconds, so a stalled transfer ends as a timeout.
      return setopt(request, option, CURLOPT_LOW_SPEED_LIMIT, value < 1 ? 100 : value);
    case QVSDK_HTTP_OPT_LOW_SPEED_TIME:
      return setopt(request, option, CURLOPT_LOW_SPEED_TIME, value < 1 ? 300 : value);
    case QVSDK_HTTP_OPT_CONNECT_TIMEOUT:
      return setopt(request, option, CURLOPT_CONNECTTIMEOUT, value < 1 ? 300 : value);
    case QVSDK_HTTP_OPT_HEADER_LIST:
      // Pointer and function are set and cleared together. With a pointer but no function, libcurl
      // would send the header lines to the write callback.
      if (setopt(request, option, CURLOPT_HEADERDATA, value) != 0) {
        return QVSDK_ERR_GENERAL;
      }
      return setopt(request, option, CURLOPT_HEADERFUNCTION,
                    value ? reinterpret_cast<intptr_t>(qvsdk_orvanta_response_header_callback_curl) : 0);
    default:
      return setopt(request, option, plainOption(option), value);
  }
}

// Applies the headers, the request type and the url in that order, then blocks until the transfer
// is over. A return of 0 means that the transfer worked, not that the server agreed: a 404 also
// gives 0, so callers read the response code through getinfo.
int qvsdk_orvanta_http_request_perform_curl(qvsdk_orvanta_http_request* request) {
  static const char kName[] = "qvsdk_orvanta_http_request_perform_curl";
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TRACE, "http_request_perform(%p)\n", static_cast<void*>(request));
  if (!request || !request->url) {
    return QVSDK_ERR_INVALID;
  }
  CURLcode code = CURLE_OK;
  if (request->headers) {
    code = curl_easy_setopt(request->curl, CURLOPT_HTTPHEADER, request->headers);
    if (code != CURLE_OK) {
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
                "%s: curl_easy_setopt curl error %d req->curl_headers(0x%x)\n", kName, code, 0u);
      return QVSDK_ERR_GENERAL;
    }
  }
  switch (request->type) {
    case QVSDK_HTTP_GET:
      code = curl_easy_setopt(request->curl, CURLOPT_HTTPGET, 1L);
      break;
    case QVSDK_HTTP_HEAD:
      code = curl_easy_setopt(request->curl, CURLOPT_NOBODY, 1L);
      break;
    case QVSDK_HTTP_POST:
      code = curl_easy_setopt(request->curl, CURLOPT_POST, 1L);
      break;
    case QVSDK_HTTP_PUT:
      // A PUT with its body from the read callback.
      code = curl_easy_setopt(request->curl, CURLOPT_UPLOAD, 1L);
      break;
    case QVSDK_HTTP_DELETE:
      // Replaces a method set earlier through QVSDK_HTTP_OPT_METHOD, as both use the same transfer
      // option and the later call wins.
      code = curl_easy_setopt(request->curl, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    case QVSDK_HTTP_FORM_POST:
      code = curl_easy_setopt(request->curl, CURLOPT_HTTPPOST, request->form_first);
      break;
    case QVSDK_HTTP_UPLOAD:
      code = curl_easy_setopt(request->curl, CURLOPT_UPLOAD, 1L);
      break;
    default:
      // Not a failure: code is still CURLE_OK, so the transfer goes ahead with the options the
      // handle already has.
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error request_type (%d) not recognized, continuing\n",
                kName, request->type);
      break;
  }
  if (code != CURLE_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
              "%s: Error setting request type, curl_easy_setopt error %d request_type (%d)\n", kName, code,
              request->type);
    return QVSDK_ERR_GENERAL;
  }
  code = curl_easy_setopt(request->curl, CURLOPT_URL, request->url);
  if (code != CURLE_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error setting URL error %d url (%s)\n", kName, code,
              qvLogEscape(request->url).c_str());
    return QVSDK_ERR_GENERAL;
  }
  code = curl_easy_perform(request->curl);
  switch (code) {
    case CURLE_OK:
      return 0;
    // Also reported when the connect timeout or the low speed limit set through setopt runs out.
    case CURLE_OPERATION_TIMEDOUT:
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "http_request_perform() ERROR network timeout\n");
      return QVSDK_ERR_TIMEOUT;
    // One of the caller's callbacks stopped the transfer, so no error is logged.
    case CURLE_ABORTED_BY_CALLBACK:
      return QVSDK_ERR_ABORTED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error connection reset %d\n", kName, code);
      return QVSDK_ERR_CONNECTION_RESET;
    default:
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error curl_easy_perform error (%d)\n", kName, code);
      return QVSDK_ERR_GENERAL;
  }
}

// The type behind out depends on info: a char* for the effective url, a long for the response
// code. An int would be too small where long has 64 bits. The url string belongs to the transfer
// handle and goes away with it.
int qvsdk_orvanta_http_request_getinfo_curl(qvsdk_orvanta_http_request* request, int info, void* out) {
  static const char kName[] = "qvsdk_orvanta_http_request_getinfo_curl";
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TRACE, "http_request_getinfo(%p,%d,%p)\n",
            static_cast<void*>(request), info, out);
  if (!request) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error req == NULL\n", kName);
    return QVSDK_ERR_INVALID;
  }
  CURLINFO curlInfo;
  if (info == QVSDK_HTTP_INFO_EFFECTIVE_URL) {
    curlInfo = CURLINFO_EFFECTIVE_URL;
  } else if (info == QVSDK_HTTP_INFO_RESPONSE_CODE) {
    curlInfo = CURLINFO_RESPONSE_CODE;
  } else {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "http_request_getinfo(%p,%d,%p) ERROR invalid parameter\n",
              static_cast<void*>(request), info, out);
    return QVSDK_ERR_INVALID;
  }
  CURLcode code = curl_easy_getinfo(request->curl, curlInfo, out);
  if (code != CURLE_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error curl_easy_getinfo %d info %d val (0x%x)\n", kName,
              code, info, 0u);
    return QVSDK_ERR_GENERAL;
  }
  return 0;
}

// The arguments after option have a fixed order, with int values between them that are read and
// ignored but must be passed to keep the others in place. The length must be a real long, because
// va_arg does no conversion.
int qvsdk_orvanta_http_request_formadd_curl(qvsdk_orvanta_http_request* request, int option, ...) {
  static const char kName[] = "qvsdk_orvanta_http_request_formadd_curl";
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TRACE, "http_request_formadd(%p)\n", static_cast<void*>(request));
  if (!request) {
    return QVSDK_ERR_INVALID;
  }
  va_list args;
  va_start(args, option);
  CURLFORMcode code;
  if (option == QVSDK_HTTP_FORM_FIELD) {
    const char* name = va_arg(args, const char*);
    (void)va_arg(args, int);
    const char* contents = va_arg(args, const char*);
    (void)va_arg(args, int);
    long length = va_arg(args, long);
    // Name and contents are copied, so the caller may free them after the call. With a length of 0
    // libcurl measures the contents with strlen.
    code = curl_formadd(&request->form_first, &request->form_last, CURLFORM_COPYNAME, name,
                        CURLFORM_COPYCONTENTS, contents, CURLFORM_CONTENTSLENGTH, length, CURLFORM_END);
  } else if (option == QVSDK_HTTP_FORM_STREAM) {
    const char* fileName = va_arg(args, const char*);
    (void)va_arg(args, int);
    const char* fieldName = va_arg(args, const char*);
    (void)va_arg(args, int);
    // Not read here: libcurl hands this pointer to the read callback during perform, so it has to
    // stay valid until then. The length must be given because libcurl cannot measure a stream.
    void* stream = va_arg(args, void*);
    (void)va_arg(args, int);
    long length = va_arg(args, long);
    (void)va_arg(args, int);
    const char* contentType = va_arg(args, const char*);
    code = curl_formadd(&request->form_first, &request->form_last, CURLFORM_FILENAME, fileName,
                        CURLFORM_STREAM, stream, CURLFORM_COPYNAME, fieldName, CURLFORM_CONTENTSLENGTH,
                        length, CURLFORM_CONTENTTYPE, contentType, CURLFORM_END);
  } else {
    va_end(args);
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TRACE, "http_request_formadd(%p) ERROR bad option\n",
              static_cast<void*>(request));
    return QVSDK_ERR_INVALID;
  }
  va_end(args);
  if (code != CURL_FORMADD_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: Error curl %d ret %d option %d\n", kName, code,
              QVSDK_ERR_GENERAL, option);
    return QVSDK_ERR_GENERAL;
  }
  return 0;
}

// A length of 0 makes libcurl use strlen. The result is libcurl's memory and is released with
// curl_free.
char* qvsdk_orvanta_http_request_escape_curl(qvsdk_orvanta_http_request* request, const char* text,
                                             int length) {
  if (!request || !text) {
    return nullptr;
  }
  return curl_easy_escape(request->curl, text, length);
}

int qvsdk_orvanta_http_request_pause_curl(qvsdk_orvanta_http_request* request, int bits) {
  if (!request) {
    return QVSDK_ERR_INVALID;
  }
  // Pausing always covers both directions: bits 1, 4 or 5 give CURLPAUSE_ALL, while 0 or 2 resume
  // the transfer.
  int curlBits = (bits & 1) || (bits & 4) ? CURLPAUSE_ALL : CURLPAUSE_CONT;
  CURLcode code = curl_easy_pause(request->curl, curlBits);
  if (code != CURLE_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
              "%s: Error curl_easy_pause %d bitmask 0x%08x curlbitmask 0x%08x\n",
              "qvsdk_orvanta_http_request_pause_curl", code, static_cast<unsigned>(bits),
              static_cast<unsigned>(curlBits));
    return QVSDK_ERR_GENERAL;
  }
  return 0;
}

// Called by libcurl for each header line. It returns the full size even when the line could not be
// stored, because any other value would make libcurl abort the transfer.
size_t qvsdk_orvanta_response_header_callback_curl(char* data, size_t size, size_t count, void* list) {
  size_t total = size * count;
  if (!data || !list || total == 0) {
    return total;
  }
  char* line = static_cast<char*>(qvsdk_orvanta_malloc(total + 1));
  if (!line) {
    return total;
  }
  // The line comes without a terminating NUL, so it is copied into a buffer one byte longer.
  memcpy(line, data, total);
  line[total] = '\0';
  size_t length = total;
  // Cuts trailing white space but keeps at least one byte, so "A: b\r\n" becomes "A: b".
  while (length > 1 && strchr("\t\n\r ", line[length - 1]) != nullptr) {
    line[--length] = '\0';
  }
  ztl_list_append_string(static_cast<ztl_object*>(list), line);
  qvsdk_orvanta_free(line);
  return total;
}
