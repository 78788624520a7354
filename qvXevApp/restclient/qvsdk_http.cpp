/*
 * Runs the SDK's HTTP exchanges over a binding of function pointers and turns their outcome into
 * result codes. Each public HTTP function fills an Exchange, and runOnce takes it through fixed
 * stages: checks, headers, bearer line, body, transfer, status. Outside direct part transfers, a
 * 401 or 403 can lead run to http_retry, which renews the tokens; its own renewal requests use
 * these same functions with retry off, so they don't recurse. The QvsdkCall functions sit on top:
 * they hold URL and body until the run, then leave the answer's text and parsed tree in the
 * response header.
 */
#include <inttypes.h>
#include <string.h>
#include <time.h>

#include "qvJson64.h"
#include "qvLog.h"
#include "qvsdk_ops_internal.h"
#include "qvsdk_settings_internal.h"
#include "restclient/qvsdk_http.h"
#include "restclient/qvsdk_json.h"
#include "zcore/zcore_os.h"
#include "ztl/ztl_container.h"
#include "ztl/ztl_scalar.h"

namespace {

// Where the request body comes from: nowhere, a buffer, a file reader, two form fields, or the
// caller's read callback in a direct part transfer. The stages below branch on it to choose header
// lines, sizes and limits.
enum class Body { kNone, kMemory, kFile, kForm, kDirect };

// What differs between the HTTP functions, and the arguments of one call.
struct Exchange {
  const char* prefix;       // log prefix: "http_post", ...
  const char* timingName;   // "qvsdk_http_post", ...
  int type;                 // request type of the binding
  const char* defaultLine;  // added when the caller's list lacks its kind
  Body body;
  bool get;  // 206 is a success
  qvsdk_orvanta_settings* settings;
  const char* url;
  ztl_object* headers;
  int* status;
  qvsdk_http_response_callback callback;
  void* user;
  ztl_object* headerList;
  int bearer;
  const char* data;  // memory body
  long length;
  qvsdk_http_file_reader* file;  // file body
  long fileStart;
  // The byte count before the first attempt. The reader's own `remaining` counts down while
  // sending, so a repeat needs this copy.
  long fileRemaining;
  int forceTranscoding;  // form body
  // direct part transfer
  const char* storageAuthorization;
  const char* date;
  qvsdk_http_read_callback readCallback;
  void* readData;
  qvsdk_http_progress_callback progress;
  void* progressData;
  long lowSpeedLimit;
  long lowSpeedTime;
};

// The write callback gets a single pointer, so the caller's callback and its buffer travel
// together in this record, and qvsdk_http_response_callback_helper takes them apart.
struct Forward {
  void* user;
  qvsdk_http_response_callback callback;
};

// Header kinds already present in the caller's lines. A set flag keeps the exchange from adding
// its own line of that kind.
struct LineFlags {
  bool contentType = false;
  bool accept = false;
  bool bearer = false;
  bool userAgent = false;
};

bool timingWanted() {
  zcore_log_t* log = qvsdk_log_get_handle();
  return log && (log->max_level > 63 || (log->level_mask & QVSDK_LEVEL_TIMING) != 0);
}

void applyTls(const qvsdk_orvanta_http_ifc* ifc, qvsdk_orvanta_http_request* req, qvsdk_orvanta_settings* s) {
  const struct {
    int option;
    const char* value;
  } texts[] = {{QVSDK_HTTP_OPT_CA_PATH, s->ca_path},
               {QVSDK_HTTP_OPT_CA_INFO, s->ca_file},
               {QVSDK_HTTP_OPT_CLIENT_CERT, s->client_certificate},
               {QVSDK_HTTP_OPT_CLIENT_CERT_TYPE, s->client_certificate_type},
               {QVSDK_HTTP_OPT_CLIENT_KEY, s->client_key},
               {QVSDK_HTTP_OPT_CLIENT_KEY_TYPE, s->client_key_type},
               {QVSDK_HTTP_OPT_CLIENT_KEY_PASSWORD, s->client_key_password}};
  // An option whose setting is null isn't set at all, which leaves the binding's own behaviour in
  // place. The two verify options are passed on each time, zero included.
  for (const auto& text : texts) {
    if (text.value) {
      ifc->http_request_setopt(req, text.option, reinterpret_cast<intptr_t>(text.value));
    }
  }
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_VERIFY_PEER, s->verify_peer);
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_VERIFY_HOST, s->verify_host);
}

// Verbose transfer output when the logger shows HTTP details; the binding
// masks credential headers in it.
void applyVerbose(const qvsdk_orvanta_http_ifc* ifc, qvsdk_orvanta_http_request* req) {
  zcore_log_t* log = qvsdk_log_get_handle();
  // Needs the HTTP module bit and a level of at least 5; a `max_level` of 4 still leaves the
  // output off.
  if (!log || (log->module_mask & QVSDK_LOG_HTTP) == 0 || log->max_level <= 4) {
    return;
  }
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_VERBOSE, 1);
  if ((log->outputs & ZCORE_LOG_FILE) && log->file) {
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_VERBOSE_STREAM, reinterpret_cast<intptr_t>(log->file));
  }
}

int addLine(const qvsdk_orvanta_http_ifc* ifc, qvsdk_orvanta_http_request* req, const char* line) {
  return ifc->http_request_setopt(req, QVSDK_HTTP_OPT_HEADER, reinterpret_cast<intptr_t>(line));
}

// Adds the caller's lines and notes which kinds they hold. A line the
// binding refuses (control bytes) fails the exchange.
int addCallerLines(const qvsdk_orvanta_http_ifc* ifc, qvsdk_orvanta_http_request* req, ztl_object* headers,
                   LineFlags* flags) {
  uint32_t count = 0;
  if (!headers || ztl_list_size(headers, &count) != 0) {
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t type = 0;
    ztl_object* element = nullptr;
    const char* line = nullptr;
    // Entries of a type other than 1, and entries whose text can't be had, are passed over without
    // failing the exchange.
    if (ztl_list_node_at(headers, static_cast<int32_t>(i), &type) != 0 || type != 1 ||
        ztl_list_add_object(headers, static_cast<int32_t>(i), &element) != 0 ||
        ztl_string_get(element, &line) != 0 || !line) {
      continue;
    }
    int result = addLine(ifc, req, line);
    if (result != 0) {
      return result;
    }
    // These tests are case-sensitive and look anywhere in the line, so callers have to spell the
    // names exactly this way to keep the default lines out. `|=` keeps a flag once any line has
    // set it.
    flags->contentType |= strstr(line, "Content-Type:") != nullptr;
    flags->accept |= strstr(line, "Accept:") != nullptr;
    flags->bearer |= strstr(line, "Authorization: Bearer ") != nullptr;
    flags->userAgent |= strstr(line, "User-Agent:") != nullptr;
  }
  return 0;
}

void log2(uint32_t level, const char* format, const Exchange& x) {
  qvsdk_log(QVSDK_LOG_HTTP, level, format, static_cast<void*>(x.settings), qvLogEscape(x.url).c_str());
}

// Logs "<name>(settings,url)<tail>"; the tail holds no conversion.
void logCall(uint32_t level, const Exchange& x, const char* name, const char* tail) {
  char text[160];
  // The doubled percent signs come out as conversions for log2: "http_get" with an empty tail
  // becomes "http_get(%p,%s)". The name must hold no conversion of its own either.
  snprintf(text, sizeof text, "%s(%%p,%%s)%s", name, tail);
  log2(level, text, x);
}

// One request in the making: the binding, its request object, and what the
// request points at until it has run.
struct Request {
  const qvsdk_orvanta_http_ifc* ifc;
  qvsdk_orvanta_http_request* req;
  LineFlags flags;
  int type;                       // the binding's request type
  qvsdk_http_body_reader memory;  // a memory body, read while the request runs
  Forward forward;                // the answer callback, called while it runs
};

// What is checked before a request is built: the settings, and the size of
// a part.
int checkExchange(const Exchange& x) {
  logCall(QVSDK_LEVEL_TRACE, x, x.prefix, "\n");
  if (x.status) {
    *x.status = 0;  // no status until an answer arrives
  }
  if (!x.settings) {
    const char* which = strcmp(x.prefix, "http_put") == 0 || strcmp(x.prefix, "http_put_multipart") == 0
                            ? "http_delete"
                        : x.body == Body::kDirect ? "http_post_file_multipart"
                                                  : x.prefix;
    logCall(QVSDK_LEVEL_ERROR, x, which, " ERROR null settings\n");
    return QVSDK_ERR_GENERAL;
  }
  // A direct transfer writes this length into its Content-Length line, so a negative one is
  // refused before a request object exists.
  if (x.body == Body::kDirect && x.length < 0) {
    log2(QVSDK_LEVEL_ERROR, "http_post_file_multipart_direct(%p,%s) ERROR bytes_to_send < 0!\n", x);
    return QVSDK_ERR_INVALID;
  }
  return QVSDK_OK;
}

// The storage's own authorisation and date lines of a direct part transfer.
int addStorageLines(const Exchange& x, Request& r) {
  char* auth = nullptr;
  int result = qvsdk_create_baseurl(&auth, "Authorization: %s", x.storageAuthorization);
  if (result == QVSDK_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_DETAIL, "http_post_file_multipart_direct: S3 auth header, %s\n",
              "********");
    result = addLine(r.ifc, r.req, auth);
    qvsdk_orvanta_free(auth);
  }
  if (result == QVSDK_OK && x.date) {
    char* date = nullptr;
    result = qvsdk_create_baseurl(&date, "x-amz-date: %s", x.date);
    if (result == QVSDK_OK) {
      qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_DETAIL,
                "http_post_file_multipart_direct: x-amz-date header, %s\n", x.date);
      result = addLine(r.ifc, r.req, date);
      qvsdk_orvanta_free(date);
    }
  }
  // Whatever went wrong above, memory or a line the binding refused, comes back as
  // QVSDK_ERR_GENERAL.
  if (result != QVSDK_OK) {
    log2(QVSDK_LEVEL_ERROR, "http_post_file_multipart_direct(%p,%s) ERROR curl_extra_header_str malloc\n", x);
    result = QVSDK_ERR_GENERAL;
  }
  return result;
}

// The caller's header lines, then the lines of the kind of exchange.
int addHeaders(const Exchange& x, Request& r) {
  // The caller's lines go first because their flags decide which default lines are still wanted.
  int result = addCallerLines(r.ifc, r.req, x.headers, &r.flags);
  if (result != QVSDK_OK) {
    return result;
  }
  char line[64];
  if (x.body == Body::kDirect) {
    // A line with a name and nothing after the colon is the form libcurl reads as leaving that
    // header out. A Content-Type given by the caller is kept.
    if (!r.flags.contentType) {
      addLine(r.ifc, r.req, "Content-Type:");
    }
    if (x.storageAuthorization) {
      result = addStorageLines(x, r);
    }
    if (result == QVSDK_OK) {
      addLine(r.ifc, r.req, "Accept:");
      addLine(r.ifc, r.req, "Expect:");
      addLine(r.ifc, r.req, "Transfer-Encoding:");
      // The buffer is large enough: the name, colon and space take 16 bytes, a long at most 20 and
      // the terminator 1, so 37 of 64.
      snprintf(line, sizeof line, "Content-Length: %ld", x.length);
      addLine(r.ifc, r.req, line);
    }
    return result;
  }
  if (x.defaultLine) {
    // The default line's own name tells which flag to look at. A POST caller who sent only an
    // Accept line still gets the default Content-Type, because that depends on the other flag.
    bool accept = strncmp(x.defaultLine, "Accept:", 7) == 0;
    if (accept ? !r.flags.accept : !r.flags.contentType) {
      addLine(r.ifc, r.req, x.defaultLine);
    }
  }
  if (x.body == Body::kForm) {
    addLine(r.ifc, r.req, "Expect:");
  }
  if (x.body == Body::kFile) {
    snprintf(line, sizeof line, "Content-Length: %ld", x.fileRemaining);
    addLine(r.ifc, r.req, line);
  }
  return QVSDK_OK;
}

// The settings' access token as a bearer line, unless the caller gave one;
// `tokenSent` receives a copy of the token sent.
int addBearer(const Exchange& x, Request& r, char** tokenSent) {
  // A caller's own bearer line wins. `*tokenSent` then stays null, and http_retry has nothing to
  // compare with the stored token.
  if (!x.bearer || r.flags.bearer) {
    return QVSDK_OK;
  }
  char* token = qvsdk_settings_copy_access_token(x.settings);
  // Having no token isn't an error: the request goes out without the line, and a 401 answer can
  // then start the renewal in run.
  if (!token) {
    return QVSDK_OK;
  }
  char* bearerLine = nullptr;
  if (qvsdk_create_baseurl(&bearerLine, "Authorization: Bearer %s", token) != QVSDK_OK) {
    logCall(QVSDK_LEVEL_ERROR, x, x.prefix, " ERROR oauth string malloc\n");
    qvsdk_orvanta_free(token);
    return QVSDK_ERR_GENERAL;
  }
  // The token itself is never logged.
  char text[160];
  snprintf(text, sizeof text, "%s(%%p,%%s) oauth string = %%s\n", x.prefix);
  if (x.body != Body::kForm) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_DETAIL, text, static_cast<void*>(x.settings), x.url,
              "Authorization: Bearer ********");
  }
  addLine(r.ifc, r.req, bearerLine);
  // The line holds the token, so it is zeroed before its release. This relies on the binding not
  // needing the pointer after addLine has returned.
  memset(bearerLine, 0, strlen(bearerLine));
  qvsdk_orvanta_free(bearerLine);
  *tokenSent = token;
  // The copy isn't freed on success. run hands it to http_retry, which uses it to tell whether
  // another thread has already renewed the token, and frees it afterwards.
  return QVSDK_OK;
}

// The request type, the URL and the body of the kind of exchange.
int setBody(const Exchange& x, Request& r) {
  const qvsdk_orvanta_http_ifc* ifc = r.ifc;
  qvsdk_orvanta_http_request* req = r.req;
  r.type = x.type;
  // A direct transfer starts with either PUT or FORM_POST. PUT becomes an upload, whose size is
  // set below, and the other stays a form post.
  if (x.body == Body::kDirect) {
    r.type = x.type == QVSDK_HTTP_PUT ? QVSDK_HTTP_UPLOAD : QVSDK_HTTP_FORM_POST;
  }
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_REQUEST_TYPE, r.type);
  int result = ifc->http_request_setopt(req, QVSDK_HTTP_OPT_URL, reinterpret_cast<intptr_t>(x.url));
  if (result != QVSDK_OK) {
    return result;
  }
  // Built anew for each attempt with position 0, so a repeat sends a memory body from its start
  // without any rewinding. Null data gets length 0.
  r.memory = {x.data, 0, x.data ? static_cast<size_t>(x.length) : 0};
  switch (x.body) {
    case Body::kMemory:
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_READ_FUNCTION,
                               reinterpret_cast<intptr_t>(default_request_callback));
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_READ_DATA, reinterpret_cast<intptr_t>(&r.memory));
      // A PUT gives the transport no size: the body goes in chunks.
      if (x.type != QVSDK_HTTP_PUT) {
        ifc->http_request_setopt(req, QVSDK_HTTP_OPT_BODY_SIZE, x.length);
      }
      break;
    case Body::kFile:
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_READ_FUNCTION,
                               reinterpret_cast<intptr_t>(fileio_request_callback));
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_READ_DATA, reinterpret_cast<intptr_t>(x.file));
      // Both sizes get the same count, and fileio_request_callback stops at it too, so they agree
      // with the Content-Length line that addHeaders wrote.
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_UPLOAD_SIZE, x.fileRemaining);
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_BODY_SIZE, x.fileRemaining);
      break;
    case Body::kForm: {
      if (!ifc->http_request_formadd) {
        result = QVSDK_ERR_GENERAL;
      } else {
        const char* force = x.forceTranscoding ? "true" : "false";
        result = ifc->http_request_formadd(req, QVSDK_HTTP_FORM_FIELD, "force_transcoding", 0, force, 0,
                                           static_cast<long>(strlen(force)), 0);
        if (result == QVSDK_OK) {
          result = ifc->http_request_formadd(req, QVSDK_HTTP_FORM_FIELD, "multipart_upload_complete", 0,
                                             "true", 0, 4L, 0);
        }
      }
      if (result != QVSDK_OK) {
        qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
                  "qvsdk_http_put_multipart(%p,%s) ERROR formadd returned: %d\n",
                  static_cast<void*>(x.settings), qvLogEscape(x.url).c_str(), result);
        return QVSDK_ERR_GENERAL;
      }
      ifc->http_request_setopt(req, QVSDK_HTTP_OPT_METHOD, reinterpret_cast<intptr_t>("PUT"));
      break;
    }
    case Body::kDirect:
      if (r.type == QVSDK_HTTP_UPLOAD) {
        ifc->http_request_setopt(req, QVSDK_HTTP_OPT_UPLOAD_SIZE, x.length);
        ifc->http_request_setopt(req, QVSDK_HTTP_OPT_READ_DATA, reinterpret_cast<intptr_t>(x.readData));
      }
      // A caller who gives no read callback must pass a qvsdk_http_file_reader as the read data,
      // because fileio_request_callback casts the pointer to that type.
      ifc->http_request_setopt(
          req, QVSDK_HTTP_OPT_READ_FUNCTION,
          reinterpret_cast<intptr_t>(x.readCallback ? x.readCallback : fileio_request_callback));
      break;
    case Body::kNone:
      break;
  }
  return QVSDK_OK;
}

// How the transfer runs: verbose output, the answer callback, the user
// agent, the answer's header list, the low-speed limit and progress.
void setTransfer(const Exchange& x, Request& r) {
  const qvsdk_orvanta_http_ifc* ifc = r.ifc;
  qvsdk_orvanta_http_request* req = r.req;
  qvsdk_orvanta_settings* s = x.settings;
  applyVerbose(ifc, req);
  // Without a callback the default one is used, and `user` then has to be a
  // qvsdk_http_response_buffer. The record is a member of the Request because the binding is given
  // its address for the whole transfer.
  r.forward = {x.user, x.callback ? x.callback : default_response_callback};
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_WRITE_FUNCTION,
                           reinterpret_cast<intptr_t>(qvsdk_http_response_callback_helper));
  ifc->http_request_setopt(req, QVSDK_HTTP_OPT_WRITE_DATA, reinterpret_cast<intptr_t>(&r.forward));
  // A User-Agent line from the caller takes the place of the settings' agent, except in a direct
  // transfer, where the option is set either way.
  if (!r.flags.userAgent || x.body == Body::kDirect) {
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_USER_AGENT, reinterpret_cast<intptr_t>(s->user_agent));
  }
  if (x.headerList) {
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_HEADER_LIST, reinterpret_cast<intptr_t>(x.headerList));
  }
  long limit = x.body == Body::kDirect ? x.lowSpeedLimit : s->low_speed_limit;
  long seconds = x.body == Body::kDirect ? x.lowSpeedTime : s->low_speed_time;
  // The two values work as a pair, so both must be positive: a limit of 100 with a time of 0 sets
  // neither option.
  if (limit > 0 && seconds > 0) {
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_LOW_SPEED_LIMIT, limit);
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_LOW_SPEED_TIME, seconds);
  }
  if (x.body == Body::kDirect && x.progress) {
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_PROGRESS_FUNCTION, reinterpret_cast<intptr_t>(x.progress));
    ifc->http_request_setopt(req, QVSDK_HTTP_OPT_PROGRESS_DATA, reinterpret_cast<intptr_t>(x.progressData));
  }
}

// Runs the transfer, timed when the logger wants timings.
int perform(const Exchange& x, Request& r) {
  zcore_timer_t* timer = nullptr;
  if (timingWanted()) {
    timer = zcore_timer_create();
    zcore_timer(timer, ZCORE_TIMER_CALIBRATE);
    zcore_timer(timer, ZCORE_TIMER_RESET | ZCORE_TIMER_START);
  }
  int result = r.ifc->http_request_perform(r.req);
  // Asked again because the log settings can change during a transfer. If timings were off at the
  // start there is no timer, and 0.0 is logged.
  if (timingWanted()) {
    double seconds = timer ? zcore_timer(timer, ZCORE_TIMER_STOP) : 0.0;
    zcore_timer_destroy(timer);
    // Cleared so that the release after this block doesn't free the timer a second time.
    timer = nullptr;
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_TIMING, "%s on endpoint [%s] took %4.3lf milliseconds\n",
              x.timingName, qvLogEscape(x.url).c_str(), seconds * 1000.0);
  }
  zcore_timer_destroy(timer);
  if (result != QVSDK_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s(%p,%s) ERROR failed to connect (%d)\n", x.prefix,
              static_cast<void*>(x.settings), qvLogEscape(x.url).c_str(), result);
  }
  return result;
}

// The answer's status, read before the request is released, as a result.
int finish(const Exchange& x, Request& r) {
  long code = 0;
  int result = r.ifc->http_request_getinfo(r.req, QVSDK_HTTP_INFO_RESPONSE_CODE, &code);
  // The request is released on both outcomes, so runOnce must not release it again after calling
  // this function.
  r.ifc->http_request_destroy(r.req);
  if (result != QVSDK_OK) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s(%p,%s) ERROR failed to get connection info (%d)\n",
              x.prefix, static_cast<void*>(x.settings), qvLogEscape(x.url).c_str(), result);
    return QVSDK_ERR_GENERAL;
  }
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_HTTP, "%s(%p,%s) http response code = %d\n", x.prefix,
            static_cast<void*>(x.settings), qvLogEscape(x.url).c_str(), static_cast<int>(code));
  if (x.status) {
    *x.status = static_cast<int>(code);
  }
  return qvsdk_http_status_result(code, x.get);
}

// One exchange, stage by stage; the mapped result. `tokenSent` receives a
// copy of the access token sent (the caller frees it).
int runOnce(Exchange& x, char** tokenSent) {
  int result = checkExchange(x);
  if (result != QVSDK_OK) {
    return result;
  }
  // Has to stay in place on this stack frame until the transfer ends, because the binding holds
  // pointers to its `memory` and `forward` members.
  Request r = {};
  r.ifc = qvsdk_settings_http_ifc(x.settings);
  r.req = r.ifc->http_request_create();
  if (!r.req) {
    logCall(QVSDK_LEVEL_ERROR, x, x.prefix, " ERROR null http_request\n");
    return QVSDK_ERR_GENERAL;
  }
  applyTls(r.ifc, r.req, x.settings);
  r.ifc->http_request_setopt(r.req, QVSDK_HTTP_OPT_CONNECT_TIMEOUT, x.settings->connect_timeout);
  // Each stage runs only if those before it succeeded, and the first error is the one returned.
  // The order matters: addBearer looks at the flags that addHeaders collects from the caller's
  // lines.
  result = addHeaders(x, r);
  result = result != QVSDK_OK ? result : addBearer(x, r, tokenSent);
  result = result != QVSDK_OK ? result : setBody(x, r);
  if (result == QVSDK_OK) {
    setTransfer(x, r);
    result = perform(x, r);
  }
  if (result != QVSDK_OK) {
    r.ifc->http_request_destroy(r.req);
    return result;
  }
  return finish(x, r);
}

// True when the server refused the authorisation. The status is tested along with the code, so a
// QVSDK_ERR_UNAUTHORIZED that came without such an answer starts no renewal.
bool rejected(const Exchange& x, int result) {
  return result == QVSDK_ERR_UNAUTHORIZED && x.status && (*x.status == 401 || *x.status == 403);
}

// Puts a file body back where the first attempt started it.
void rewindFile(Exchange& x) {
  if (x.body != Body::kFile || !x.file) {
    return;
  }
  const qvsdk_orvanta_fileio_ifc* ifc = x.file->ifc ? x.file->ifc : &qvsdk_orvanta_fileio_ifc_stdio;
  if (ifc->fseek_fn && x.fileStart >= 0) {
    ifc->fseek_fn(x.file->file, x.fileStart, SEEK_SET);
  }
  // A 1000-byte file sent in full has counted down to 0. This sets it back to 1000; otherwise
  // fileio_request_callback would end the repeat's body at once.
  x.file->remaining = x.fileRemaining;
}

// An exchange with the 401/403 recovery and one repeat.
int run(Exchange& x, int retry) {
  int localStatus = 0;
  if (!x.status) {
    x.status = &localStatus;
  }
  char* tokenSent = nullptr;
  int result = runOnce(x, &tokenSent);
  // With `retry` 0 the refusal goes straight back to the caller. The renewal requests depend on
  // that, since they are made from inside http_retry.
  if (rejected(x, result) && retry) {
    // Passes the token that was refused, so http_retry can see whether the stored one is already
    // newer. Its result isn't used here: the second attempt's answer decides.
    http_retry(x.settings, tokenSent);
    // A HEAD request without a callback ends here after the renewal, and no second request is
    // sent.
    if (x.body == Body::kNone && !x.callback && x.type == QVSDK_HTTP_HEAD) {
      qvsdk_log(
          QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
          "%s: response_cb_helper_struct NULL (%p) or response_cb_helper_struct->usercallback NULL (%p)!\n",
          "http_retry", nullptr, nullptr);
      qvsdk_orvanta_free(tokenSent);
      return QVSDK_ERR_GENERAL;
    }
    (x.callback ? x.callback : default_response_callback)(nullptr, 0, 0, x.user, 1);
    // The call above, with its last argument 1, empties the answer buffer so the repeat's text
    // doesn't follow the refused one. A file body has to go back to its start too.
    rewindFile(x);
    char* secondToken = nullptr;
    result = runOnce(x, &secondToken);
    qvsdk_orvanta_free(secondToken);
    // After a repeat the form exchange reports just three outcomes, so a 500 comes back as
    // QVSDK_ERR_HTTP and not as QVSDK_ERR_HTTP_500. A first attempt that wasn't refused keeps its
    // detailed code.
    if (x.body == Body::kForm) {
      result = result == 0 ? 0 : rejected(x, result) ? QVSDK_ERR_UNAUTHORIZED : QVSDK_ERR_HTTP;
    }
  }
  qvsdk_orvanta_free(tokenSent);
  return result;
}

Exchange make(const char* prefix, const char* timingName, int type, const char* defaultLine, Body body,
              qvsdk_orvanta_settings* s, const char* url, ztl_object* headers, int* status,
              qvsdk_http_response_callback callback, void* user, ztl_object* headerList, int bearer) {
  // Starts zeroed, so whatever isn't a parameter here is off or null until the public function
  // sets it for its kind of body.
  Exchange x = {};
  x.prefix = prefix;
  x.timingName = timingName;
  x.type = type;
  x.defaultLine = defaultLine;
  x.body = body;
  x.settings = s;
  x.url = url;
  x.headers = headers;
  x.status = status;
  x.callback = callback;
  x.user = user;
  x.headerList = headerList;
  x.bearer = bearer;
  return x;
}

const char kJsonType[] = "Content-Type: application/json";
const char kJsonAccept[] = "Accept: application/json";

}  // namespace

// Maps a status to a result code. Statuses without a case of their own, such as 203 or 503, become
// QVSDK_ERR_HTTP, and so does 206 unless `get` is set. 401 and 403 share one code, so a caller who
// must tell them apart has to look at the status.
int qvsdk_http_status_result(long status, int get) {
  switch (status) {
    case 200:
    case 201:
    case 202:
    case 204:
      return 0;
    case 206:
      return get ? 0 : QVSDK_ERR_HTTP;
    case 301:
      return QVSDK_ERR_HTTP_301;
    case 304:
      return QVSDK_ERR_HTTP_304;
    case 307:
      return QVSDK_ERR_HTTP_307;
    case 308:
      return QVSDK_ERR_HTTP_308;
    case 400:
      return QVSDK_ERR_HTTP_400;
    case 401:
    case 403:
      return QVSDK_ERR_UNAUTHORIZED;
    case 404:
      return QVSDK_ERR_NOT_FOUND;
    case 405:
      return QVSDK_ERR_HTTP_405;
    case 406:
      return QVSDK_ERR_HTTP_406;
    case 408:
      return QVSDK_ERR_HTTP_408;
    case 409:
      return QVSDK_ERR_HTTP_409;
    case 410:
      return QVSDK_ERR_HTTP_410;
    case 415:
      return QVSDK_ERR_HTTP_415;
    case 422:
      return QVSDK_ERR_UNPROCESSABLE;
    case 429:
      return QVSDK_ERR_HTTP_429;
    case 431:
      return QVSDK_ERR_HTTP_431;
    case 500:
      return QVSDK_ERR_HTTP_500;
    case 501:
      return QVSDK_ERR_HTTP_501;
    case 502:
      return QVSDK_ERR_HTTP_502;
    case 504:
      return QVSDK_ERR_HTTP_504;
    default:
      return QVSDK_ERR_HTTP;
  }
}

// Collects the answer in a growing, terminated buffer. run also calls it with `reset` set, to drop
// the text of a refused attempt. The data belongs to whoever supplied the buffer.
size_t default_response_callback(const void* data, size_t size, size_t count, void* buffer, int reset) {
  static const char kName[] = "default_response_callback";
  auto* text = static_cast<qvsdk_http_response_buffer*>(buffer);
  if (!text) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: mem is NULL!\n", kName);
    return 0;
  }
  size_t total = size * count;
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_DETAIL, "%s: mem, %p\n", kName, buffer);
  if (reset) {
    qvsdk_orvanta_free(text->data);
    text->data = nullptr;
    text->length = 0;
    return total;
  }
  // The extra byte keeps room for the terminator. With 5 bytes held and 3 arriving, 9 are
  // requested and the terminator goes to index 8.
  char* grown = static_cast<char*>(qvsdk_orvanta_realloc(text->data, text->length + total + 1));
  // On failure the old block is still valid and stays in `text`, so its owner can free it.
  // Returning 0 for a nonempty chunk is how a libcurl write callback reports an error.
  if (!grown) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "%s: failed to realloc %ld bytes!\n", kName,
              static_cast<long>(text->length + total + 1));
    return 0;
  }
  qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_DETAIL, "%s: mem size/real/new, %ld,%ld,%ld\n", kName,
            static_cast<long>(text->length), static_cast<long>(total),
            static_cast<long>(text->length + total));
  if (total) {
    memcpy(grown + text->length, data, total);
  }
  text->data = grown;
  text->length += total;
  text->data[text->length] = '\0';
  return total;
}

// Feeds a memory body to the transfer piece by piece. A 10-byte body read into a 4-byte buffer
// gives 4, 4 and 2 bytes, then 0, which marks the end.
size_t default_request_callback(char* buffer, size_t size, size_t count, void* reader) {
  auto* body = static_cast<qvsdk_http_body_reader*>(reader);
  if (!body || !body->data || body->position >= body->length) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_DETAIL, "%s: no more to read!\n", "default_request_callback");
    return 0;
  }
  size_t take = body->length - body->position;
  if (take > size * count) {
    take = size * count;
  }
  memcpy(buffer, body->data + body->position, take);
  body->position += take;
  return take;
}

// Reads the next piece of a file body and counts `remaining` down by what was really read. That
// count limits the body, not the end of the file, so bytes appended to a growing log during the
// upload aren't sent.
size_t fileio_request_callback(char* buffer, size_t size, size_t count, void* reader) {
  auto* file = static_cast<qvsdk_http_file_reader*>(reader);
  if (!file || file->remaining <= 0) {
    return 0;
  }
  const qvsdk_orvanta_fileio_ifc* ifc = file->ifc ? file->ifc : &qvsdk_orvanta_fileio_ifc_stdio;
  if (!ifc->fread_fn) {
    return 0;
  }
  size_t want = size * count;
  // `remaining` is above zero at this point, so the conversion to unsigned can't turn a negative
  // count into a huge one.
  if (static_cast<unsigned long>(file->remaining) < want) {
    want = static_cast<size_t>(file->remaining);
  }
  size_t got = ifc->fread_fn(buffer, 1, want, file->file);
  file->remaining -= static_cast<long>(got);
  return got;
}

size_t qvsdk_http_response_callback_helper(char* data, size_t size, size_t count, void* record) {
  auto* forward = static_cast<Forward*>(record);
  if (!forward || !forward->callback) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR,
              "%s: Error, callback not set! contents (%p) size*nmemb (%d) userp (%p) userp->userp (%p) "
              "userp->user_callback (%p)\n",
              "qvsdk_http_response_callback_helper", static_cast<void*>(data), static_cast<int>(size * count),
              record, forward ? forward->user : nullptr, nullptr);
    // Reports the data as taken, so a missing callback loses the answer but doesn't stop the
    // transfer.
    return size * count;
  }
  return forward->callback(data, size, count, forward->user, 0);
}

int qvsdk_http_post(qvsdk_orvanta_settings* s, const char* url, const char* body, long length,
                    ztl_object* headers, int* status, qvsdk_http_response_callback callback, void* user,
                    int retry, ztl_object* header_list, int bearer) {
  Exchange x = make("http_post", "qvsdk_http_post", QVSDK_HTTP_POST, kJsonType, Body::kMemory, s, url,
                    headers, status, callback, user, header_list, bearer);
  x.data = body;
  x.length = body ? length : 0;
  return run(x, retry);
}

int qvsdk_http_post_file(qvsdk_orvanta_settings* s, const char* url, qvsdk_http_file_reader* reader,
                         ztl_object* headers, int* status, qvsdk_http_response_callback callback, void* user,
                         int retry, int bearer) {
  if (!reader) {
    return QVSDK_ERR_INVALID;
  }
  if (!reader->ifc) {
    reader->ifc = &qvsdk_orvanta_fileio_ifc_stdio;
  }
  Exchange x = make("http_post_file", "qvsdk_http_post_file", QVSDK_HTTP_POST,
                    "Content-Type: application/octet-stream; charset=UTF-8", Body::kFile, s, url, headers,
                    status, callback, user, nullptr, bearer);
  x.file = reader;
  // Size and position are noted before anything is read, because rewindFile needs them for a
  // repeat. -1 stands for an unknown position.
  x.fileRemaining = reader->remaining;
  x.fileStart = reader->ifc->ftell_fn ? reader->ifc->ftell_fn(reader->file) : -1;
  return run(x, retry);
}

int qvsdk_http_put(qvsdk_orvanta_settings* s, const char* url, const char* body, ztl_object* headers,
                   int* status, qvsdk_http_response_callback callback, void* user, int retry,
                   ztl_object* header_list, int bearer) {
  Exchange x = make("http_put", "qvsdk_http_put", QVSDK_HTTP_PUT, kJsonType, Body::kMemory, s, url, headers,
                    status, callback, user, header_list, bearer);
  x.data = body;
  // This function takes no length, so the body must be a terminated string; one with zero bytes
  // inside would be cut at the first.
  x.length = body ? static_cast<long>(strlen(body)) : 0;
  return run(x, retry);
}

int qvsdk_http_get(qvsdk_orvanta_settings* s, const char* url, ztl_object* headers, int* status,
                   qvsdk_http_response_callback callback, void* user, int retry, ztl_object* header_list,
                   int bearer) {
  Exchange x = make("http_get", "qvsdk_http_get", QVSDK_HTTP_GET, kJsonAccept, Body::kNone, s, url, headers,
                    status, callback, user, header_list, bearer);
  // Lets a 206, the answer to a range request, count as success.
  x.get = true;
  return run(x, retry);
}

int qvsdk_http_head(qvsdk_orvanta_settings* s, const char* url, ztl_object* headers, int* status, int retry,
                    ztl_object* header_list, int bearer) {
  // The default callback needs a buffer to write to, even when nobody wants the answer's text.
  // What it collects is freed below.
  qvsdk_http_response_buffer ignored = {};
  Exchange x = make("http_get", "qvsdk_http_get", QVSDK_HTTP_HEAD, kJsonAccept, Body::kNone, s, url, headers,
                    status, nullptr, &ignored, header_list, bearer);
  int result = run(x, retry);
  qvsdk_orvanta_free(ignored.data);
  return result;
}

int qvsdk_http_delete(qvsdk_orvanta_settings* s, const char* url, void*, ztl_object* headers, int* status,
                      qvsdk_http_response_callback callback, void* user, int retry, int bearer) {
  Exchange x = make("http_delete", "qvsdk_http_delete", QVSDK_HTTP_DELETE, kJsonAccept, Body::kNone, s, url,
                    headers, status, callback, user, nullptr, bearer);
  return run(x, retry);
}

int qvsdk_http_put_multipart(qvsdk_orvanta_settings* s, const char* url, int force_transcoding,
                             ztl_object* headers, int* status, qvsdk_http_response_callback callback,
                             void* user, int retry, int bearer) {
  Exchange x = make("http_put_multipart", "qvsdk_http_put_multipart", QVSDK_HTTP_FORM_POST, nullptr,
                    Body::kForm, s, url, headers, status, callback, user, nullptr, bearer);
  x.forceTranscoding = force_transcoding;
  return run(x, retry);
}

int qvsdk_http_upload_file_multipart_direct(qvsdk_orvanta_settings* s, const char* url, int method,
                                            const char* storage_authorization, const char* date, void*,
                                            long bytes_to_send, void*, qvsdk_http_read_callback read_callback,
                                            void* read_data, ztl_object* headers, int* status,
                                            qvsdk_http_response_callback callback, void* user,
                                            qvsdk_http_progress_callback progress, void* progress_data,
                                            long low_speed_limit, long low_speed_time) {
  if (method != QVSDK_HTTP_PUT && method != QVSDK_HTTP_FORM_POST) {
    qvsdk_log(QVSDK_LOG_HTTP, QVSDK_LEVEL_ERROR, "http_post_file_multipart_direct: invalid send method %d\n",
              method);
    return QVSDK_ERR_GENERAL;
  }
  Exchange x = make("http_post_file_multipart_direct", "qvsdk_http_upload_file_multipart_direct", method,
                    nullptr, Body::kDirect, s, url, headers, status, callback, user, nullptr, 0);
  x.length = bytes_to_send;
  x.storageAuthorization = storage_authorization;
  x.date = date;
  x.readCallback = read_callback;
  x.readData = read_data;
  x.progress = progress;
  x.progressData = progress_data;
  x.lowSpeedLimit = low_speed_limit;
  x.lowSpeedTime = low_speed_time;
  char* unused = nullptr;
  // Goes to runOnce and not to run, so a 401 or 403 comes back to the caller without renewal or
  // repeat. `unused` stays null because the bearer argument is 0: the storage gets its own
  // authorization line and not the access token.
  int result = runOnce(x, &unused);
  qvsdk_orvanta_free(unused);
  return result;
}

// Renews the tokens after a refusal. If the application has set a refresh callback, it replaces
// the built-in ways. Otherwise the refresh token is tried if its mode is on, and then the device
// token if that mode is on. A 0 can also mean that another thread has already done the renewal.
int http_retry(qvsdk_orvanta_settings* s, const char* token_sent) {
  if (!s) {
    return QVSDK_ERR_GENERAL;
  }
  if (s->refresh_callback) {
    if (s->refresh_callback(s->refresh_data, token_sent, s) != 0) {
      return QVSDK_ERR_CALLBACK;
    }
    if (s->tokens_changed) {
      // The values are copied under the lock and the callback runs outside it. The application can
      // then call functions that take the lock, and its strings can't be replaced while it reads
      // them.
      private_lock_oauth2_tokens(s);
      char* access = qvsdk_orvanta_strdup(s->access_token);
      char* refresh = qvsdk_orvanta_strdup(s->refresh_token);
      uint32_t expiry = s->expiry;
      private_unlock_oauth2_tokens(s);
      int answer = s->tokens_changed(s->tokens_changed_data, access, refresh, expiry);
      qvsdk_orvanta_free(access);
      qvsdk_orvanta_free(refresh);
      if (answer != 0) {
        return QVSDK_ERR_CALLBACK;
      }
    }
    return 0;
  }
  // The lock is held from the check to the end of the renewal: a thread
  // that waited here while another renewed sees the new token and repeats
  // with it, so the refresh token rotates once.
  private_lock_oauth2_tokens(s);
  // Suppose two requests sent token A and both were refused. The first renews to B; the second
  // then gets the lock, sees that A differs from B and returns 0 without a request. With a null
  // `token_sent` nothing can be compared, and a renewal is made.
  if (token_sent && s->access_token && strcmp(token_sent, s->access_token) != 0) {
    private_unlock_oauth2_tokens(s);
    return 0;
  }
  int result = QVSDK_ERR_GENERAL;
  if ((s->auth_modes & QVSDK_AUTH_REFRESH_TOKEN) && s->refresh_token) {
    qvsdk_orvanta_oauth2_refresh_request request = {s->client_id, s->client_secret, s->refresh_token};
    qvsdk_orvanta_oauth2_refresh_response* response = nullptr;
    // The closing 0 turns the 401 recovery off. With it on, a refused refresh request would enter
    // http_retry again while this call still holds the lock.
    result = qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2_private(s, &request, &response, 0);
    if (result == 0 && response && response->access_token) {
      time_t now = time(nullptr);
      // The answer gives a lifetime and the settings keep a moment: at clock 1000 with
      // `expires_in` 3600 the expiry is 4600. It is 0 if the clock can't be read.
      uint32_t expiry = now > 0 ? static_cast<uint32_t>(now + response->expires_in) : 0;
      result = private_set_oauth2_tokens(s, response->access_token, response->refresh_token, expiry);
      if (result == 0 && s->tokens_changed) {
        // This callback runs with the token lock held, in contrast to the refresh_callback way
        // above, which releases it first.
        s->tokens_changed(s->tokens_changed_data, response->access_token, response->refresh_token, expiry);
      }
      qvsdk_orvanta_oauth2_refresh_response_destroy(response);
      private_unlock_oauth2_tokens(s);
      return result;
    }
    if (result == 0) {
      // An answer without a token renews nothing.
      result = QVSDK_ERR_JSON_MISSING;
    }
    qvsdk_orvanta_oauth2_refresh_response_destroy(response);
    // A failed refresh goes on to the device token only if that mode is enabled as well; otherwise
    // the refresh error is the result.
    if (!(s->auth_modes & QVSDK_AUTH_DEVICE_TOKEN)) {
      private_unlock_oauth2_tokens(s);
      return result;
    }
  } else if (!(s->auth_modes & QVSDK_AUTH_DEVICE_TOKEN)) {
    private_unlock_oauth2_tokens(s);
    return QVSDK_ERR_GENERAL;
  }
  if ((s->auth_modes & QVSDK_AUTH_DEVICE_TOKEN) && s->device_token && s->device_id) {
    qvsdk_orvanta_device_manager_authenticate_request request = {s->device_id, s->device_token};
    qvsdk_orvanta_device_manager_authenticate_response* response = nullptr;
    // The closing 0 means don't store. It turns off the repeat, for the same reason as in the
    // refresh request, and keeps the call from writing the settings' own device strings back to
    // them.
    result = qvsdk_orvanta_device_manager_authenticate_v2_private(s, &request, &response, 0);
    if (result == 0 && response && response->access_token) {
      result = private_set_oauth2_tokens(s, response->access_token, nullptr, 0);
      if (s->tokens_changed) {
        s->tokens_changed(s->tokens_changed_data, response->access_token, nullptr, 0);
      }
    } else if (result == 0) {
      result = QVSDK_ERR_JSON_MISSING;
    }
    qvsdk_orvanta_device_manager_authenticate_response_destroy(response);
  }
  private_unlock_oauth2_tokens(s);
  return result;
}

// Trades a refresh token for a new access token. `retry` is passed on to the POST and must be 0
// when the token lock is held. Once the response is allocated it stays with the caller, also on
// failure, to be released by its destroy function.
int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2_private(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response, int retry) {
  static const char kName[] = "qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow";
  if (!response) {
    printf("%s: invalid params\n", kName);
    return QVSDK_ERR_INVALID;
  }
  *response = static_cast<qvsdk_orvanta_oauth2_refresh_response*>(
      qvsdk_orvanta_calloc(1, sizeof(qvsdk_orvanta_oauth2_refresh_response)));
  if (!*response) {
    return QVSDK_ERR_RESPONSE_ALLOC;
  }
  if (!s || !request) {
    printf("%s: invalid params\n", kName);
    return QVSDK_ERR_INVALID;
  }
  if (!request->client_id || !request->client_secret || !request->refresh_token) {
    fprintf(stderr,
            "json_create_request_access_token_via_refresh_flow_request: missing element in request\n");
    fprintf(stderr, "%s: failed building json req\n", kName);
    return QVSDK_ERR_GENERAL;
  }
  cJSON* body = cJSON_CreateObject();
  cJSON_AddStringToObject(body, "client_id", request->client_id);
  cJSON_AddStringToObject(body, "client_secret", request->client_secret);
  cJSON_AddStringToObject(body, "grant_type", "refresh_token");
  cJSON_AddStringToObject(body, "refresh_token", request->refresh_token);
  char* text = cJSON_PrintUnformatted(body);
  cJSON_Delete(body);
  if (!text) {
    fprintf(stderr, "%s: failed building json req\n", kName);
    return QVSDK_ERR_NO_MEMORY;
  }
  qvsdk_json_debug_print(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_HTTP, text, kName, "request");
  char* url = nullptr;
  int result = qvsdk_create_baseurl(&url, "%s/v1/oauth2/token", s->base_url);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_ERROR, "%s: qvsdk_create_baseurl failed %d\n", kName, result);
    cJSON_free(text);
    return result;
  }
  qvsdk_http_response_buffer answer = {};
  int status = 0;
  // Bearer is 0, so the access token being replaced isn't sent. No header list is given, which
  // leaves the JSON Content-Type to be added as the default.
  result = qvsdk_http_post(s, url, text, static_cast<long>(strlen(text)), nullptr, &status, nullptr, &answer,
                           retry, nullptr, 0);
  memset(text, 0, strlen(text));
  cJSON_free(text);
  qvsdk_orvanta_free(url);
  (*response)->header.text = answer.data;
  (*response)->header.status = status;
  // Text and status are already in the response at this point, before the result is tested, so a
  // caller can read the service's error answer.
  if (answer.data) {
    qvsdk_json_debug_print(QVSDK_LOG_SETTINGS, QVSDK_LEVEL_HTTP, answer.data, kName, "response");
  }
  if (result != 0) {
    return result;
  }
  if (!answer.data) {
    fprintf(stderr, "json_parse_request_access_token_via_refresh_flow_response: invalid param\n");
    return QVSDK_ERR_INVALID;
  }
  cJSON* root = cJSON_Parse(answer.data);
  if (!cJSON_IsObject(root)) {
    cJSON_Delete(root);
    fprintf(stderr, "json_parse_request_access_token_via_refresh_flow_response: invalid json\n");
    return QVSDK_ERR_GENERAL;
  }
  (*response)->header.json = root;
  qvsdk_orvanta_oauth2_refresh_response* r = *response;
  return json_get_string(root, "access_token", &r->access_token, 1) |
         json_get_string(root, "refresh_token", &r->refresh_token, 1) |
         json_get_string(root, "token_type", &r->token_type, 0) |
         json_get_string(root, "scope", &r->scope, 0) | json_get_int(root, "expires_in", &r->expires_in, 0);
}

int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response) {
  return qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2_private(s, request, response, 0);
}

int qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow(
    const qvsdk_orvanta_legacy_settings* legacy, const qvsdk_orvanta_oauth2_refresh_request* request,
    qvsdk_orvanta_oauth2_refresh_response** response) {
  qvsdk_orvanta_settings* s = nullptr;
  int result = qvsdk_orvanta_settings_create_from_legacy(legacy, &s);
  if (result != 0) {
    return result;
  }
  result = qvsdk_orvanta_oauth2_request_access_token_via_refresh_flow_v2_private(s, request, response, 0);
  qvsdk_orvanta_settings_destroy(s);
  return result;
}

// http_retry relies on null being accepted here, because the response may not have been allocated
// when the refresh fails.
int qvsdk_orvanta_oauth2_refresh_response_destroy(qvsdk_orvanta_oauth2_refresh_response* response) {
  if (!response) {
    return QVSDK_ERR_INVALID;
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Gets an access token for a device id and token. With `store` set, the call may recover from a
// 401 and can keep the credentials in the settings. http_retry passes 0 because it already holds
// the token lock and took the credentials from the settings.
int qvsdk_orvanta_device_manager_authenticate_v2_private(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_device_manager_authenticate_request* request,
    qvsdk_orvanta_device_manager_authenticate_response** response, int store) {
  static const char kName[] = "qvsdk_orvanta_device_manager_authenticate_v2";
  bool valid = request && s && request->device_id && *request->device_id && request->device_token &&
               *request->device_token;
  int result = qvsdk_operation_start(response, kName, QVSDK_LOG_DEVICE, valid, [&] {
    qvsdk_log(
        QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR,
        "%s: request: %p NULL or settings: %p NULL or device id %p NULL or 0 length or device token %p NULL "
        "or 0 length!\n",
        kName, static_cast<const void*>(request), static_cast<void*>(s),
        request ? static_cast<const void*>(request->device_id) : nullptr,
        request ? static_cast<const void*>(request->device_token) : nullptr);
  });
  if (result != QVSDK_OK) {
    return result;
  }
  QvsdkCall call =
      qvsdk_call_make(kName, QVSDK_LOG_DEVICE, s, &(*response)->header, QvsdkMethod::kGet, nullptr);
  call.retry = store ? 1 : 0;
  result = qvsdk_create_url_with_id(&call.url, "%s/devices/%s/user", s->base_url, request->device_id);
  if (result != 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: qvsdk_create_baseurl failed for URL! %d\n", kName,
              result);
    return result;
  }
  char* tokenLine = nullptr;
  if (qvsdk_create_baseurl(&tokenLine, "Device-Access-Token: %s", request->device_token) != 0) {
    qvsdk_log(QVSDK_LOG_DEVICE, QVSDK_LEVEL_ERROR, "%s: malloc device token hdr failed!\n", kName);
    qvsdk_orvanta_free(call.url);
    return QVSDK_ERR_NO_MEMORY;
  }
  call.lines[0] = "Content-Type: application/json; version=1.1.0";
  call.lines[1] = tokenLine;
  result = qvsdk_call_run(&call);
  memset(tokenLine, 0, strlen(tokenLine));
  qvsdk_orvanta_free(tokenLine);
  // The status is looked at before `result` because the general mapping gives 401 and 403 the same
  // code, while this function reports them apart. After a repeat it is the second answer's status.
  switch ((*response)->header.status) {
    case 403:
      return QVSDK_ERR_DEVICE_FORBIDDEN;
    case 410:
      return QVSDK_ERR_DEVICE_GONE;
    case 401:
      return QVSDK_ERR_DEVICE_UNAUTHORIZED;
    default:
      break;
  }
  if (result != 0) {
    return result;
  }
  if (!(*response)->header.text) {
    return QVSDK_ERR_INVALID;
  }
  cJSON* root = qvsdk_call_answer(&call);
  bool read = false;
  if (root) {
    result = json_get_string(root, "access_token", &(*response)->access_token, 1);
    read = result == 0;
  }
  if (store && (read || !root)) {
    qvsdk_orvanta_settings_set_device_id(s, request->device_id);
    qvsdk_orvanta_settings_set_device_access_token(s, request->device_token);
    // The mode bit is added to those already set, so a refresh mode stays on. Together with the
    // stored id and token it lets http_retry use the device token later.
    uint32_t modes = 0;
    qvsdk_orvanta_settings_get_auth_modes(s, &modes);
    qvsdk_orvanta_settings_set_auth_modes(s, modes | QVSDK_AUTH_DEVICE_TOKEN);
  }
  return result;
}

int qvsdk_orvanta_device_manager_authenticate_v2(
    qvsdk_orvanta_settings* s, const qvsdk_orvanta_device_manager_authenticate_request* request,
    qvsdk_orvanta_device_manager_authenticate_response** response) {
  return qvsdk_orvanta_device_manager_authenticate_v2_private(s, request, response, 1);
}

int qvsdk_orvanta_device_manager_authenticate_response_destroy(
    qvsdk_orvanta_device_manager_authenticate_response* response) {
  if (!response) {
    return qvsdk_response_null("qvsdk_orvanta_device_manager_authenticate_response_destroy");
  }
  qvsdk_response_header_free(&response->header);
  qvsdk_orvanta_free(response);
  return 0;
}

// Sends the prepared call and fills its response header. It takes over the body and the URL: both
// are released and set to null on each path, also on failure, so the caller must not use or free
// them afterwards.
int qvsdk_call_run(QvsdkCall* c) {
  char* bodyText = nullptr;
  if (c->body) {
    bodyText = cJSON_PrintUnformatted(c->body);
    cJSON_Delete(c->body);
    c->body = nullptr;
    if (!bodyText) {
      qvsdk_log_body_failed(c->name, c->module, 0);
      qvsdk_orvanta_free(c->url);
      c->url = nullptr;
      return QVSDK_ERR_NO_MEMORY;
    }
  }
  qvsdk_log(c->module, QVSDK_LEVEL_TRACE, "%s: url: %s\n", c->name, qvLogEscape(c->url).c_str());
  if (bodyText) {
    qvsdk_json_debug_print(c->module, QVSDK_LEVEL_HTTP, bodyText, c->name, "request");
  }
  ztl_object* lines = ztl_list_new();
  if (!lines) {
    qvsdk_log(c->module, QVSDK_LEVEL_ERROR, "%s: ztl_list_create for http_fields failed!\n", c->name);
    cJSON_free(bodyText);
    qvsdk_orvanta_free(c->url);
    c->url = nullptr;
    return QVSDK_ERR_NO_MEMORY;
  }
  for (const char* line : c->lines) {
    if (line) {
      ztl_list_append_string(lines, line);
    }
  }
  qvsdk_http_response_buffer answer = {};
  int status = 0;
  int result;
  const char* what;
  switch (c->method) {
    case QvsdkMethod::kGet:
      what = "qvsdk_http_get";
      result =
          qvsdk_http_get(c->settings, c->url, lines, &status, nullptr, &answer, c->retry, nullptr, c->bearer);
      break;
    case QvsdkMethod::kPost:
      what = "qvsdk_http_post";
      result =
          qvsdk_http_post(c->settings, c->url, bodyText, bodyText ? static_cast<long>(strlen(bodyText)) : 0,
                          lines, &status, nullptr, &answer, c->retry, nullptr, c->bearer);
      break;
    // Also the fallback for a method without a case of its own, which keeps `what` and `result`
    // set on each route.
    case QvsdkMethod::kPut:
    default:
      what = "qvsdk_http_put";
      result = qvsdk_http_put(c->settings, c->url, bodyText, lines, &status, nullptr, &answer, c->retry,
                              nullptr, c->bearer);
      break;
  }
  ztl_list_destroy(lines);
  c->header->status = status;
  c->header->text = answer.data;
  if (answer.data) {
    qvsdk_json_debug_print(c->module, QVSDK_LEVEL_HTTP, answer.data, c->name, "response");
  }
  if (result != 0) {
    qvsdk_log(c->module, QVSDK_LEVEL_ERROR, "%s: %s failed with %d!\n", c->name, what, result);
  }
  cJSON_free(bodyText);
  qvsdk_orvanta_free(c->url);
  c->url = nullptr;
  return result;
}

QvsdkCall qvsdk_call_make(const char* name, uint32_t module, qvsdk_orvanta_settings* settings,
                          qvsdk_orvanta_response_header* header, QvsdkMethod method, const char* accept) {
  // URL and body start out null, and `accept` takes the first of three line slots. The two closing
  // ones are `retry` and `bearer`, so a call repeats after a 401 and sends the access token unless
  // the caller clears them.
  return QvsdkCall{name, module, settings, header, method, nullptr, nullptr, {accept, nullptr, nullptr},
                   1,    1};
}

namespace {

int urlBuilt(QvsdkCall* c, int result) {
  // A failure here releases the body, so callers of qvsdk_call_url can return the code with no
  // cleanup of their own.
  if (result != QVSDK_OK) {
    qvsdk_log_url_failed(c->name, c->module, result);
    cJSON_Delete(c->body);
    c->body = nullptr;
  }
  return result;
}

}  // namespace

int qvsdk_call_url(QvsdkCall* c, const char* format) {
  return urlBuilt(c, qvsdk_create_baseurl(&c->url, format, qvsdk_settings_base_url(c->settings)));
}

int qvsdk_call_url(QvsdkCall* c, const char* format, const char* id) {
  return urlBuilt(c, qvsdk_create_url_with_id(&c->url, format, qvsdk_settings_base_url(c->settings), id));
}

int qvsdk_call_query(QvsdkCall* c, std::initializer_list<QvsdkParam> params) {
  for (const QvsdkParam& p : params) {
    int result = QVSDK_OK;
    // A text is added even if it is empty, a number only when it is above 0. A null text with a
    // number of 0 or less means the parameter isn't sent.
    if (p.text) {
      result = qvsdk_baseurl_add_param(&c->url, p.key, p.text);
    } else if (p.number > 0) {
      result = qvsdk_baseurl_add_int_param(&c->url, p.key, p.number);
    }
    if (result != QVSDK_OK) {
      qvsdk_log(c->module, QVSDK_LEVEL_ERROR, "%s: qvsdk_baseurl_add_param failed %d\n", c->name, result);
      qvsdk_orvanta_free(c->url);
      c->url = nullptr;
      return result;
    }
  }
  return QVSDK_OK;
}

// Runs the call and returns the parsed object through `root`, which stays owned by the response
// header and must not be deleted by the caller. `answer` says how much is demanded of the text
// once the exchange has succeeded.
int qvsdk_call_fetch(QvsdkCall* c, QvsdkAnswer answer, cJSON** root) {
  *root = nullptr;
  int result = qvsdk_call_run(c);
  if (result != QVSDK_OK) {
    return result;
  }
  if (!c->header->text) {
    qvsdk_call_answer(c);
    return answer == QvsdkAnswer::kEmptyRecord ? QVSDK_OK : QVSDK_ERR_INVALID;
  }
  *root = qvsdk_call_answer(c);
  // Text that isn't a JSON object passes for kOptional and kEmptyRecord with a null root, so
  // callers who use these must test it.
  if (*root || answer == QvsdkAnswer::kOptional || answer == QvsdkAnswer::kEmptyRecord) {
    return QVSDK_OK;
  }
  if (answer == QvsdkAnswer::kRequiredNoted) {
    qvsdk_log(c->module, QVSDK_LEVEL_ERROR,
              "%s: cJSON_Parse root returned NULL or root->type not cJSON_Object!\n", c->name);
  }
  return QVSDK_ERR_JSON_MISSING;
}

const cJSON* qvsdk_embedded(const char* name, const cJSON* root, const char* notObject) {
  const cJSON* embedded = cJSON_GetObjectItem(root, "_embedded");
  if (!cJSON_IsObject(embedded)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, notObject, name);
    return nullptr;
  }
  return embedded;
}

// Parses the answer once and keeps the tree in the header, so a later call returns the same tree.
// Pointers into it are valid only until qvsdk_response_header_free deletes it.
cJSON* qvsdk_call_answer(QvsdkCall* c) {
  qvsdk_orvanta_response_header* h = c->header;
  if (!h->text) {
    qvsdk_log(c->module, QVSDK_LEVEL_ERROR,
              "%s(response_json: %p, response: %p): response_string or response NULL!\n", c->name, nullptr,
              static_cast<void*>(h));
    return nullptr;
  }
  if (!h->json) {
    // 64-bit members are read from their digits, not from cJSON's double.
    cJSON* root = json_parse_exact(h->text, strlen(h->text));
    if (!cJSON_IsObject(root)) {
      cJSON_Delete(root);
      qvsdk_log(c->module, QVSDK_LEVEL_ERROR,
                "%s: cJSON_Parse returned NULL or root->type not cJSON_Object!\n", c->name);
      return nullptr;
    }
    h->json = root;
  }
  return h->json;
}

// Releases the answer's text, tree and reserved block and nulls each pointer, so the header can't
// lead to freed memory. The header itself is a member of the response and is freed with it.
void qvsdk_response_header_free(qvsdk_orvanta_response_header* h) {
  qvsdk_orvanta_free(h->text);
  h->text = nullptr;
  cJSON_Delete(h->json);
  h->json = nullptr;
  qvsdk_orvanta_free(h->reserved);
  h->reserved = nullptr;
}

int qvsdk_response_null(const char* name) {
  qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: response pointer NULL!\n", name);
  return QVSDK_ERR_INVALID;
}

// qvsdk_call_run passes a `result` of 0 when the request tree exists but couldn't be printed.
void qvsdk_log_body_failed(const char* name, uint32_t module, int result) {
  qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: create_request failed with %d or request_json NULL!\n", name,
            result);
}

void qvsdk_log_url_failed(const char* name, uint32_t module, int result) {
  qvsdk_log(module, QVSDK_LEVEL_ERROR, "%s: qvsdk_create_baseurl failed %d\n", name, result);
}

// Returns the settings' own string, not a copy, so it must not be freed. The settings have to be
// non-null.
const char* qvsdk_settings_base_url(const qvsdk_orvanta_settings* s) {
  return s->base_url;
}
