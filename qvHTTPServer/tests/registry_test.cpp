/*
 * Checks which registered handler a request path selects, and when none does. The fixture fills a
 * table of entries and a parallel list of pointers to them; `find` passes that list to the matcher
 * and turns the returned index back into a path, or "(file)" when it is negative. The last test
 * needs no fixture and covers a null path and an empty registry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "handler_registry.h"

namespace {

RegisteredHandler entry(const char* path) {
  RegisteredHandler e{};
  std::snprintf(e.path, sizeof e.path, "%s", path);
  return e;
}

// The registrations of the HTTP API, in their order.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* path : {"/modlet", "/qv/qvModlet", "/qv/qvCamera", "/qv/qvControl", "/qv/qvMediaOp",
                             "/qv/qvMediaList", "/qv/qvMediaMetadata", "/qv/qvUpdate", "/qv/qvCert"}) {
      entries_.push_back(entry(path));
    }
    // Pointers are taken only once `entries_` is complete, because a growing vector may move its
    // elements and leave earlier pointers dangling.
    for (const RegisteredHandler& e : entries_) {
      list_.push_back(&e);
    }
  }
  const char* find(const char* uri) {
    const int i = qvhttp_match_handler(list_.data(), static_cast<int>(list_.size()), uri);
    return i >= 0 ? list_[i]->path : "(file)";
  }
  std::vector<RegisteredHandler> entries_;
  std::vector<const RegisteredHandler*> list_;
};

TEST_F(Lookup, ChoosesAsTheWebServerDoes) {
  const struct {
    const char* uri;
    const char* handler;
  } cases[] = {
      {"/qv/qvControl", "/qv/qvControl"},
      {"/qv/qvControl/command/shutter", "/qv/qvControl"},
      {"/qv/qvControl/", "/qv/qvControl"},
      {"/qv/qvcontrol/status", "/qv/qvControl"},  // the pattern step ignores case
      {"/qv/qvControlstatus", "/qv/qvControl"},   // and matches a prefix
      {"/qv/qvCertificate", "/qv/qvCert"},
      {"/modlet?x", "/modlet"},
      {"/qv/qvMediaList/", "/qv/qvMediaList"},
      {"/index.html", "(file)"},
      {"/videos/DCIM/100QVPRO/QV010001.MP4", "(file)"},
      {"/qv/", "(file)"},
      {"/", "(file)"},
      {"", "(file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_STREQ(find(c.uri), c.handler);
  }
}

// "/qv" now sits at index 0 and matches "/qv/qvControl" as a prefix, yet the exact entry at index
// 4 must win.
TEST_F(Lookup, ExactMatchWinsOverAnEarlierPrefix) {
  entries_.insert(entries_.begin(), entry("/qv"));
  // The insert moved the entries, so the old pointers no longer name the right ones.
  list_.clear();
  for (const RegisteredHandler& e : entries_) {
    list_.push_back(&e);
  }
  EXPECT_STREQ(find("/qv/qvControl"), "/qv/qvControl");
  EXPECT_STREQ(find("/qv/other"), "/qv");
}

TEST(Registry, NullPathFindsNothing) {
  EXPECT_EQ(qvhttp_match_handler(nullptr, 0, nullptr), -1);
  EXPECT_EQ(qvhttp_find_handler("/qv/qvControl"), nullptr);  // nothing registered
}

}  // namespace
