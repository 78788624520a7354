// The HTTP interface of the REST client: a table of seven operations over a
// request object, and its default binding over libcurl's easy interface.
// The request layer only ever calls the table, so tests and other transfer
// libraries can stand in for libcurl.
//
// A request object belongs to the thread that created it and lives for one
// exchange: create, setopt calls, optional form fields, perform, getinfo,
// destroy. Header lines given with option 102 must not hold CR, LF or other
// control bytes: such a line is refused (-3), so outside text can never add
// a header of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvsdk_orvanta_http_request qvsdk_orvanta_http_request;

enum qvsdk_http_option {
  QVSDK_HTTP_OPT_REQUEST_TYPE = 100,
  QVSDK_HTTP_OPT_URL = 101,
  QVSDK_HTTP_OPT_HEADER = 102,
  QVSDK_HTTP_OPT_WRITE_FUNCTION = 105,
  QVSDK_HTTP_OPT_READ_FUNCTION = 106,
  QVSDK_HTTP_OPT_PROGRESS_FUNCTION = 107,
  QVSDK_HTTP_OPT_READ_DATA = 108,
  QVSDK_HTTP_OPT_WRITE_DATA = 109,
  QVSDK_HTTP_OPT_PROGRESS_DATA = 110,
  QVSDK_HTTP_OPT_BODY_SIZE = 111,
  QVSDK_HTTP_OPT_VERBOSE = 112,
  QVSDK_HTTP_OPT_USER_AGENT = 113,
  QVSDK_HTTP_OPT_VERIFY_PEER = 114,
  QVSDK_HTTP_OPT_VERIFY_HOST = 115,
  QVSDK_HTTP_OPT_BODY_SIZE_LARGE = 116,
  QVSDK_HTTP_OPT_METHOD = 117,
  QVSDK_HTTP_OPT_LOW_SPEED_LIMIT = 118,
  QVSDK_HTTP_OPT_LOW_SPEED_TIME = 119,
  QVSDK_HTTP_OPT_RESUME_FROM = 120,
  QVSDK_HTTP_OPT_UPLOAD_SIZE = 121,
  QVSDK_HTTP_OPT_CONNECT_TIMEOUT = 122,
  QVSDK_HTTP_OPT_VERBOSE_STREAM = 123,
  QVSDK_HTTP_OPT_HEADER_LIST = 124,
  QVSDK_HTTP_OPT_CA_PATH = 125,
  QVSDK_HTTP_OPT_CLIENT_CERT = 126,
  QVSDK_HTTP_OPT_CLIENT_CERT_TYPE = 127,
  QVSDK_HTTP_OPT_CLIENT_KEY = 128,
  QVSDK_HTTP_OPT_CLIENT_KEY_TYPE = 129,
  QVSDK_HTTP_OPT_CLIENT_KEY_PASSWORD = 130,
  QVSDK_HTTP_OPT_CA_INFO = 131,
  QVSDK_HTTP_OPT_NO_BODY = 132,
  QVSDK_HTTP_OPT_HEADER_IN_BODY = 133
};

enum qvsdk_http_request_type {
  QVSDK_HTTP_GET = 1000,
  QVSDK_HTTP_HEAD = 1001,
  QVSDK_HTTP_POST = 1002,
  QVSDK_HTTP_PUT = 1003,
  QVSDK_HTTP_DELETE = 1004,
  QVSDK_HTTP_FORM_POST = 1007,
  QVSDK_HTTP_UPLOAD = 1008
};

enum qvsdk_http_info { QVSDK_HTTP_INFO_EFFECTIVE_URL = 500, QVSDK_HTTP_INFO_RESPONSE_CODE = 501 };

enum qvsdk_http_form_option { QVSDK_HTTP_FORM_FIELD = 1, QVSDK_HTTP_FORM_STREAM = 16 };

typedef struct qvsdk_orvanta_http_ifc {
  qvsdk_orvanta_http_request* (*http_request_create)(void);
  int (*http_request_destroy)(qvsdk_orvanta_http_request* request);
  int (*http_request_setopt)(qvsdk_orvanta_http_request* request, int option, intptr_t value);
  int (*http_request_getinfo)(qvsdk_orvanta_http_request* request, int info, void* out);
  int (*http_request_formadd)(qvsdk_orvanta_http_request* request, int option, ...);
  char* (*http_request_escape)(qvsdk_orvanta_http_request* request, const char* text, int length);
  int (*http_request_perform)(qvsdk_orvanta_http_request* request);
} qvsdk_orvanta_http_ifc;

extern const qvsdk_orvanta_http_ifc* const qvsdk_orvanta_http_ifc_default;

qvsdk_orvanta_http_request* qvsdk_orvanta_http_request_create_curl(void);
int qvsdk_orvanta_http_request_destroy_curl(qvsdk_orvanta_http_request* request);
int qvsdk_orvanta_http_request_setopt_curl(qvsdk_orvanta_http_request* request, int option, intptr_t value);
int qvsdk_orvanta_http_request_getinfo_curl(qvsdk_orvanta_http_request* request, int info, void* out);
int qvsdk_orvanta_http_request_formadd_curl(qvsdk_orvanta_http_request* request, int option, ...);
// The caller frees the result with curl_free.
char* qvsdk_orvanta_http_request_escape_curl(qvsdk_orvanta_http_request* request, const char* text,
                                             int length);
int qvsdk_orvanta_http_request_perform_curl(qvsdk_orvanta_http_request* request);
// Bit 1 (receive) or 4 (send) pauses the transfer both ways; neither resumes it.
int qvsdk_orvanta_http_request_pause_curl(qvsdk_orvanta_http_request* request, int bits);
// Header callback of option 124: appends each answer header line, without
// its trailing blanks and line ends, to the ztl list given as data.
size_t qvsdk_orvanta_response_header_callback_curl(char* data, size_t size, size_t count, void* list);

// True when the header value (or line) holds no CR, LF or other control
// byte but tab.
int qvsdk_http_header_text_safe(const char* text);

#ifdef __cplusplus
}
#endif
