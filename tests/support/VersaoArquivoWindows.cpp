/*
 * Reads an executable's version resource through the Win32 version API into a TVersaoArquivo. The
 * fixed numeric file version and five named strings are filled separately. Any part that is
 * missing is left as an empty string.
 */
#include "support/VersaoArquivo.h"

#include <vector>

#include "platform/WindowsApi.h"

namespace velto::test {

TVersaoArquivo lerVersaoArquivo(const std::filesystem::path& executavel) {
  TVersaoArquivo versao;
  DWORD ignorado = 0;
  // A size of zero means the file has no version resource, or could not be read, so every field
  // stays empty.
  const DWORD tamanho = ::GetFileVersionInfoSizeW(executavel.c_str(), &ignorado);
  if (tamanho == 0) return versao;
  std::vector<BYTE> dados(tamanho);
  if (!::GetFileVersionInfoW(executavel.c_str(), 0, tamanho, dados.data())) return versao;
  void* bloco = nullptr;
  UINT n = 0;
  // The root path "\\" yields the fixed-size block, and the size check guards the cast below
  // against a shorter block.
  if (::VerQueryValueW(dados.data(), L"\\", &bloco, &n) && n >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixo = static_cast<const VS_FIXEDFILEINFO*>(bloco);
    versao.numeros =
        std::to_string(HIWORD(fixo->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixo->dwFileVersionMS)) + "." +
        std::to_string(HIWORD(fixo->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixo->dwFileVersionLS));
  }
  const auto texto = [&](const wchar_t* nome) {
    void* valor = nullptr;
    UINT caracteres = 0;
    // Only this one language and code-page block is looked up, so strings stored under any other
    // block come back empty.
    const std::wstring caminho = std::wstring(L"\\StringFileInfo\\041604B0\\") + nome;
    // A zero character count is treated like a missing value, giving an empty string rather than a
    // conversion of nothing.
    if (!::VerQueryValueW(dados.data(), caminho.c_str(), &valor, &caracteres) || caracteres == 0) return std::string();
    return platform::utf8FromUtf16(static_cast<const wchar_t*>(valor));
  };
  versao.versaoArquivo = texto(L"FileVersion");
  versao.versaoProduto = texto(L"ProductVersion");
  versao.produto = texto(L"ProductName");
  versao.descricao = texto(L"FileDescription");
  versao.arquivoOriginal = texto(L"OriginalFilename");
  return versao;
}

}  // namespace velto::test
