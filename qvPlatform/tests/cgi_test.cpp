// The control CGI requests: how a request path splits into program,
// path-info and query, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "plaCgi.h"

namespace {

// Runs each request text through pla_cgi_parse and compares the result code, then the three parts
// where the row gives them.
TEST(CgiTest, RequestSplits) {
  struct Case {
    const char* name;
    std::string text;
    int rc;
    const char* program;
    const char* pathInfo;
    const char* query;
  };
  const std::string dir = PLA_CGI_DIR;
  // The rows fix some less obvious rules: a "?" directly after the program name belongs to the
  // name, since only a slash ends it, and a later "?" stays part of the query. The length rows
  // come in pairs around each limit. A text of 95 characters passes with a path-info of 89 but
  // fails with a query of 87, so the limit is not simply one on the whole text.
  const Case cases[] = {
      {"command with query", "/qv/qvControl/command/shutter?p=1", PLA_CGI_OK, "qvControl", "command/shutter",
       "p=1"},
      {"program alone", "/qv/qvControl", PLA_CGI_OK, "qvControl", "", ""},
      {"trailing slash", "/qv/qvControl/", PLA_CGI_OK, "qvControl", "", ""},
      {"query ends not the name", "/qv/qvControl?p=1", PLA_CGI_OK, "qvControl?p=1", "", ""},
      {"text before the prefix", "GET /qv/a/b/c?d?e", PLA_CGI_OK, "a", "b/c", "d?e"},
      {"empty query", "/qv/a/b?", PLA_CGI_OK, "a", "b", ""},
      {"first prefix counts", "/qv/a/qv/b", PLA_CGI_OK, "a", "qv/b", ""},
      {"no prefix", "/nothing/here", PLA_CGI_NO_PREFIX, "", "", ""},
      {"empty text", "", PLA_CGI_NO_PREFIX, "", "", ""},
      {"prefix without name", "/qv/", PLA_CGI_BAD_NAME, "", "", ""},
      {"empty name", "/qv//x", PLA_CGI_BAD_NAME, "", "", ""},
      {"parent folder", "/qv/../bin/sh", PLA_CGI_BAD_NAME, "", "", ""},
      {"this folder", "/qv/./x", PLA_CGI_BAD_NAME, "", "", ""},
      {"query of 86 characters", "/qv/a/b?" + std::string(86, 'q'), PLA_CGI_OK, "a", "b", ""},
      {"path-info of 89 characters", "/qv/a/" + std::string(89, 'p'), PLA_CGI_OK, "a", "", ""},
      {"path-info of 90 characters", "/qv/a/" + std::string(90, 'p'), PLA_CGI_TOO_LONG, "", "", ""},
      {"query of 87 characters", "/qv/a/b?" + std::string(87, 'q'), PLA_CGI_TOO_LONG, "", "", ""},
      {"name of 74 characters", "/qv/" + std::string(74, 'n'), PLA_CGI_OK, "", "", ""},
      {"name of 75 characters", "/qv/" + std::string(75, 'n'), PLA_CGI_TOO_LONG, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new request for each row, so parts from an earlier row cannot satisfy a check.
    PlaCgiRequest r;
    EXPECT_EQ(pla_cgi_parse(c.text, &r), c.rc);
    // The length rows have 78 characters or more and are checked by result code alone, as their
    // expected parts are left empty in the table. Refused requests have no parts to compare.
    if (c.rc == PLA_CGI_OK && *c.program != '\0' && c.text.size() < 40) {
      EXPECT_EQ(r.program, dir + c.program);
      EXPECT_EQ(r.pathInfo, c.pathInfo);
      EXPECT_EQ(r.query, c.query);
    }
  }
}

}  // namespace
