#include "platform/Console.h"

#include <algorithm>

#include "platform/WindowsApi.h"

namespace velto::platform {

void writeToStandardError(std::string_view text) { writeToStandard(TStandardStream::error, text); }

bool writeToStandard(TStandardStream stream, std::string_view utf8) {
  const HANDLE h = ::GetStdHandle(stream == TStandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  DWORD modo = 0;
  if (::GetConsoleMode(h, &modo)) {
    // RUN redraws its progress line with the terminal's escapes, which a console takes once asked to.
    if (!(modo & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) ::SetConsoleMode(h, modo | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    const std::wstring texto = utf16FromUtf8(utf8);
    std::size_t feito = 0;
    while (feito < texto.size()) {
      // A console takes a limited amount per call on older systems.
      const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(texto.size() - feito, 8192));
      DWORD escrito = 0;
      if (!::WriteConsoleW(h, texto.data() + feito, parte, &escrito, nullptr) || escrito == 0) return false;
      feito += escrito;
    }
    return true;
  }
  std::size_t feito = 0;
  while (feito < utf8.size()) {
    const DWORD parte = static_cast<DWORD>(std::min<std::size_t>(utf8.size() - feito, 1u << 20));
    DWORD escrito = 0;
    if (!::WriteFile(h, utf8.data() + feito, parte, &escrito, nullptr) || escrito == 0) return false;
    feito += escrito;
  }
  return true;
}

bool standardOutputIsTerminal() {
  DWORD modo = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &modo) != FALSE;
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

}  // namespace velto::platform
