#pragma once
// What the passes left, per database, for a person (STATUS) and for other programs (STATUS --json):
// the last pass's steps and files, and when a backup last proved restorable. One small JSON file in the
// service's log folder, replaced atomically after every step, by the service and by RUN alike.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/Dias.h"

namespace velto {

// One step of a database's pass: "backup", "restauracao", "substituicao", "compactacao", "copia", "retencao".
struct TEtapaEstado {
  std::string etapa;
  TDataHora inicio{};
  std::optional<TDataHora> fim;  // empty while it runs, or when the pass was cut off in it
  std::string resultado;         // "sucesso", "falha" or "em andamento"
  std::string motivo;            // why it failed
};

struct TArquivoEstado {
  std::string arquivo;
  std::optional<std::uintmax_t> tamanho;  // empty once the file is gone (a backup packed into its archive)
};

struct TEstadoBanco {
  std::string banco;  // host:path, as the pass names it
  std::optional<TDataHora> inicio;
  std::optional<TDataHora> fim;
  std::string resultado;  // of the whole pass of this database: "sucesso", "falha", "em andamento"
  std::string motivo;     // the first failure
  std::string origem;     // "servico" or "RUN"
  std::vector<TEtapaEstado> etapas;
  std::optional<TArquivoEstado> backup;
  std::optional<TArquivoEstado> compactado;
  // The start of the last backup whose test restore succeeded, and that backup's file.
  std::optional<TDataHora> ultimaRestauracaoVerificada;
  std::string backupVerificado;
  // When a file of this database last arrived off the server, and where ("bucket/key").
  std::optional<TDataHora> ultimaCopiaExterna;
  std::string copiaExterna;
};

struct TEstadoBackups {
  std::vector<TEstadoBanco> bancos;

  // The entry of `banco`, made when missing.
  TEstadoBanco& banco(const std::string& especificacao);
  const TEstadoBanco* buscar(const std::string& especificacao) const;
};

inline constexpr const char* kArquivoEstado = "EstadoBackups.json";

// The state file in a log folder (the folder of VeltoBackupTool.log).
std::filesystem::path arquivoEstado(const std::filesystem::path& pastaLog);

std::string estadoParaJson(const TEstadoBackups& estado);
// Throws std::runtime_error naming what is wrong when the text is not a state file.
TEstadoBackups estadoDeJson(const std::string& json);

// Empty state when the file does not exist; throws std::runtime_error when it cannot be read or parsed.
TEstadoBackups lerEstado(const std::filesystem::path& arquivo);
// Atomically, mode 0600; throws on failure.
void gravarEstado(const std::filesystem::path& arquivo, const TEstadoBackups& estado);

// What the passes left in the state file `de` carried into the state file `para` (when the log folder
// moves): each database's entry that `para` lacks, or whose last pass there began earlier (or never), is
// taken from `de`. False when `de` holds nothing to carry; throws when either cannot be read, or `para`
// written.
bool levarEstado(const std::filesystem::path& de, const std::filesystem::path& para);

// "2026-12-13T16:30:05", local time, to the second; and back (empty when it does not read).
std::string dataHoraIso(TDataHora dataHora);
std::optional<TDataHora> lerDataHoraIso(const std::string& texto);

}  // namespace velto
