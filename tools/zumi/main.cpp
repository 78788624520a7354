// zumi [--dump] FILE...
//
// Prints "<zumi>  <file>" for each file, as the upload program computes the
// identifier; with --dump the hashed bytes are printed before each line. A
// file that has none gets "zumi: <file>: error <code> (<cause>)" on standard
// error, and the exit status is 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/ZUMICalculator.h"

int main(int argc, char** argv) {
  bool dump = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "--dump") == 0) {
      dump = true;
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      std::fprintf(stderr, "zumi: unknown option %s\n", argv[first]);
      first = argc + 1;
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: zumi [--dump] FILE...\n");
    return 2;
  }
  ZUMICalculator calculator;
  int status = 0;
  for (int i = first; i < argc; ++i) {
    std::string zumi;
    const uint32_t result = calculator.calculate(argv[i], &zumi, dump);
    if (result != 0) {
      std::fprintf(stderr, "zumi: %s: error %u (%s)\n", argv[i], result, ZumiResultText(result));
      status = 1;
      continue;
    }
    std::printf("%s  %s\n", zumi.c_str(), argv[i]);
  }
  return status;
}
