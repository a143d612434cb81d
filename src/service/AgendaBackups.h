#pragma once
// What the weekly times promise: when the next backup comes, and how old the last verified restorable
// backup may be before a person should worry.

#include <chrono>
#include <optional>

#include "config/VeltoBackupToolConf.h"
#include "config/VeltoBackupToolHorario.h"

namespace velto {

struct TProximoHorario {
  TDataHora quando;
  IVeltoBackupToolHorarioPtr horario;
};

// The first configured time after the current minute; empty when no time has a day.
std::optional<TProximoHorario> proximoHorario(const IVeltoBackupToolConfPtr& conf, TDataHora agora);

// When the schedule check must look next: the start of the first minute after the one of `agora` in which
// a configured time's window starts (a time with seconds starts in the minute after its own). Between
// two such minutes a check finds nothing, so the service sleeps. Empty when no time has a day.
std::optional<TDataHora> proximaVerificacao(const IVeltoBackupToolConfPtr& conf, TDataHora agora);

// The longest wait between two times that test-restore (or, when none does, between any two times) plus
// a day of grace: 8 days for one weekly time. Empty when no time has a day.
std::optional<std::chrono::minutes> idadeMaximaVerificacao(const IVeltoBackupToolConfPtr& conf);

}  // namespace velto
