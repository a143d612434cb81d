#pragma once
// Replacing a file so that a crash leaves either the old or the new content, never a mix.

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "platform/Arquivos.h"

namespace velto {

// The file could not be written; the message names it and says why.
class EGravacaoArquivo : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `conteudo` to a temporary file in the folder of `arquivo`, flushes it to disk and renames it over
// `arquivo`. The file is for the service's user only (mode 0600 on Linux), or, with `acesso` keepReplaced,
// keeps who may use the file it replaces (platform::TReplacedFileAccess). Throws EGravacaoArquivo naming
// the file when any step fails; the old file is then untouched and the temporary file removed.
void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo,
                          platform::TReplacedFileAccess acesso = platform::TReplacedFileAccess::ownerOnly);

}  // namespace velto
