// The control handler's rules, the same for every OS; only the sink of the states differs.

#include "platform/Servico.h"

namespace velto::platform {

TServiceControlHandler::TServiceControlHandler(IServiceStatusSink& sink, IHostedService& service)
    : FSink(sink), FService(service) {}

TServiceStatus TServiceControlHandler::current() const {
  std::lock_guard lock(FMutex);
  return FStatus;
}

// Under the lock: the order of the reports is the order of the states.
void TServiceControlHandler::report(const TServiceStatus& status) {
  FStatus = status;
  FSink.report(FStatus);
}

void TServiceControlHandler::starting() {
  std::lock_guard lock(FMutex);
  report({TServiceState::startPending, 1, kWaitHint, 0});
}

void TServiceControlHandler::ready() {
  std::lock_guard lock(FMutex);
  // A stop or shutdown taken meanwhile stays taken.
  if (FStatus.state == TServiceState::startPending) report({TServiceState::running, 0, {}, 0});
}

void TServiceControlHandler::stopping(std::chrono::milliseconds waitHint) {
  std::lock_guard lock(FMutex);
  if (FStatus.state == TServiceState::stopped) return;
  const std::uint32_t next = FStatus.state == TServiceState::stopPending ? FStatus.checkPoint + 1 : 1;
  report({TServiceState::stopPending, next, waitHint, 0});
}

void TServiceControlHandler::stopped(bool ok) {
  std::lock_guard lock(FMutex);
  report({TServiceState::stopped, 0, {}, ok ? 0 : kFailedExitCode});
}

bool TServiceControlHandler::control(TServiceControl request) {
  switch (request) {
    case TServiceControl::stop: {
      {
        std::lock_guard lock(FMutex);
        // Only a running service is asked; a stop already under way, or a shutdown, goes on as it is.
        if (FStatus.state != TServiceState::running) {
          FSink.report(FStatus);
          return true;
        }
        report({TServiceState::stopPending, 1, kWaitHint, 0});
      }
      // Outside the lock: the service thread answers, and may report its own progress meanwhile.
      const bool accepted = FService.requestStop();
      std::lock_guard lock(FMutex);
      if (!accepted && !FShuttingDown && FStatus.state == TServiceState::stopPending)
        report({TServiceState::running, 0, {}, 0});
      return true;
    }
    case TServiceControl::shutdown:
    case TServiceControl::preshutdown: {
      {
        std::lock_guard lock(FMutex);
        FShuttingDown = true;
        if (FStatus.state == TServiceState::stopped) {
          FSink.report(FStatus);
          return true;
        }
        const std::uint32_t next = FStatus.state == TServiceState::stopPending ? FStatus.checkPoint + 1 : 1;
        report({TServiceState::stopPending, next, kWaitHint, 0});
      }
      FService.requestShutdown();
      return true;
    }
    case TServiceControl::interrogate: {
      std::lock_guard lock(FMutex);
      FSink.report(FStatus);
      return true;
    }
    case TServiceControl::other: break;
  }
  return false;
}

}  // namespace velto::platform
