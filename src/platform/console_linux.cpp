/*
 * Sends each standard stream to its POSIX descriptor, and asks standard output whether it is a
 * terminal and how wide it is.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/Arquivos.h"

namespace velto::platform {

void writeToStandardError(std::string_view text) { writeToStandard(TStandardStream::error, text); }

bool writeToStandard(TStandardStream stream, std::string_view utf8) {
  return writeAll(stream == TStandardStream::output ? STDOUT_FILENO : STDERR_FILENO, utf8.data(), utf8.size());
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Returns 80 when the window size cannot be read, or when it reports zero columns.
int terminalColumns() {
  winsize tamanho{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &tamanho) == 0 && tamanho.ws_col > 0) return tamanho.ws_col;
  return 80;
}

}  // namespace velto::platform
