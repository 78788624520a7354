// The certificate exchange on arbitrary queries: each line of the input is
// one request's query, all parsed in turn on one exchange state, as the
// server parses what its clients send.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cert_exchange.h"

namespace {

constexpr size_t kMaxInput = 1 << 15;

void check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) {
    return 0;
  }
  qvcert_exchange exchange;
  qvcert_exchange* x = &exchange;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) {
      end = input.size();
    }
    // A query is a C string: it ends at the first zero byte.
    const std::string query = input.substr(start, end - start);
    const int result = qvcert_parse(x, query.c_str(), nullptr);
    check(result >= -1 && result <= 1);
    check(!x->qvcert_err_string.empty());
    check(x->encoded_buffer_length >= 0 && x->encoded_buffer_length < QVCERT_BUFFER_SIZE);
    check(std::memchr(x->certificate_buffer, 0, QVCERT_BUFFER_SIZE) != nullptr);
    if (result == 1 && x->command == QVCERT_PUTCERT) {
      check(x->decoded_cert_length >= 0 && x->decoded_cert_length <= x->encoded_buffer_length);
      check(x->cert_length >= 1 && x->cert_length < QVCERT_BUFFER_SIZE);
    }
    check(x->next_chunk == (result == 0));
    start = end + 1;
  }
  return 0;
}
