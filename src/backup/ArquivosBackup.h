#pragma once
// File names and file handling shared by the steps of a backup job.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The database file name in a database path or alias: what follows the last "/", "\" or ":".
std::string nomeArquivoBanco(const std::string& banco);

// `nome` with its extension (from the last "." of the file name on) replaced by `novoFinal`; a name
// without extension gets `novoFinal` appended. Only the file-name part of a path is touched.
std::string trocarExtensao(const std::string& nome, const std::string& novoFinal);

// "_yyyymmdd_hhnn" of a local time, the time stamp of the backup file names.
std::string carimboTempo(const std::tm& local);

// Deletes a file. A file that does not exist is no error; a file another process holds is an error
// with the system's text; any other failure is ignored (the next run tries again).
void excluirArquivo(const std::filesystem::path& arquivo);

// True when the file begins with the header page of a Firebird database (page type 1, a valid page size,
// a Firebird on-disk structure version). A backup made by gbak never does.
bool ehBancoFirebird(const std::filesystem::path& arquivo);

// The "next transaction" number in the header page of a Firebird database file (its low 32 bits); empty when
// the file is no Firebird database. Meaningful once the server has closed the file.
std::optional<std::uint32_t> proximaTransacaoNoCabecalho(const std::filesystem::path& arquivo);

// A tool by its base name ("gbak", "7z"): in `pastas` in order when given, else beside the executable
// and then on the PATH. Empty when it is nowhere.
std::filesystem::path localizarPrograma(std::string_view nomeBase,
                                        const std::vector<std::filesystem::path>& pastas = {});

// The Firebird isql that the replacement runs (to read the restored database's owner): beside `gbak`
// ("isql-fb", then "isql"), else "isql-fb" on the PATH (a plain "isql" there may be another program).
// Empty when it is nowhere.
std::filesystem::path localizarIsql(const std::filesystem::path& gbak);

}  // namespace velto
