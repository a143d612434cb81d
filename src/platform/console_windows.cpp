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

namespace {

// Whether the console of `h` handles escape sequences: two that change nothing on screen (save and restore
// the cursor) are written, and only a console that shows them moves its cursor. What they showed is
// blanked again and the cursor put back.
bool consoleHandlesEscapes(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO antes{};
  if (!::GetConsoleScreenBufferInfo(h, &antes)) return false;
  const wchar_t sonda[] =
      L"\x1b"
      L"7\x1b"
      L"8";
  DWORD escrito = 0;
  if (!::WriteConsoleW(h, sonda, 4, &escrito, nullptr)) return false;
  CONSOLE_SCREEN_BUFFER_INFO depois{};
  if (!::GetConsoleScreenBufferInfo(h, &depois)) return false;
  if (depois.dwCursorPosition.X == antes.dwCursorPosition.X && depois.dwCursorPosition.Y == antes.dwCursorPosition.Y)
    return true;
  DWORD apagados = 0;
  ::FillConsoleOutputCharacterW(h, L' ', 4, antes.dwCursorPosition, &apagados);
  ::SetConsoleCursorPosition(h, antes.dwCursorPosition);
  return false;
}

}  // namespace

bool standardOutputIsTerminal() {
  const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD modo = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &modo)) return false;
  // A console before Windows 10 refuses the mode; others take it but show the sequences all the same
  // (wine's): what the console does with them is what tells.
  const bool ligado = (modo & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (!ligado && !::SetConsoleMode(h, modo | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (consoleHandlesEscapes(h)) return true;
  if (!ligado) ::SetConsoleMode(h, modo);
  return false;
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info))
    return info.srWindow.Right - info.srWindow.Left + 1;
  return 80;
}

}  // namespace velto::platform
