#pragma once
// Follows one backup pass from the outside of its jobs: which database and step it is at (from the job's
// own log lines), how far gbak got (from gbak's verbose lines, one per table), and what files it made.
// Keeps the state file up to date after every step and tells a display what the pass is doing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backup/Retencao.h"
#include "log/Log.h"
#include "service/EstadoBackups.h"

namespace velto {

// Where a pass is now.
struct TProgressoPassagem {
  size_t numero = 0;  // the database, 1-based, of `total`
  size_t total = 0;
  std::string banco;   // host:path
  std::string etapa;   // "Backup", "Restauração", ...; empty between steps
  std::string tabela;  // the table gbak is at
  size_t tabelasConcluidas = 0;
  std::optional<size_t> tabelasTotal;  // the database's tables, when they could be counted

  // "Banco 1 de 2 (localhost:/dados/EMPRESA.FDB): Backup, tabela CLIENTES, 3 de 12 tabelas (25%)".
  std::string texto() const;
  std::optional<int> percentual() const;
};

// A step of the state file ("restauracao") as a person reads it ("Restauração").
std::string nomeExibido(const std::string& etapa);

// Shows what a pass does: its log lines and its progress.
class IExibicaoPassagem {
 public:
  virtual ~IExibicaoPassagem() = default;
  virtual void linha(const std::string& mensagem) = 0;
  virtual void progresso(const TProgressoPassagem& progresso) = 0;
};
using IExibicaoPassagemPtr = std::shared_ptr<IExibicaoPassagem>;

// What the follower reads from outside: the clock, and the number of tables of a database.
struct TAmbienteAcompanhamento {
  std::function<TDataHora()> relogio;  // empty: the local wall clock
  // Tables whose data gbak writes, of `host:path`; empty when they cannot be counted. Empty function: none.
  std::function<std::optional<size_t>(const std::string& especificacao)> contarTabelas;
};

class TAcompanhamentoPassagem {
 public:
  // `arquivoEstado` empty: no state file. `origem` goes into the state ("servico", "RUN"). `aLog` hears
  // why the state file could not be written.
  TAcompanhamentoPassagem(std::filesystem::path arquivoEstado, std::string origem, IExibicaoPassagemPtr aExibicao,
                          ILogPtr aLog, TAmbienteAcompanhamento aAmbiente = {});

  // Before each database's job. `arquivos` is the pass's list of made files, to which the job adds its own.
  void inicioBanco(size_t numero, size_t total, const std::string& especificacao,
                   std::shared_ptr<TArquivosDaPassagem> arquivos);
  // A line the job logged (its text without date and prefix).
  void linhaLog(const std::string& mensagem, bool erro);
  // A block of a tool's output, as it comes.
  void saidaFerramenta(std::string_view bloco);
  // After the job; `erro` is the error that escaped it, empty when none did.
  void fimBanco(const std::string& erro);

  // Every database followed so far ended without a failed step.
  bool sucesso() const;
  size_t bancosComFalha() const;
  // The state as this pass left it so far.
  TEstadoBackups estado() const;

 private:
  void iniciarEtapa(const std::string& etapa);
  void concluirEtapa(const std::string& etapa, bool ok, const std::string& motivo);
  void linhaFerramenta(const std::string& linha);
  void atualizarArquivos();
  void gravar();
  // Once per step and per table: a few hundred redraws or status lines even for a large database.
  void exibirProgresso();
  TDataHora agora() const;

  std::filesystem::path FArquivoEstado;
  std::string FOrigem;
  IExibicaoPassagemPtr FExibicao;
  ILogPtr FLog;
  TAmbienteAcompanhamento FAmbiente;
  mutable std::mutex FMutex;
  TEstadoBackups FEstado;
  bool FEstadoLido = false;
  bool FFalhaGravacaoAvisada = false;
  TEstadoBanco* FAtual = nullptr;
  TProgressoPassagem FProgresso;
  std::shared_ptr<TArquivosDaPassagem> FArquivos;
  size_t FPrimeiroArquivo = 0;
  std::string FResto;  // a tool's output line not yet complete
  size_t FBancosComFalha = 0;
  size_t FBancos = 0;
};

// The tables whose data gbak writes (persistent user tables), counted over a short attachment as `usuario`;
// empty when the server cannot be asked. Reads the system tables only, so it costs no table scan.
std::optional<size_t> contarTabelasComDados(const std::string& especificacao, const std::string& usuario,
                                            const std::string& senha);

// Shows the pass's progress as the service's status line (systemctl status).
class TExibicaoStatusServico final : public IExibicaoPassagem {
 public:
  explicit TExibicaoStatusServico(std::function<void(const std::string&)> aStatus) : FStatus(std::move(aStatus)) {}
  void linha(const std::string&) override {}
  void progresso(const TProgressoPassagem& progresso) override { FStatus(progresso.texto()); }

 private:
  std::function<void(const std::string&)> FStatus;
};

// A log that passes every line on and lets a follower see it.
class TLogAcompanhado final : public ILog {
 public:
  TLogAcompanhado(ILogPtr aLog, std::shared_ptr<TAcompanhamentoPassagem> aAcompanhamento);
  void info(const std::string& msg) override;
  void error(const std::string& msg) override;

 private:
  ILogPtr FLog;
  std::shared_ptr<TAcompanhamentoPassagem> FAcompanhamento;
};

}  // namespace velto
