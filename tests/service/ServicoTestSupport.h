#pragma once
// Stand-ins for the service tests: a clock the test sets, backup jobs that record, wait or fail, a
// recording service manager, and configuration files written through the file store.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/VeltoBackupToolConf.h"
#include "config/VeltoBackupToolHorario.h"
#include "config/VeltoBanco.h"
#include "config/VeltoConfiguracao.h"
#include "config/VeltoConfiguracaoDao.h"
#include "config/VeltoProxyConfig.h"
#include "service/AmbienteServico.h"
#include "service/ExecutarTarefa.h"
#include "service/NotificadorServico.h"
#include "service/Relogio.h"
#include "support/TestSupport.h"

namespace velto::test {

using namespace std::chrono_literals;

// 2024-01-01 was a Monday.
inline TDataHora momento(int diaDeJaneiro, int h, int m, int s = 0, int ms = 0) {
  using namespace std::chrono;
  return local_days{year{2024} / January / diaDeJaneiro} + hours{h} + minutes{m} + seconds{s} + milliseconds{ms};
}

inline THora hora(int h, int m, int s = 0) {
  return std::chrono::hours{h} + std::chrono::minutes{m} + std::chrono::seconds{s};
}

class TRelogioFalso final : public IRelogio {
 public:
  explicit TRelogioFalso(TDataHora agora = momento(1, 0, 0)) : FAgora(agora) {}
  TDataHora agora() override {
    std::lock_guard lock(FMutex);
    return FAgora;
  }
  void definir(TDataHora agora) {
    std::lock_guard lock(FMutex);
    FAgora = agora;
  }

 private:
  std::mutex FMutex;
  TDataHora FAgora;
};

// Records every job; can hold each job until released or until the pass is interrupted, and let an error
// escape a chosen one.
class TJobsFalsos {
 public:
  TFabricaJob fabrica() {
    return [this](const TParametrosJob& p) { executar(p); };
  }
  void segurar(bool valor) {
    std::lock_guard lock(FMutex);
    FSegurar = valor;
    FSinal.notify_all();
  }
  // An error escapes the job of this database (1-based within a pass).
  void falharNoBanco(std::optional<size_t> numero) {
    std::lock_guard lock(FMutex);
    FFalharNoBanco = numero;
  }
  std::vector<TParametrosJob> jobs() {
    std::lock_guard lock(FMutex);
    return FJobs;
  }
  size_t quantidade() {
    std::lock_guard lock(FMutex);
    return FJobs.size();
  }
  // Waits until `n` jobs have started.
  bool aguardarInicio(size_t n, std::chrono::milliseconds limite = 5s) {
    std::unique_lock lock(FMutex);
    return FSinal.wait_for(lock, limite, [&] { return FJobs.size() >= n; });
  }
  // The pass's flag, as each job is to see it raised.
  void observarMarca(std::function<bool()> marca) {
    std::lock_guard lock(FMutex);
    FMarcaExecucao = std::move(marca);
  }
  // Each job sees the pass's flag raised.
  bool flagSempreLevantada() {
    std::lock_guard lock(FMutex);
    return FFlagSempreLevantada;
  }

 private:
  void executar(const TParametrosJob& p);

  std::mutex FMutex;
  std::condition_variable FSinal;
  std::vector<TParametrosJob> FJobs;
  bool FSegurar = false;
  std::optional<size_t> FFalharNoBanco;
  bool FFlagSempreLevantada = true;
  std::function<bool()> FMarcaExecucao;
};

class TNotificadorGravado final : public INotificadorServico {
 public:
  void pronto() override { push("READY=1"); }
  void status(const std::string& texto) override { push("STATUS=" + texto); }
  void parando() override { push("STOPPING=1"); }
  void estenderPrazo(std::chrono::microseconds prazo) override {
    push("EXTEND_TIMEOUT_USEC=" + std::to_string(prazo.count()));
  }
  std::vector<std::string> mensagens() {
    std::lock_guard lock(FMutex);
    return FMensagens;
  }
  size_t contar(const std::string& inicio) {
    size_t n = 0;
    for (const auto& m : mensagens()) n += m.rfind(inicio, 0) == 0;
    return n;
  }

 private:
  void push(std::string m) {
    std::lock_guard lock(FMutex);
    FMensagens.push_back(std::move(m));
  }
  std::mutex FMutex;
  std::vector<std::string> FMensagens;
};

// One weekly time for a configuration.
struct THorarioTeste {
  THora hora;
  TSetDias dias =
      TSetDias{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta, TDias::Sabado, TDias::Domingo};
  bool compactar = false;
  bool restaurar = false;
  bool substituir = false;
};

// A configuration with `bancos` databases (localhost:/dados/BANCOn.FDB) and the given times.
IVeltoConfiguracaoPtr novaConfiguracao(const std::vector<THorarioTeste>& horarios, size_t bancos = 1,
                                       const std::string& cnpj = "12345678000199");

// Writes it through the file store, so the watcher sees a real change of the file.
void gravarConfiguracao(const std::filesystem::path& arquivo, const IVeltoConfiguracaoPtr& configuracao);

// A service environment of stand-ins with short intervals.
TAmbienteServico ambienteTeste(std::shared_ptr<TRelogioFalso> relogio, TJobsFalsos& jobs,
                               std::shared_ptr<TNotificadorGravado> notificador);

}  // namespace velto::test
