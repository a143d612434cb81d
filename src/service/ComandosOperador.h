#pragma once
// The operator's commands on the executable: CHECK (is everything in place), RUN [DATABASE] (one pass
// now, in the foreground) and STATUS [--json] (what the passes left). Each takes `--config PATH`; without
// it the configuration beside the executable.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "service/Relogio.h"

namespace velto {

struct TAmbienteComandos {
  // Empty: beside the executable.
  std::filesystem::path arquivoConfiguracao;
  // Empty: the local wall clock.
  IRelogioPtr relogio;
  // Empty: whether standard output is a terminal.
  std::optional<bool> terminal;
};

// The exit code of the command, or nothing when the arguments name none of these commands.
std::optional<int> executarComandoOperador(const std::vector<std::string>& argumentos, std::ostream& saida,
                                           std::ostream& erros, TAmbienteComandos ambiente = {});

// The whole table of STATUS, as printed.
std::string tabelaStatus(const std::filesystem::path& arquivoConfiguracao, TDataHora agora);

// A path as a person reads it here: UTF-8, with this system's separators throughout.
std::string caminhoExibido(std::filesystem::path caminho);

// Width in columns of a UTF-8 text (one per code point).
size_t larguraTexto(const std::string& texto);

// A text from a file or another program, fit for one line of a terminal: line breaks become blanks and
// every other control character is escaped as in the service log ("\x1B").
std::string textoDeUmaLinha(std::string texto);

// A table of rows under a header, columns padded to the widest cell, two blanks apart; each cell as
// textoDeUmaLinha gives it.
std::string formatarTabela(const std::vector<std::vector<std::string>>& linhas);

// The width STATUS's and RUN's tables keep to: a console of 120 columns shows each line without wrapping.
inline constexpr size_t kLarguraTabela = 120;

// How a table wider than `largura` is made to fit, one measure at a time until it does: the cells of the
// columns of `linhaPropria` leave the grid, in that order, for a line of their own (the first column's
// above its row, flush left, the grid then indented by two blanks; any other's under its row, after its
// header: "  Motivo: ..."); then the cells of `encurtaveis` are shortened in their middle ("…"), down to
// 12 columns. A single cell wider than `largura` on a line of its own stays whole.
struct TAjusteTabela {
  size_t largura = kLarguraTabela;
  std::vector<size_t> linhaPropria;
  std::vector<size_t> encurtaveis;
};
std::string formatarTabela(const std::vector<std::vector<std::string>>& linhas, const TAjusteTabela& ajuste);

}  // namespace velto
