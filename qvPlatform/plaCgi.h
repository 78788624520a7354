// The control CGI runner: "GC" carries a request path "/qv/" name
// ["/" path-info] ["?" query]; the program of that name in the CGI folder
// runs with REQUEST_METHOD=GET, PATH_INFO and QUERY_STRING as its whole
// environment, and its standard output is the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* PLA_CGI_DIR = "/usr/local/zelko/cgi-bin/";
// Buffer of each of the program path and the two environment entries.
constexpr size_t PLA_CGI_PART_MAX = 100;
// Output buffer of "GC": a leading zero byte, the output, its terminator.
constexpr size_t PLA_GC_OUTPUT = 2052;

struct PlaCgiRequest {
  std::string program;  // full path
  std::string pathInfo;
  std::string query;
};

enum PlaCgiParse : int {
  PLA_CGI_OK = 0,
  PLA_CGI_NO_PREFIX = -1,  // no "/qv/" in the text
  PLA_CGI_BAD_NAME = -2,   // empty, "." or ".."
  PLA_CGI_TOO_LONG = -3,   // a part does not fit its 100-byte buffer
};

// Splits the request text (the first "/qv/" in it; the name ends at the
// next "/" or the end, "?" does not end it).
int pla_cgi_parse(const std::string& text, PlaCgiRequest* out);

// Runs the request into out (cap bytes, zero-terminated; empty when the
// request is refused or the program cannot be run). Returns 0 when a
// program ran, -1 otherwise.
int pla_cgi_run(const std::string& text, char* out, size_t cap);

// "GC": runs the request of TLV_CMDARG and answers TLV_RSPARG with a zero
// byte and the program's output (no terminator); when that does not fit the
// reply, the reply carries no TLV_RSPARG.
int PLsetGC(uint8_t* msg, int len, int cap, int row);
