/*
 * Builds and reads JSON members on top of cJSON, puts request URLs together, and turns error and
 * paging replies into plain structs. The number and boolean readers share readScalar, which
 * settles missing members and types and leaves the conversion to two small functions per reader.
 * The URL helpers build on each other: parameters and ids are percent-encoded first and then
 * formatted by qvsdk_create_baseurl. Strings read from JSON point into the cJSON tree, so the tree
 * has to outlive them and the structs that hold them, while built URLs are new memory for the
 * caller to release with qvsdk_orvanta_free.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "qvJson64.h"
#include "restclient/qvsdk_json.h"
#include "restclient/qvsdk_result.h"
#include "restclient/qvsdk_runtime.h"

namespace {

// A member that is missing or JSON null reads as missing.
const cJSON* member(const cJSON* object, const char* name) {
  const cJSON* item = cJSON_GetObjectItem(object, name);
  return item && !cJSON_IsNull(item) ? item : nullptr;
}

// An optional member that is absent gives 0 and leaves the output as it was, so callers can preset
// a default.
int missing(int required) {
  return required ? QVSDK_ERR_JSON_MISSING : 0;
}

// The shape the number readers share: a missing member (JSON null counts as
// missing), a boolean as 1 or 0, a number (and, where `raw` is set, the raw
// digits the exact parser keeps for 64-bit members), a text; anything else
// is the wrong type.
template <class T, class FromNumber, class FromText>
int readScalar(const cJSON* object, const char* name, T* out, int required, bool raw, FromNumber fromNumber,
               FromText fromText) {
  // The checks run in this order: arguments, presence, then type. fromNumber and fromText get a
  // value of the right kind and only have to judge its content.
  if (!object || !name || !out) {
    return QVSDK_ERR_INVALID;
  }
  const cJSON* item = member(object, name);
  if (!item) {
    return missing(required);
  }
  if (cJSON_IsBool(item)) {
    *out = cJSON_IsTrue(item) ? 1 : 0;
    return QVSDK_OK;
  }
  // Raw items are accepted only where the reader asks for them; for the other readers they are the
  // wrong type.
  if (cJSON_IsNumber(item) || (raw && cJSON_IsRaw(item))) {
    return fromNumber(item, out);
  }
  if (cJSON_IsString(item)) {
    return fromText(item->valuestring, out);
  }
  return QVSDK_ERR_JSON_TYPE;
}

bool encoded(unsigned char c) {
  // Letters, digits and - . _ ~ are left alone. The slash (47) is encoded, so an id that contains
  // one stays a single path segment, and so are ? & = and %, which would change the shape of the
  // query.
  return c == 10 || c == 13 || (c >= 32 && c <= 44) || c == 47 || (c >= 58 && c <= 64) ||
         (c >= 91 && c <= 94) || c == 96 || (c >= 123 && c <= 125) || c >= 128;
}

bool secretName(const char* name) {
  if (!name) {
    return false;
  }
  static const char* const kWords[] = {"token", "secret", "password"};
  for (const char* word : kWords) {
    size_t length = strlen(word);
    // Tries the word at each position, ignoring case, so "accessToken" matches at its "Token".
    // Near the end of the name strncasecmp stops at the NUL.
    for (const char* p = name; *p; ++p) {
      if (strncasecmp(p, word, length) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Masks the values of credential members at every depth, in place.
void maskSecrets(cJSON* node) {
  for (cJSON* child = node ? node->child : nullptr; child; child = child->next) {
    bool scalar = cJSON_IsString(child) || cJSON_IsRaw(child) || cJSON_IsNumber(child);
    // Only object members have a name to judge; array elements are reached through the recursion
    // below.
    if (cJSON_IsObject(node) && scalar && secretName(child->string)) {
      static const char kMask[] = "**********";
      // Taken from cJSON's allocator because cJSON_Delete will later free it as the item's
      // valuestring.
      char* mask = static_cast<char*>(cJSON_malloc(sizeof kMask));
      if (!mask) {
        continue;
      }
      memcpy(mask, kMask, sizeof kMask);
      if (child->valuestring) {
        cJSON_free(child->valuestring);
      }
      child->valuestring = mask;
      // A number or raw item becomes a string here; otherwise the printer would ignore the mask
      // and write the old value.
      child->type = cJSON_String;
      continue;
    }
    maskSecrets(child);
  }
}

}  // namespace

// A null text is an error only when the member is required; otherwise the member is left out and
// the result is 0.
int cjson_add_string(cJSON* object, const char* name, const char* text, int required) {
  if (!object || !name) {
    return QVSDK_ERR_GENERAL;
  }
  if (!text) {
    if (required) {
      qvsdk_log(QVSDK_LOG_JSON, QVSDK_LEVEL_ERROR, "%s: Missing required parameter: %s\n", "cjson_add_string",
                name);
      return QVSDK_ERR_JSON_MISSING;
    }
    return 0;
  }
  cJSON_AddItemToObject(object, name, cJSON_CreateString(text));
  return 0;
}

int cjson_add_int(cJSON* object, const char* name, int32_t value) {
  if (!object || !name) {
    return QVSDK_ERR_GENERAL;
  }
  cJSON_AddItemToObject(object, name, cJSON_CreateNumber(value));
  return 0;
}

int cjson_add_int64(cJSON* object, const char* name, int64_t value) {
  if (!object || !name) {
    return QVSDK_ERR_GENERAL;
  }
  // A cJSON number is a double, which holds each integer exactly only up to 2^53 =
  // 9007199254740992, so 64-bit values do not go through cJSON_CreateNumber.
  cJSON_AddItemToObject(object, name, json_create_i64(value));
  return 0;
}

int cjson_add_double(cJSON* object, const char* name, double value) {
  if (!object || !name) {
    return QVSDK_ERR_GENERAL;
  }
  cJSON_AddItemToObject(object, name, cJSON_CreateNumber(value));
  return 0;
}

int cjson_add_bool(cJSON* object, const char* name, int value) {
  if (!object || !name) {
    return QVSDK_ERR_GENERAL;
  }
  cJSON_AddItemToObject(object, name, cJSON_CreateBool(value != 0));
  return 0;
}

// Unlike the number readers, this one treats JSON null as a value: it sets the output to null and
// returns 0 even for a required member. A missing member leaves the output untouched. The text
// belongs to the tree and must not be freed.
int json_get_string(const cJSON* object, const char* name, const char** out, int required) {
  if (!object || !name || !out) {
    return QVSDK_ERR_INVALID;
  }
  const cJSON* item = cJSON_GetObjectItem(object, name);
  if (!item) {
    return missing(required);
  }
  if (cJSON_IsNull(item)) {
    *out = nullptr;
    return 0;
  }
  if (!cJSON_IsString(item)) {
    return QVSDK_ERR_JSON_TYPE;
  }
  *out = item->valuestring;
  return 0;
}

int json_get_int(const cJSON* object, const char* name, int32_t* out, int required) {
  return readScalar(
      object, name, out, required, false,
      [](const cJSON* item, int32_t* value) {
        *value = item->valueint;
        return QVSDK_OK;
      },
      [](const char* text, int32_t* value) {
        char* end = nullptr;
        *value = static_cast<int32_t>(strtol(text, &end, 10));
        // The whole text has to be digits: "12ab" gives the type error, though the output already
        // holds 12 by then.
        return *end == '\0' ? QVSDK_OK : QVSDK_ERR_JSON_TYPE;
      });
}

int json_get_int64(const cJSON* object, const char* name, int64_t* out, int required) {
  return readScalar(
      object, name, out, required, true,
      [](const cJSON* item, int64_t* value) {
        // Read into a local first, so a number that does not convert leaves the output unchanged.
        int64_t exact = 0;
        if (!json_item_i64(item, 10, &exact)) {
          return QVSDK_ERR_JSON_TYPE;
        }
        *value = exact;
        return QVSDK_OK;
      },
      [](const char* text, int64_t* value) {
        char* end = nullptr;
        // strtoull reports overflow only through errno and does not clear it on success, so an
        // older error has to be reset first. "-5" is negated in unsigned arithmetic and comes back
        // as -5 through the cast.
        errno = 0;
        *value = static_cast<int64_t>(strtoull(text, &end, 10));
        return *end == '\0' && errno == 0 ? QVSDK_OK : QVSDK_ERR_JSON_TYPE;
      });
}

int json_get_double(const cJSON* object, const char* name, double* out, int required) {
  return readScalar(
      object, name, out, required, false,
      [](const cJSON* item, double* value) {
        *value = item->valuedouble;
        return QVSDK_OK;
      },
      [](const char* text, double* value) {
        char* end = nullptr;
        *value = strtod(text, &end);
        return *end == '\0' ? QVSDK_OK : QVSDK_ERR_JSON_TYPE;
      });
}

int json_get_bool(const cJSON* object, const char* name, int32_t* out, int required) {
  return readScalar(
      object, name, out, required, false,
      [](const cJSON* item, int32_t* value) {
        // Only the exact numbers 0 and 1 count as booleans; 2 or 0.5 is the wrong type.
        if (item->valuedouble != 0 && item->valuedouble != 1) {
          return QVSDK_ERR_JSON_TYPE;
        }
        *value = item->valuedouble == 1 ? 1 : 0;
        return QVSDK_OK;
      },
      [](const char* text, int32_t* value) {
        static const struct {
          const char* prefix;
          int32_t value;
        } kWords[] = {{"true", 1}, {"false", 0}, {"1", 1}, {"0", 0}, {"yes", 1}, {"no", 0}};
        for (const auto& word : kWords) {
          // Compares just the length of the listed word, ignoring case, and the first match wins:
          // "TRUE" and "true " both give 1.
          if (strncasecmp(text, word.prefix, strlen(word.prefix)) == 0) {
            *value = word.value;
            return QVSDK_OK;
          }
        }
        return QVSDK_ERR_JSON_TYPE;
      });
}

// Formats twice, first to measure and then to write. The output is null after any failure past the
// argument check. The previous value of the output is overwritten, not freed.
int qvsdk_create_baseurl(char** out, const char* format, ...) {
  if (!out || !format) {
    return QVSDK_ERR_INVALID;
  }
  *out = nullptr;
  va_list args;
  va_start(args, format);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    return QVSDK_ERR_GENERAL;
  }
  char* text = static_cast<char*>(qvsdk_orvanta_malloc(static_cast<size_t>(length) + 1));
  if (!text) {
    return QVSDK_ERR_NO_MEMORY;
  }
  // The first pass used up the argument list, so it has to be started again.
  va_start(args, format);
  int written = vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
  va_end(args);
  if (written != length) {
    // A URL that came out differently the second time is no URL at all.
    qvsdk_orvanta_free(text);
    return QVSDK_ERR_GENERAL;
  }
  *out = text;
  return 0;
}

// Counts first, then writes. "a b/c" needs 1 + 3 + 1 + 3 + 1 = 9 bytes and becomes "a%20b%2Fc".
// Text that is already encoded gets encoded again, "%20" turning into "%2520". On failure the
// output is not touched.
int qvsdk_url_encode_string(char** out, const char* text) {
  if (!out || !text) {
    return QVSDK_ERR_INVALID;
  }
  size_t length = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    length += encoded(*p) ? 3 : 1;
  }
  char* copy = static_cast<char*>(qvsdk_orvanta_malloc(length + 1));
  if (!copy) {
    return QVSDK_ERR_NO_MEMORY;
  }
  static const char kHex[] = "0123456789ABCDEF";
  char* w = copy;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (encoded(*p)) {
      *w++ = '%';
      *w++ = kHex[*p >> 4];
      *w++ = kHex[*p & 15];
    } else {
      *w++ = static_cast<char>(*p);
    }
  }
  *w = '\0';
  *out = copy;
  return 0;
}

// The format must take two strings, the base url and then the encoded element. The base url is
// inserted as it is, so its slashes survive.
int qvsdk_create_url_with_id(char** out, const char* format, const char* base_url, const char* element) {
  char* encodedElement = nullptr;
  int result = qvsdk_url_encode_string(&encodedElement, element);
  if (result != 0) {
    if (out) {
      *out = nullptr;
    }
    return result;
  }
  result = qvsdk_create_baseurl(out, format, base_url, encodedElement);
  qvsdk_orvanta_free(encodedElement);
  return result;
}

// Replaces the url with a longer one and frees the old, which must therefore come from the same
// allocator as qvsdk_create_baseurl's. On failure the old url stays valid and in place.
int qvsdk_baseurl_add_param(char** url, const char* key, const char* value) {
  if (!url || !*url || !key || !value) {
    return QVSDK_ERR_INVALID;
  }
  char* encodedKey = nullptr;
  char* encodedValue = nullptr;
  int result = qvsdk_url_encode_string(&encodedKey, key);
  if (result == 0) {
    result = qvsdk_url_encode_string(&encodedValue, value);
  }
  if (result == 0) {
    char* grown = nullptr;
    // The first parameter gets "?" and later ones "&": "/a" becomes "/a?k=v" and then
    // "/a?k=v&x=y". The result goes to a separate pointer because qvsdk_create_baseurl clears its
    // output first.
    result = qvsdk_create_baseurl(&grown, "%s%c%s=%s", *url, strchr(*url, '?') ? '&' : '?', encodedKey,
                                  encodedValue);
    if (result == 0) {
      qvsdk_orvanta_free(*url);
      *url = grown;
    }
  }
  qvsdk_orvanta_free(encodedKey);
  qvsdk_orvanta_free(encodedValue);
  return result;
}

int qvsdk_baseurl_add_int_param(char** url, const char* key, int32_t value) {
  if (!url || !*url || !key) {
    return QVSDK_ERR_INVALID;
  }
  // The longest value, "-2147483648", takes 11 characters and the NUL.
  char digits[16];
  snprintf(digits, sizeof digits, "%d", value);
  return qvsdk_baseurl_add_param(url, key, digits);
}

// Works on a parsed copy, so the caller's text is unchanged. The result tells whether the text
// parsed, with logging on or off, so callers may use it as a check.
int qvsdk_json_debug_print(uint32_t module, uint32_t level, const char* json, const char* prefix1,
                           const char* prefix2) {
  if (!json) {
    return QVSDK_ERR_GENERAL;
  }
  if (!qvsdk_log_enabled(module | QVSDK_LOG_HTTP, level)) {
    // Nothing would be written; a text that does not parse still says so.
    cJSON* probe = cJSON_Parse(json);
    int result = probe ? 0 : QVSDK_ERR_GENERAL;
    cJSON_Delete(probe);
    return result;
  }
  cJSON* root = cJSON_Parse(json);
  if (!root) {
    return QVSDK_ERR_GENERAL;
  }
  static const char* const kHidden[] = {"password", "email"};
  for (const char* name : kHidden) {
    // At the top level these two are replaced whatever their type, objects and arrays included,
    // and move to the end of the output. maskSecrets then handles the scalar members.
    if (cJSON_GetObjectItem(root, name)) {
      cJSON_DeleteItemFromObject(root, name);
      cJSON_AddItemToObject(root, name, cJSON_CreateString("**********"));
    }
  }
  maskSecrets(root);
  char* text = cJSON_Print(root);
  cJSON_Delete(root);
  if (!text) {
    return QVSDK_ERR_GENERAL;
  }
  uint32_t logModule = module | QVSDK_LOG_HTTP;
  if (prefix1 && prefix2) {
    qvsdk_log(logModule, level, "%s %s: %s\n", prefix1, prefix2, text);
  } else if (prefix1 || prefix2) {
    qvsdk_log(logModule, level, "%s: %s\n", prefix1 ? prefix1 : prefix2, text);
  } else {
    qvsdk_log(logModule, level, "%s\n", text);
  }
  // Printed by cJSON and so returned to cJSON's allocator.
  cJSON_free(text);
  return 0;
}

int json_parse_page_info(const cJSON* root, qvsdk_orvanta_page_info* out) {
  const cJSON* pages = root ? cJSON_GetObjectItem(root, "_pages") : nullptr;
  if (!out || !cJSON_IsObject(pages)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR,
              "%s: json_parse_page_info returned NULL or page->type not cJSON_Object!\n",
              "json_parse_page_info");
    return QVSDK_ERR_JSON_MISSING;
  }
  // The single | is deliberate in effect: each of the four readers runs, so the fields that are
  // present get filled even when another is missing. The combined codes are only good for a test
  // against 0.
  return json_get_int(pages, "current_page", &out->current_page, 1) |
         json_get_int(pages, "per_page", &out->per_page, 1) |
         json_get_int(pages, "total_items", &out->total_items, 1) |
         json_get_int(pages, "total_pages", &out->total_pages, 1);
}

// Reads a list of errors from "errors" or, if that is absent, "_errors". No list or an empty one
// gives 0 with null and a count of 0. The array is the caller's to free, while the strings in it
// belong to the tree.
int json_parse_error_array(const cJSON* object, qvsdk_orvanta_error_item** items, int32_t* count) {
  if (!items || !count) {
    return QVSDK_ERR_INVALID;
  }
  *items = nullptr;
  *count = 0;
  if (!object) {
    return 0;
  }
  const cJSON* errors = cJSON_GetObjectItem(object, "errors");
  if (!errors) {
    errors = cJSON_GetObjectItem(object, "_errors");
  }
  if (!errors) {
    return 0;
  }
  if (!cJSON_IsArray(errors)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse errors type not cJSON_Array!\n",
              "json_parse_error_array");
    return QVSDK_ERR_JSON_MISSING;
  }
  int size = cJSON_GetArraySize(errors);
  if (size == 0) {
    return 0;
  }
  // Zero-filled, so fields that are missing from an element read as null or 0.
  auto* array =
      static_cast<qvsdk_orvanta_error_item*>(qvsdk_orvanta_calloc(size, sizeof(qvsdk_orvanta_error_item)));
  if (!array) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: malloc failed for errors items %d\n",
              "json_parse_error_array", size);
    return QVSDK_ERR_NO_MEMORY;
  }
  int result = 0;
  for (int i = 0; i < size; ++i) {
    const cJSON* element = cJSON_GetArrayItem(errors, i);
    if (!element) {
      result |= QVSDK_ERR_JSON_MISSING;
      continue;
    }
    // A bad element does not stop the loop; its code is collected in the result.
    result |= json_get_string(element, "reason", &array[i].reason, 0);
    result |= json_get_int(element, "code", &array[i].code, 1);
    result |= json_get_string(element, "description", &array[i].description, 1);
    result |= json_get_string(element, "id", &array[i].id, 0);
  }
  *items = array;
  *count = size;
  return result;
}

// Here "errors" is an object whose "request" member is an array, unlike the plain list that
// json_parse_error_array reads. The request fields of the output are written only for an array
// with elements, so the caller has to clear the struct beforehand.
int json_parse_http_error(const cJSON* root, qvsdk_orvanta_http_error* out) {
  if (!root || !out) {
    return QVSDK_ERR_INVALID;
  }
  int result = json_get_string(root, "error", &out->error, 1) |
               json_get_string(root, "error_description", &out->error_description, 1);
  const cJSON* errors = cJSON_GetObjectItem(root, "errors");
  if (!errors) {
    return result;
  }
  if (!cJSON_IsObject(errors)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse errors type not cJSON_Object!\n",
              "json_parse_http_error");
    return QVSDK_ERR_JSON_MISSING;
  }
  const cJSON* request = cJSON_GetObjectItem(errors, "request");
  if (!request) {
    return result;
  }
  if (!cJSON_IsArray(request)) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: cJSON_Parse request type not cJSON_Array!\n",
              "json_parse_http_error");
    return QVSDK_ERR_JSON_MISSING;
  }
  int size = cJSON_GetArraySize(request);
  if (size == 0) {
    return result;
  }
  auto* texts = static_cast<const char**>(qvsdk_orvanta_calloc(size, sizeof(char*)));
  if (!texts) {
    qvsdk_log(QVSDK_LOG_MEDIA, QVSDK_LEVEL_ERROR, "%s: calloc failed for error->request %d\n",
              "json_parse_http_error", size);
    return QVSDK_ERR_NO_MEMORY;
  }
  for (int i = 0; i < size; ++i) {
    const cJSON* element = cJSON_GetArrayItem(request, i);
    if (!element) {
      result |= QVSDK_ERR_JSON_MISSING;
    } else if (cJSON_IsString(element)) {
      texts[i] = element->valuestring;
    }
  }
  // The pointer array is new memory for the caller to free; the texts it points to stay with the
  // tree.
  out->request = texts;
  out->request_count = size;
  return result;
}
