#include "update_handler.h"

#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "csi.h"
#include "csi_lock.h"
#include "http_utils.h"
#include "qvFormWeb.h"
#include "qvLog.h"
#include "update_unpack.h"

namespace {

constexpr int kHashChunk = 16384;
constexpr auto kSettlePause = std::chrono::seconds(2);
constexpr auto kDonePause = std::chrono::seconds(8);

enum OtaState : uint8_t {
  OTA_STORAGE_READY = 6,
  OTA_VERIFYING = 7,
  OTA_REFUSED = 8,
  OTA_FAILED = 9,
  OTA_UNPACKED = 10,
};

std::mutex s_updateMutex;

int setOtaState(uint8_t value) {
  std::lock_guard<std::mutex> csi(qvhttp_csi_mutex());
  return csi_set(QVUPDATE_CSI_OTA_STATE, &value, 1) == 0 ? 0 : 1;
}

void sendStatus(mg_connection* conn, int status) {
  const std::string body = "{ \"status\":\"" + std::to_string(status) + "\" }";
  UTILS_SendReply(conn, "200 OK\r\n", "application/json", body.data(), body.size());
}

// A bare status line and an empty body.
void sendBareStatus(mg_connection* conn, const char* statusAndReason) {
  mg_printf(conn, "HTTP/1.1 %s\r\nContent-Length: 0\r\n%s\r\n", statusAndReason, QVHTTP_CONNECTION_CLOSE);
}

// 0 when the path is a directory, creating it (mode 0777) when missing.
int ensureDirectory(const char* path) {
  struct stat st;
  if (stat(path, &st) == 0) {
    return S_ISDIR(st.st_mode) ? 0 : -1;
  }
  return mkdir(path, 0777) == 0 || (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

bool isDirectory(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void showUpdateForm(mg_connection* conn) {
  std::string page =
      "<HTML><HEAD><TITLE>Zelko Firmware Updater</TITLE></HEAD>\n"
      "<BODY><H1>Upload Firmware</H1>\n"
      "<form method=\"POST\" enctype=\"multipart/form-data\" "
      "\taction=\"";
  page += formValueEscaped(formCurrentRequest().scriptName().c_str());
  page +=
      "\">\n"
      "<input type=\"hidden\" name=\"DirectToSD\" value=\"1\">"
      "<p>Firmware Package:\n"
      "<input type=\"file\" name=\"file\" value=\"\">"
      "<p>\n"
      "<p>Sha1sum:\n"
      "<input type=\"text\" name=\"sha1\" size=\"50\" value=\"\">"
      "<p>\n"
      "<input type=\"submit\" name=\"update\">"
      "</form>\n"
      "</BODY></HTML>\n";
  UTILS_SendReply(conn, "200 OK\r\n", "text/html", page.data(), page.size());
}

struct MdFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The SHA-1 digest of the stored package as 40 lower-case hexadecimal
// digits; false when it cannot be computed. Closes the file.
bool hashPackage(FormFile* file, char digest[41]) {
  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  char chunk[kHashChunk];
  int got = 0;
  while (ok && formFileRead(file, chunk, sizeof chunk, &got) == FORM_OK) {
    ok = EVP_DigestUpdate(ctx.get(), chunk, static_cast<size_t>(got)) == 1;
  }
  formFileClose(file);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &mdLength) != 1 || mdLength != 20) {
    return false;
  }
  for (unsigned int i = 0; i < mdLength; ++i) {
    std::snprintf(digest + 2 * i, 3, "%02x", md[i]);
  }
  return true;
}

// Verifies and unpacks the submitted package; the status of the reply.
int verifyAndUnpack() {
  char fileName[1024];
  if (formFileName("file", fileName, sizeof fileName) != FORM_OK) {
    setOtaState(OTA_REFUSED);
    return UPDATE_NO_FILE;
  }
  char sha1[256];
  formString("sha1", sha1, sizeof sha1);
  int direct = 0;
  formInteger("DirectToSD", &direct, 0);
  if (direct != 1) {
    setOtaState(OTA_REFUSED);
    return UPDATE_NOT_DIRECT;
  }
  FormFile* file = nullptr;
  if (formFileOpen("file", &file) != FORM_OK) {
    setOtaState(OTA_REFUSED);
    return UPDATE_NO_FILE;
  }
  setOtaState(OTA_VERIFYING);
  char digest[41] = {0};
  if (!hashPackage(file, digest) || std::strncmp(sha1, digest, 64) != 0) {
    setOtaState(OTA_FAILED);
    if (g_logLevel >= UTIL_LOG_ERROR) {
      qvUtilKlogMsgLevel(UTIL_LOG_ERROR, __LINE__, "update",
                         "%s:verification failed: sha1_server = '%40.40s', digest_str = '%40.40s'\n",
                         "handleSubmit", qvLogEscape(sha1, strnlen(sha1, 40)).c_str(), digest);
    }
    return UPDATE_SHA1_MISMATCH;
  }
  const int status = unpackFirmware();
  if (status != UPDATE_OK) {
    setOtaState(OTA_FAILED);
  }
  return status;
}

void handleSubmit(mg_connection* conn) {
  const int status = verifyAndUnpack();
  std::remove(FORM_UPLOAD_PATH);
  sendStatus(conn, status);
  if (status == UPDATE_OK) {
    std::this_thread::sleep_for(kDonePause);
    setOtaState(OTA_UNPACKED);
  }
}

void dispatchUpdateRequest(mg_connection* conn) {
  if (formPresent("update") == FORM_OK) {
    handleSubmit(conn);
  } else {
    showUpdateForm(conn);
  }
}

// The storage checks and the size of the body, before anything is read:
// 0 to go on, or after answering.
int checkStorage(mg_connection* conn) {
  if (!isDirectory(UPDATE_CARD_DIR)) {
    sendStatus(conn, UPDATE_NO_CARD);
    return -1;
  }
  if (ensureDirectory(UPDATE_MISC_DIR) != 0) {
    sendStatus(conn, UPDATE_NO_MISC);
    return -1;
  }
  const uint64_t freeBytes = update_free_bytes(UPDATE_CARD_DIR);
  if (freeBytes < QVUPDATE_MIN_FREE_BYTES) {
    sendStatus(conn, UPDATE_NO_SPACE);
    return -1;
  }
  // A POST of unknown length (chunked, or up to the end of the connection)
  // cannot be measured before it is written; other methods carry no body
  // the form library reads.
  const mg_request_info* ri = mg_get_request_info(conn);
  const bool post = ri->request_method != nullptr && strcasecmp(ri->request_method, "POST") == 0;
  const long long length = post ? ri->content_length : 0;
  // Both refusals close the connection (the web server's error reply does)
  // instead of reading and discarding a body that may never end.
  if (length < 0) {
    mg_send_http_error(conn, 411, "%s", "");
    return -1;
  }
  if (static_cast<uint64_t>(length) >= freeBytes) {
    QV_KLOG(UTIL_LOG_ERROR, "update: a body of %lld bytes does not fit in %llu free bytes", length,
            static_cast<unsigned long long>(freeBytes));
    // The body is not read: the connection closes after the answer.
    mg_disable_connection_keep_alive(conn);
    sendStatus(conn, UPDATE_NO_SPACE);
    return -1;
  }
  return 0;
}

}  // namespace

int qvUpdateHandler(mg_connection* conn, void*) {
  std::lock_guard<std::mutex> lock(s_updateMutex);
  formBeginRequest(conn);
  if (checkStorage(conn) != 0) {
    formReleaseRequest();
    return 1;
  }
  setOtaState(OTA_STORAGE_READY);
  std::this_thread::sleep_for(kSettlePause);
  if (ensureDirectory(UPDATE_UNPACK_DIR) != 0) {
    sendStatus(conn, UPDATE_BAD_ARCHIVE);
    formReleaseRequest();
    setOtaState(OTA_REFUSED);
    return 1;
  }
  if (formParseRequest(conn) != 0) {
    // Out of memory (the file buffer included), a body that broke off, or a
    // package that could not be written: nothing of it stays on the card.
    sendBareStatus(conn, "500 Error reading form data");
    formReleaseRequest();
    std::remove(FORM_UPLOAD_PATH);
    setOtaState(OTA_REFUSED);
    return 1;
  }
  dispatchUpdateRequest(conn);
  formReleaseRequest();
  return 1;
}
