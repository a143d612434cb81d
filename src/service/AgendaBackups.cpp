#include "service/AgendaBackups.h"

#include <algorithm>
#include <vector>

namespace velto {

namespace {

using namespace std::chrono;

// Each (time, weekday) of the chosen times as minutes since Monday 00:00.
std::vector<minutes> minutosDaSemana(const IVeltoBackupToolConfPtr& conf, bool soRestauracao) {
  std::vector<minutes> r;
  for (const auto& h : conf->getHorarios()) {
    if (soRestauracao && !h->getrestaurar()) continue;
    const minutes hora = floor<minutes>(h->gethora()) % days{1};
    for (int d = 0; d < 7; ++d)
      if (h->getdias().contem(static_cast<TDias>(d))) r.push_back(days{d} + hora);
  }
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

std::optional<TProximoHorario> proximoHorario(const IVeltoBackupToolConfPtr& conf, TDataHora agora) {
  if (!conf) return std::nullopt;
  const local_days hoje = floor<days>(agora);
  const minutes minutoAtual = floor<minutes>(agora - hoje);
  std::optional<TProximoHorario> melhor;
  for (const auto& h : conf->getHorarios()) {
    const minutes hora = floor<minutes>(h->gethora()) % days{1};
    for (int d = 0; d <= 7; ++d) {
      const local_days dia = hoje + days{d};
      if (!h->getdias().contem(diaDaSemana(weekday{dia}))) continue;
      // The current minute's time has run, or is running: the scheduler starts it at its first check.
      if (d == 0 && hora <= minutoAtual) continue;
      const TDataHora quando = dia + hora;
      if (!melhor || quando < melhor->quando) melhor = TProximoHorario{quando, h};
      break;
    }
  }
  return melhor;
}

std::optional<TDataHora> proximaVerificacao(const IVeltoBackupToolConfPtr& conf, TDataHora agora) {
  if (!conf) return std::nullopt;
  const local_days hoje = floor<days>(agora);
  const minutes minutoAtual = floor<minutes>(agora - hoje);
  std::optional<TDataHora> melhor;
  for (const auto& h : conf->getHorarios()) {
    // The first minute whose start is not before the time; a time past 23:59:00 starts its window on
    // the next day, where the check finds no window (it does not cross midnight): one look for nothing.
    const minutes inicio = ceil<minutes>(((h->gethora() % days{1}) + days{1}) % days{1});
    for (int d = 0; d <= 7; ++d) {
      const local_days dia = hoje + days{d};
      if (!h->getdias().contem(diaDaSemana(weekday{dia}))) continue;
      if (d == 0 && inicio <= minutoAtual) continue;
      const TDataHora quando = dia + inicio;
      if (!melhor || quando < *melhor) melhor = quando;
      break;
    }
  }
  return melhor;
}

std::optional<minutes> idadeMaximaVerificacao(const IVeltoBackupToolConfPtr& conf) {
  if (!conf) return std::nullopt;
  std::vector<minutes> vezes = minutosDaSemana(conf, true);
  if (vezes.empty()) vezes = minutosDaSemana(conf, false);
  if (vezes.empty()) return std::nullopt;
  minutes maior = vezes.front() + days{7} - vezes.back();
  for (size_t i = 1; i < vezes.size(); ++i) maior = std::max(maior, vezes[i] - vezes[i - 1]);
  return maior + days{1};
}

}  // namespace velto
