#pragma once
// The version information of a Windows executable, as Explorer's Details tab reads it.

#include <filesystem>
#include <string>

namespace velto::test {

struct TVersaoArquivo {
  std::string numeros;          // the fixed part's file version, "a.b.c.d"; empty without a resource
  std::string versaoArquivo;    // "FileVersion" of the Portuguese (Brazil) strings
  std::string versaoProduto;    // "ProductVersion"
  std::string produto;          // "ProductName"
  std::string descricao;        // "FileDescription"
  std::string arquivoOriginal;  // "OriginalFilename"
};

TVersaoArquivo lerVersaoArquivo(const std::filesystem::path& executavel);

}  // namespace velto::test
