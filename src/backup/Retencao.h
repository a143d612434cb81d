#pragma once
// Which old backup files, archives and tool logs go: the selection is a pure function over the files
// found, so it can be checked without a file system.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// One file found by a retention pass: full path and creation time.
struct TArquivo {
  std::filesystem::path nome;
  std::chrono::system_clock::time_point dataHora;
};

struct TSelecaoRetencao {
  std::vector<TArquivo> manter;   // newest first
  std::vector<TArquivo> excluir;  // oldest first, the order in which they are deleted
};

// The files the running backup pass has made so far (backups, archives, tool logs), shared by its jobs
// one after the other: retention never takes them for old ones.
using TArquivosDaPassagem = std::vector<std::filesystem::path>;

// A count the retention can act on. 0 or less, and every text that did not read as a number (those read
// as 0), would otherwise select every file, the backup just made included.
inline bool quantidadeRetencaoValida(int quantidade) { return quantidade > 0; }

// Keeps the `quantidade` newest files by creation time and every file of `daPassagem`, and selects all
// others. An invalid count keeps the newest file only. Times within the same millisecond count as equal
// (then the name decides, for a stable result).
TSelecaoRetencao selecionarRetencao(std::vector<TArquivo> arquivos, int quantidade,
                                    const TArquivosDaPassagem& daPassagem = {});

// Wildcard match of a file name: "*" is any run of characters (also none), "?" exactly one character;
// ASCII letters match without regard to case.
bool correspondeMascara(std::string_view nome, std::string_view mascara);

// The regular files directly in `pasta` (no subfolders, no links) whose names match `mascara`, with
// their creation times. Fails with an error when the folder cannot be listed.
std::vector<TArquivo> listarArquivos(const std::filesystem::path& pasta, std::string_view mascara);

}  // namespace velto
