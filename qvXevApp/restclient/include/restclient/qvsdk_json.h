// JSON and URL helpers of the REST client: writers that add members to a
// request body, readers that take one member of an answer, URL building with
// percent-encoding, the debug print of bodies and the parsers of page
// information, error arrays and HTTP error bodies.
//
// Readers borrow: a text they return points into the answer's tree, which
// the operation's response owns. Readers return 0, -3 for a null argument,
// -34 for a missing required member (JSON null counts as missing, except
// for the string reader) and -35 for a member of the wrong type; a parse
// step ORs its readers' results and reads on after a failure.
#pragma once

#include <cjson/cJSON.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvsdk_orvanta_page_info {
  int32_t current_page;
  int32_t per_page;
  int32_t total_items;
  int32_t total_pages;
} qvsdk_orvanta_page_info;

typedef struct qvsdk_orvanta_error_item {
  int32_t code;
  const char* description;
  const char* id;
  const char* reason;
} qvsdk_orvanta_error_item;

typedef struct qvsdk_orvanta_http_error {
  const char* error;
  const char* error_description;
  const char** request;  // allocated array of borrowed texts
  int32_t request_count;
} qvsdk_orvanta_http_error;

int cjson_add_string(cJSON* object, const char* name, const char* text, int required);
int cjson_add_int(cJSON* object, const char* name, int32_t value);
// Printed as the exact decimal digits of the 64-bit value.
int cjson_add_int64(cJSON* object, const char* name, int64_t value);
int cjson_add_double(cJSON* object, const char* name, double value);
int cjson_add_bool(cJSON* object, const char* name, int value);

int json_get_string(const cJSON* object, const char* name, const char** out, int required);
int json_get_int(const cJSON* object, const char* name, int32_t* out, int required);
int json_get_int64(const cJSON* object, const char* name, int64_t* out, int required);
int json_get_double(const cJSON* object, const char* name, double* out, int required);
int json_get_bool(const cJSON* object, const char* name, int32_t* out, int required);

// printf into a new text (free with qvsdk_orvanta_free). -3 for null
// arguments, -2 without memory, -1 when the text cannot be formatted.
int qvsdk_create_baseurl(char** out, const char* format, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int qvsdk_url_encode_string(char** out, const char* text);
// Formats (base URL, percent-encoded element) with a format of two "%s".
int qvsdk_create_url_with_id(char** out, const char* format, const char* base_url, const char* element);
// Appends "?key=value" or "&key=value", both encoded; the URL is replaced
// by a longer block. On failure the old text is left as it was.
int qvsdk_baseurl_add_param(char** url, const char* key, const char* value);
int qvsdk_baseurl_add_int_param(char** url, const char* key, int32_t value);

// Logs a JSON text with "password", "email" and every member whose name
// holds "token" or "secret" masked. -1 when the text is null or no JSON.
int qvsdk_json_debug_print(uint32_t module, uint32_t level, const char* json, const char* prefix1,
                           const char* prefix2);

int json_parse_page_info(const cJSON* root, qvsdk_orvanta_page_info* out);
// Items are allocated (free with qvsdk_orvanta_free); texts borrowed.
int json_parse_error_array(const cJSON* object, qvsdk_orvanta_error_item** items, int32_t* count);
int json_parse_http_error(const cJSON* root, qvsdk_orvanta_http_error* out);

#ifdef __cplusplus
}
#endif
