#pragma once
// Replacing a file so that a crash leaves either the old or the new content, never a mix.

#include <filesystem>
#include <string_view>

namespace velto {

// Writes `conteudo` to a temporary file in the folder of `arquivo`, flushes it to disk and renames it over
// `arquivo`. On Linux the file gets mode 0600. Throws EXmlError naming the file when any step fails; the
// old file is then untouched and the temporary file removed.
void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo);

}  // namespace velto
