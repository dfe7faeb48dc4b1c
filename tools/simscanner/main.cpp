// ostrine-simscanner: serves the scanner side of the com channel on two
// inherited descriptors until the worker closes them.
//
//   ostrine-simscanner -r <fd to read requests> -w <fd to write replies>
//                      [-n <sheets>] [-b <base resolution>] [-t]
//
// -t prints the command trace to standard error at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/simscanner/simscanner.h"

int main(int argc, char **argv) {
  int readFd = -1, writeFd = -1, sheets = 1000000;
  bool trace = false;
  simscanner::Config config;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](int &out) {
      if (i + 1 >= argc) return false;
      char *end = nullptr;
      long v = strtol(argv[++i], &end, 10);
      if (*end != '\0') return false;
      out = static_cast<int>(v);
      return true;
    };
    int base = 0;
    bool ok = true;
    if (!strcmp(argv[i], "-r")) {
      ok = value(readFd);
    } else if (!strcmp(argv[i], "-w")) {
      ok = value(writeFd);
    } else if (!strcmp(argv[i], "-n")) {
      ok = value(sheets);
    } else if (!strcmp(argv[i], "-b")) {
      ok = value(base);
      config.baseResolution = static_cast<uint16_t>(base);
    } else if (!strcmp(argv[i], "-t")) {
      trace = true;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr, "Usage:%s -r <fd> -w <fd> [-n sheets] [-b base] [-t]\n", argv[0]);
      return 2;
    }
  }
  if (readFd < 0 || writeFd < 0) {
    fprintf(stderr, "Usage:%s -r <fd> -w <fd> [-n sheets] [-b base] [-t]\n", argv[0]);
    return 2;
  }
  simscanner::SimScanner scanner(config);
  scanner.loadSheets(sheets);
  scanner.serve(readFd, writeFd);
  if (trace)
    for (const std::string &name : scanner.trace()) fprintf(stderr, "%s\n", name.c_str());
  for (const std::string &e : scanner.protocolErrors()) fprintf(stderr, "protocol: %s\n", e.c_str());
  return 0;
}
