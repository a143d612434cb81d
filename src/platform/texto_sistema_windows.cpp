/*
 * Converts between UTF-8 and the UTF-16 that Windows calls take, and builds the service's error
 * texts. systemMessage fetches a system message without arguments, fills its inserts itself and
 * trims its end; the system category and errorMessage send Windows codes there and errno codes to
 * errnoMessage.
 */
#include "platform/TextoSistema.h"

#include "platform/WindowsApi.h"

#include <shellapi.h>

namespace velto::platform {

namespace fs = std::filesystem;

std::wstring utf16FromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  // A first call with no buffer only measures; the second fills a string of exactly that length,
  // with no terminator added.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string utf8FromUtf16(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // The same measure-then-fill sequence as the conversion above, in the other direction.
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

fs::path pathFromUtf8(std::string_view utf8) { return fs::path(utf16FromUtf8(utf8)); }

std::string utf8FromPath(const fs::path& path) { return utf8FromUtf16(path.native()); }

// argv is ignored: the command line is reread as UTF-16, since the C runtime's argv is in the
// local code page; entry 0, the program, is skipped.
std::vector<std::string> commandLineArguments(int, char**) {
  int quantos = 0;
  LPWSTR* argumentos = ::CommandLineToArgvW(::GetCommandLineW(), &quantos);
  if (!argumentos) return {};
  std::vector<std::string> r;
  for (int i = 1; i < quantos; ++i) r.push_back(utf8FromUtf16(argumentos[i]));
  ::LocalFree(argumentos);
  return r;
}

namespace {

// The message's inserts ("%1", "%2!s!"), which FORMAT_MESSAGE_IGNORE_INSERTS leaves as they are, each
// replaced by `insercao`.
std::wstring substituirInsercoes(const std::wstring& mensagem, const std::wstring& insercao) {
  std::wstring r;
  for (std::size_t i = 0; i < mensagem.size(); ++i) {
    // "Cannot open %1!s!." with insercao "x": fim runs past the digits to '!', then past the
    // closing '!', giving "Cannot open x.". A '%' not followed by 1 to 9, as in "%%" or "%0", is
    // copied as it is.
    if (mensagem[i] != L'%' || i + 1 >= mensagem.size() || mensagem[i + 1] < L'1' || mensagem[i + 1] > L'9') {
      r += mensagem[i];
      continue;
    }
    std::size_t fim = i + 1;
    while (fim < mensagem.size() && mensagem[fim] >= L'0' && mensagem[fim] <= L'9') ++fim;
    // A '!' with no closing one leaves fim on it, so it is copied as text.
    if (fim < mensagem.size() && mensagem[fim] == L'!') {
      const std::size_t fecha = mensagem.find(L'!', fim + 1);
      if (fecha != std::wstring::npos) fim = fecha + 1;
    }
    r += insercao;
    // Minus one because the loop's ++i then lands on fim.
    i = fim - 1;
  }
  return r;
}

}  // namespace

std::string systemMessage(DWORD code, LANGID language, std::string_view insercao) {
  wchar_t* texto = nullptr;
  // Never formatted with arguments: a message expects its own, and reads past them when they are missing.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, language, reinterpret_cast<LPWSTR>(&texto), 0, nullptr);
  // When the message cannot be found, n is 0 and texto is null, so the result falls through to
  // "erro <code>".
  std::wstring mensagem(texto ? texto : L"", n);
  if (texto) ::LocalFree(texto);
  mensagem = substituirInsercoes(mensagem, insercao.empty() ? L"o arquivo" : utf16FromUtf8(insercao));
  // Trailing line breaks, spaces and the final period go, so the text can sit inside a longer
  // sentence.
  while (!mensagem.empty() &&
         (mensagem.back() == L'\n' || mensagem.back() == L'\r' || mensagem.back() == L' ' || mensagem.back() == L'.'))
    mensagem.pop_back();
  if (mensagem.empty()) return "erro " + std::to_string(code);
  return utf8FromUtf16(mensagem);
}

namespace {

class TSystemCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int code) const override { return systemMessage(static_cast<DWORD>(code)); }
  std::error_condition default_error_condition(int code) const noexcept override {
    // `ec == std::errc::...` works through the library's own mapping of Windows codes.
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& systemCategory() {
  static const TSystemCategory categoria;
  return categoria;
}

std::string errorMessage(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == systemCategory())
    return systemMessage(static_cast<DWORD>(ec.value()));
  if (ec.category() == std::generic_category() || ec.category() == errnoCategory()) return errnoMessage(ec.value());
  return ec.message();
}

std::string fileNameKey(std::string_view utf8Name) {
  std::wstring wide = utf16FromUtf8(utf8Name);
  // Upper-cased with the system's case table, so names Windows treats as the same file give the
  // same key.
  if (!wide.empty()) ::CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
  return utf8FromUtf16(wide);
}

}  // namespace velto::platform
