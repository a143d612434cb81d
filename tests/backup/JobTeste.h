#pragma once
// What the tests of a backup job share: its folders (the server's, the backups' and logs', a temporary
// one), a recording log and recorded reports, the job's options and surroundings, and the job and its
// steps made of them. A test changes the options or the surroundings it is about and keeps the rest.

#include <memory>
#include <string>
#include <utility>

#include "backup/ContextoJob.h"
#include "backup/PassoBackup.h"
#include "backup/PassoCompactacao.h"
#include "backup/PassoRestauracao.h"
#include "backup/PassoRetencao.h"
#include "backup/PassoSubstituicao.h"
#include "backup/ProcessBackup.h"
#include "platform/TextoSistema.h"
#include "support/TestSupport.h"

namespace velto::test {

struct TJobTeste {
  // `comServidor` false: a job that reaches no local server, whose `servidor` is a plain folder.
  explicit TJobTeste(bool comServidor = true) : servidor(comServidor) {}

  TTempDir servidor;  // where the Firebird server may create the live database
  TTempDir pastas;    // the backups' ("bkp") and the tool logs' ("log") folders
  TTempDir temporaria;
  std::filesystem::path vivo = servidor / "EMPRESA.FDB";
  std::filesystem::path bkp = pastas / "bkp";
  std::filesystem::path pastaLog = pastas / "log";
  std::string host = "127.0.0.1";
  std::shared_ptr<TRecordingLog> log = std::make_shared<TRecordingLog>();
  std::shared_ptr<TRecordingAddLogBackup> relatorios = std::make_shared<TRecordingAddLogBackup>();

  // The live database in these folders with the real gbak and gfix and the test server's maintenance
  // user; every step after the backup off, five backups kept.
  TOpcoesJob opcoes() const {
    return {.host = host,
            .banco = platform::utf8FromPath(vivo),
            .caminhoBackup = platform::utf8FromPath(bkp),
            .caminhoLog = platform::utf8FromPath(pastaLog),
            .prefixo = "BKP_",
            .extensao = "FBK",
            .gbak = "/usr/bin/gbak",
            .gfix = "/usr/bin/gfix",
            .qtdeDiasBackup = 5,
            .manutencao = {firebird::kMaintenanceUser, firebird::kMaintenancePassword}};
  }

  // The temporary folder, and the reports going to `relatorios`.
  TAmbienteJob ambiente() const {
    TAmbienteJob a;
    a.pastaTemporaria = temporaria.path();
    a.addLogBackup = relatorios;
    return a;
  }

  std::unique_ptr<TProcessBackup> job(TOpcoesJob o, TAmbienteJob a) const {
    return std::make_unique<TProcessBackup>(log, std::move(o), std::move(a));
  }
  std::unique_ptr<TProcessBackup> job() const { return job(opcoes(), ambiente()); }

  // One context for steps run alone or one after the other.
  TContextoJobPtr contexto(TOpcoesJob o, TAmbienteJob a) const {
    return std::make_shared<TContextoJob>(log, relatorios, std::move(o), std::move(a));
  }
  TContextoJobPtr contexto() const { return contexto(opcoes(), ambiente()); }

  static std::unique_ptr<TPassoBackup> backup(TContextoJobPtr c) {
    return std::make_unique<TPassoBackup>(std::move(c));
  }
  static std::unique_ptr<TPassoRestauracao> restauracao(TContextoJobPtr c) {
    return std::make_unique<TPassoRestauracao>(std::move(c));
  }
  static std::unique_ptr<TPassoSubstituicao> substituicao(TContextoJobPtr c) {
    return std::make_unique<TPassoSubstituicao>(std::move(c));
  }
  static std::unique_ptr<TPassoCompactacao> compactacao(TContextoJobPtr c) {
    return std::make_unique<TPassoCompactacao>(std::move(c));
  }
  static std::unique_ptr<TPassoRetencao> retencao(TContextoJobPtr c) {
    return std::make_unique<TPassoRetencao>(std::move(c));
  }
};

}  // namespace velto::test
