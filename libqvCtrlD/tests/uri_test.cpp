// The URI registry without the control daemon: the default rows are added
// directly; the open and close of the whole URI interface are in the
// sandbox test of the client.
#include "qvcontrol_if_uri.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvErrno.h"

namespace {

// What the handlers below saw, in order.
std::vector<std::string> g_calls;
// The result Pre returns. Any value but 0 must keep the handler from running.
int g_preResult = 0;

// Leaves its parameters in two places, the call list and the output buffer, so a test can check
// either the call or the written answer.
int RecordingHandler(const char* params, void* out, unsigned short outSize) {
  g_calls.push_back(std::string("handler:") + params);
  std::snprintf(static_cast<char*>(out), outSize, "{\"params\":\"%s\"}", params);
  return 0;
}
// Returns 7, so a test sees from the result that this handler ran and that its value was passed
// through unchanged.
int OtherHandler(const char* params, void*, unsigned short) {
  g_calls.push_back(std::string("other:") + params);
  return 7;
}
int Pre() {
  g_calls.push_back("pre");
  return g_preResult;
}
void Post() {
  g_calls.push_back("post");
}
// Takes its own row out of the registry while the dispatcher is still in the middle of serving
// that row.
int RemovesItself(const char*, void*, unsigned short) {
  g_calls.push_back("removes itself");
  qvcontrol_uri_remove_handler("self", nullptr);
  return 0;
}

// The registry is global, so a test must leave it empty: a row left behind would make
// add_default_handlers in the next SetUp fail on the duplicate.
class UriTest : public testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_preResult = 0;
    ASSERT_EQ(add_default_handlers(), 0);
  }
  void TearDown() override { remove_all_handlers(); }

  int Dispatch(const char* uri, const char* params = "") {
    // Cleared before each request, so that text of an earlier answer cannot pass for output of
    // this one.
    std::memset(out_, 0, sizeof out_);
    return qvcontrol_uri_handle_uri_param(uri, params, out_, sizeof out_);
  }
  char out_[4096];
};

TEST_F(UriTest, DefaultTableHasItsRowsInOrder) {
  EXPECT_EQ(m_handlers.size(), 49u);
  EXPECT_STREQ(command_handler_table[0].uri, "command/shutter");
  EXPECT_STREQ(command_handler_table[31].uri, "status");
  EXPECT_STREQ(command_handler_table[32].uri, "setting");
  EXPECT_STREQ(command_handler_table[34].uri, "info");
  EXPECT_STREQ(command_handler_table[48].uri, "command/mobile_offload/get_state");
  for (const UriHandlerRow& row : command_handler_table) {
    SCOPED_TRACE(row.uri);
    EXPECT_EQ(row.pre, nullptr);
    EXPECT_EQ(row.post, nullptr);
    // This must be an ASSERT: for a missing row the lookup on the next line would insert an empty
    // entry and then read through it.
    ASSERT_EQ(m_handlers.count(row.uri), 1u);
    EXPECT_EQ(m_handlers[row.uri]->handler, row.handler);
  }
  // Adding the table twice fails at its first row.
  EXPECT_EQ(add_default_handlers(), -1);
  EXPECT_EQ(m_handlers.size(), 49u);
}

TEST_F(UriTest, ExactMatchSettingFallbackAndUnknown) {
  // The default rows have to go first, because adding a name that is already there is refused.
  qvcontrol_uri_remove_handler("status", nullptr);
  qvcontrol_uri_remove_handler("setting", nullptr);
  ASSERT_EQ(qvcontrol_uri_add_handler("status", RecordingHandler, nullptr, nullptr), 0);
  ASSERT_EQ(qvcontrol_uri_add_handler("setting", OtherHandler, nullptr, nullptr), 0);

  struct Case {
    const char* uri;
    const char* params;
    int result;
    const char* call;  // null: nothing called
  };
  // A URI without a row of its own that starts with "setting" goes to the setting handler, and the
  // rest of the URI replaces the parameters: "settings" gives "s", and "setting/2/1" gives "/2/1"
  // while its query is dropped. Other names must match exactly, so "statusx" is unknown. Null
  // parameters reach the handler as an empty text.
  const Case cases[] = {
      {"status", "p=1", 0, "handler:p=1"},
      {"status", nullptr, 0, "handler:"},
      {"statusx", "", -104, nullptr},
      {"settings", "", 7, "other:s"},
      {"setting/2/1", "ignored=1", 7, "other:/2/1"},
      {"setting", "id=3", 7, "other:id=3"},
      {"settin", "", -104, nullptr},
      {"command/unknown", "", -104, nullptr},
      {"", "", -104, nullptr},
      {"command/shutter", "", -3, nullptr},  // a default row: its handler refuses the missing p
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    g_calls.clear();
    EXPECT_EQ(Dispatch(c.uri, c.params), c.result);
    if (c.call != nullptr) {
      EXPECT_EQ(g_calls, std::vector<std::string>{c.call});
    } else {
      EXPECT_TRUE(g_calls.empty());
    }
  }
  EXPECT_EQ(qvcontrol_uri_handle_uri_param(nullptr, "", out_, sizeof out_), -104);
}

TEST_F(UriTest, HandlerWritesIntoTheOutputBuffer) {
  ASSERT_EQ(qvcontrol_uri_add_handler("command/echo", RecordingHandler, nullptr, nullptr), 0);
  EXPECT_EQ(Dispatch("command/echo", "a=b"), 0);
  EXPECT_STREQ(out_, "{\"params\":\"a=b\"}");
}

// The fallback runs through the registered row; once that is removed, the longer URIs are unknown
// too.
TEST_F(UriTest, SettingWithoutItsRowIsNotSupported) {
  ASSERT_EQ(qvcontrol_uri_remove_handler("setting", nullptr), 0);
  EXPECT_EQ(Dispatch("setting/1/2"), -104);
  EXPECT_EQ(Dispatch("setting"), -104);
}

TEST_F(UriTest, DuplicateRegistrationKeepsTheFirstHandler) {
  ASSERT_EQ(qvcontrol_uri_remove_handler("info", nullptr), 0);
  ASSERT_EQ(qvcontrol_uri_add_handler("info", RecordingHandler, nullptr, nullptr), 0);
  // Capturing starts right before the refused call, because the text is compared as a whole.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qvcontrol_uri_add_handler("info", OtherHandler, nullptr, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Handler already exists for key [info]\n");
  EXPECT_EQ(Dispatch("info"), 0);
  EXPECT_EQ(g_calls, std::vector<std::string>{"handler:"});
  // A missing name or handler gives -3, apart from the -1 of a duplicate.
  EXPECT_EQ(qvcontrol_uri_add_handler(nullptr, OtherHandler, nullptr, nullptr), -3);
  EXPECT_EQ(qvcontrol_uri_add_handler("x", nullptr, nullptr, nullptr), -3);
}

TEST_F(UriTest, RemovedRowIsGone) {
  // The row is removed although OtherHandler is not the handler it holds: the name decides, not
  // the second argument.
  EXPECT_EQ(qvcontrol_uri_remove_handler("info", OtherHandler), 0);
  EXPECT_EQ(Dispatch("info"), -104);
  EXPECT_EQ(qvcontrol_uri_remove_handler("info", nullptr), -1);
  EXPECT_EQ(qvcontrol_uri_remove_handler(nullptr, nullptr), -1);
  EXPECT_EQ(m_handlers.size(), 48u);
}

TEST_F(UriTest, PreAndPostExecution) {
  ASSERT_EQ(qvcontrol_uri_add_handler("command/hooked", RecordingHandler, Pre, Post), 0);
  EXPECT_EQ(Dispatch("command/hooked", "x=1"), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pre", "handler:x=1", "post"}));

  g_calls.clear();
  // With a failing pre the handler is skipped and the result is that of pre, yet post still runs,
  // so a post must cope with a handler that never ran.
  g_preResult = 5;
  EXPECT_EQ(Dispatch("command/hooked", "x=1"), 5);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pre", "post"}));
  EXPECT_EQ(out_[0], '\0');

  // A failing handler does not keep post from running either, and its 7 is not replaced.
  ASSERT_EQ(qvcontrol_uri_add_handler("command/failing", OtherHandler, nullptr, Post), 0);
  g_calls.clear();
  EXPECT_EQ(Dispatch("command/failing", "q"), 7);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"other:q", "post"}));
}

TEST_F(UriTest, HandlerMayRemoveItsOwnRow) {
  ASSERT_EQ(qvcontrol_uri_add_handler("self", RemovesItself, nullptr, Post), 0);
  EXPECT_EQ(Dispatch("self"), 0);
  // Post is called although the row is already gone, so the dispatcher may not rely on the
  // registry still holding the row once the handler returns.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"removes itself", "post"}));
  EXPECT_EQ(Dispatch("self"), -104);
}

TEST_F(UriTest, CloseEmptiesTheRegistry) {
  ASSERT_EQ(qvcontrol_uri_add_handler("command/echo", RecordingHandler, nullptr, nullptr), 0);
  // TearDown empties the registry once more after this, so emptying it twice must do no harm.
  EXPECT_EQ(qvcontrol_uri_interface_close(), 0);
  EXPECT_TRUE(m_handlers.empty());
  for (const char* uri : {"command/echo", "status", "setting/1/1", "info"}) {
    SCOPED_TRACE(uri);
    EXPECT_EQ(Dispatch(uri), -104);
  }
  EXPECT_TRUE(g_calls.empty());
}

}  // namespace
