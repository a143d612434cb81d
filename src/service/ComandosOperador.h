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

}  // namespace velto
