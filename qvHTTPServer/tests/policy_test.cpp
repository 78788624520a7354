/*
 * Checks which requests the policy code admits, and the exact text of its policy table. The matrix
 * test asks qvpolicy_decide about combinations of connection source and mode, for a file and for
 * three handler lists; the next two tests vary the method and the list where the matrix admits a
 * plain GET. The last test feeds the start-up registrations through printed and compares the whole
 * output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "conn_source.h"
#include "handler_table.h"
#include "qvpolicy.h"

namespace {

// The three lists end in 5. They differ in the entries before it, which decide the sources and
// modes a handler is open to.
const int kAll[] = {3, 1, 4, 5};
const int kUser[] = {4, 5};
const int kTunnel[] = {1, 5};

using V = PolicyVerdict;

TEST(Policy, MatrixByModeAndSource) {
  // What a plain GET of a file and the three kinds of handler list get, for
  // every source and mode.
  struct Row {
    int source;
    uint32_t mode;
    V file;
    V all;
    V user;
    V tunnel;
  };
  const V A = V::kAdmit, F = V::kRefuseFile, H = V::kRefuseHandler, I = V::kRefuseInvalid;
  // The rows agree with the table printed below: a paired device in mode 2 falls under
  // Wireless-Offload there, and here gets files and the kAll handler but not kUser or kTunnel. The
  // last four rows hold an unknown source or a mode past 2, which must give kRefuseInvalid
  // whatever is asked for.
  const Row rows[] = {
      {CONN_UNKNOWN_SELF_SIGNED, 0, A, A, A, H},
      {CONN_UNKNOWN_SELF_SIGNED, 1, F, H, H, H},
      {CONN_UNKNOWN_SELF_SIGNED, 2, F, H, H, H},
      {CONN_PAIRED_DEVICE, 0, A, A, A, H},
      {CONN_PAIRED_DEVICE, 1, F, H, H, H},
      {CONN_PAIRED_DEVICE, 2, A, A, H, H},
      {CONN_CA_ERROR, 0, F, H, H, H},
      {CONN_UNKNOWN_USER, 2, F, H, H, H},
      {CONN_KNOWN_CA_ERROR, 0, F, H, H, H},
      {CONN_REGISTERED_DEVICE, 0, A, A, A, H},
      {CONN_REGISTERED_DEVICE, 2, A, A, H, H},
      {CONN_NON_TLS, 0, A, A, A, H},
      {CONN_NON_TLS, 1, F, H, H, H},
      {CONN_NON_TLS, 2, F, H, H, H},
      {CONN_INTERNAL_8000, 0, A, A, H, A},
      {CONN_INTERNAL_8000, 1, A, A, H, A},
      {CONN_INTERNAL_8000, 2, A, A, H, A},
      {CONN_INTERNAL_8001, 0, F, H, H, H},
      {CONN_INTERNAL_8001, 2, F, H, H, H},
      {CONN_SOURCE_UNKNOWN, 0, I, I, I, I},
      {CONN_NON_TLS, 3, I, I, I, I},
      {CONN_INTERNAL_8000, 0xffffffffu, I, I, I, I},
      {-1, 0, I, I, I, I},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("source " + std::to_string(r.source) + " mode " + std::to_string(r.mode));
    EXPECT_EQ(qvpolicy_decide(r.source, r.mode, "GET", false, nullptr), r.file);
    // The handler calls use POST, GET and PUT on purpose: unlike files, handlers are not limited
    // to GET here.
    EXPECT_EQ(qvpolicy_decide(r.source, r.mode, "POST", true, kAll), r.all);
    EXPECT_EQ(qvpolicy_decide(r.source, r.mode, "GET", true, kUser), r.user);
    EXPECT_EQ(qvpolicy_decide(r.source, r.mode, "PUT", true, kTunnel), r.tunnel);
  }
}

TEST(Policy, FilesOnlyByGetExactly) {
  // The matrix admits a plain GET for this source and mode, so a refusal here can come from the
  // method alone. Lower case, a longer word, an empty string and null must all fail to pass as
  // GET.
  for (const char* method : {"HEAD", "POST", "get", "GETX", "", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(qvpolicy_decide(CONN_NON_TLS, 0, method, false, nullptr), V::kRefuseFile);
  }
  EXPECT_EQ(qvpolicy_decide(CONN_NON_TLS, 0, nullptr, false, nullptr), V::kRefuseFile);
}

TEST(Policy, HandlerWithoutListOrWithUnterminatedListIsRefusedSafely) {
  EXPECT_EQ(qvpolicy_decide(CONN_NON_TLS, 0, "GET", true, nullptr), V::kRefuseHandler);
  // Sixteen entries without the terminator: read no further.
  const int endless[32] = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4};
  // The seventeenth entry is 4, and kUser shows that a list with 4 is admitted for this source and
  // mode. Reading past sixteen entries would therefore turn the refusal into an admission.
  EXPECT_EQ(qvpolicy_decide(CONN_NON_TLS, 0, "GET", true, endless), V::kRefuseHandler);
}

TEST(Policy, ModeNames) {
  EXPECT_STREQ(qvpolicy_mode_name(0), "Access point");
  EXPECT_STREQ(qvpolicy_mode_name(1), "Camera as hub");
  EXPECT_STREQ(qvpolicy_mode_name(2), "Network mode");
  EXPECT_EQ(qvpolicy_mode_name(3), nullptr);
}

std::string printed(const std::vector<RegisteredHandler>& handlers) {
  std::vector<const RegisteredHandler*> list;
  for (const RegisteredHandler& h : handlers) {
    list.push_back(&h);
  }
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  qvpolicy_print_table_to(out, list.data(), static_cast<int>(list.size()));
  // The stream's text and size can be relied on only after a flush or close, so this comes before
  // result is built. The buffer then belongs to the caller, hence the free.
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(Policy, TablePrintWithTheStartUpRegistrations) {
  std::vector<RegisteredHandler> handlers;
  for (const HandlerRegistration& r : qvhttp_handler_table()) {
    RegisteredHandler h{};
    std::snprintf(h.path, sizeof h.path, "%s", r.path);
    h.policies = r.policies;
    handlers.push_back(h);
  }
  // These paths appear under three policies; qvCert is added for the tunnel alone and qvUpdate for
  // the user endpoints alone.
  const std::string seven =
      " /modlet /qv/qvModlet /qv/qvCamera /qv/qvControl /qv/qvMediaOp /qv/qvMediaList /qv/qvMediaMetadata";
  // The comparison covers every character, including the order of the subscribers and the trailing
  // spaces of the 25-character columns. A change to the start-up registrations that alters a
  // subscriber line needs the same change here.
  const std::string expected =
      "\nPOLICIES\n"
      "\n== Allow-None ==\nAll handlers blocked\nSubscribers: \nFile download forbidden\n"
      "\n== qvTunnel ==\nSubscribers: " +
      seven +
      " /qv/qvCert\nFile download permitted\n"
      "\n== TLS-Pairing(disabled) ==\nAll handlers blocked\nSubscribers: \nFile download forbidden\n"
      "\n== Wireless-Offload ==\nSubscribers: " +
      seven +
      "\nFile download permitted\n"
      "\n== User-Endpoints ==\nSubscribers: " +
      seven +
      " /qv/qvUpdate\nFile download permitted\n"
      "\nPOLICY TABLE             Access point             Camera as hub            Network mode             "
      "\n"
      "UNKNOWN_SELF_SIGNED      User-Endpoints           Allow-None               TLS-Pairing(disabled)    \n"
      "PAIRED_DEVICE            User-Endpoints           Allow-None               Wireless-Offload         \n"
      "CA_ERROR                 Allow-None               Allow-None               Allow-None               \n"
      "UNKNOWN_USER             Allow-None               Allow-None               Allow-None               \n"
      "KNOWN_CA_ERROR           Allow-None               Allow-None               Allow-None               \n"
      "REGISTERED_DEVICE        User-Endpoints           Allow-None               Wireless-Offload         \n"
      "NON_TLS_CONNECTION       User-Endpoints           Allow-None               Allow-None               \n"
      "INTERNAL_CONNECTION_8000 qvTunnel                 qvTunnel                 qvTunnel                 \n"
      "INTERNAL_CONNECTION_8001 Allow-None               Allow-None               Allow-None               \n"
      "CONN_SOURCE_UNKNOWN      Allow-None               Allow-None               Allow-None               \n"
      "\n\n";
  EXPECT_EQ(printed(handlers), expected);
}

}  // namespace
