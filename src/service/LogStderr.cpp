#include "service/LogStderr.h"

#include <cstdio>

namespace velto {

namespace {
// One call per line, so lines of different threads never interleave; a failed write is ignored, the
// line is still in the log file.
void escrever(const std::string& msg) {
  std::string linha = msg + "\n";
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}
}  // namespace

void TLogStderr::info(const std::string& msg) { escrever(msg); }
void TLogStderr::error(const std::string& msg) { escrever(msg); }

}  // namespace velto
