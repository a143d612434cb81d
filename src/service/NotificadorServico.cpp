/*
 * Each method hands its call straight to the matching platform service function. Only the shutdown
 * timeout also passes the service name.
 */
#include "service/NotificadorServico.h"

#include "platform/Servico.h"
#include "service/SrvVeltoBackupTool.h"

namespace velto {

void TNotificadorSistema::pronto() { platform::serviceNotifyReady(); }
void TNotificadorSistema::status(const std::string& texto) { platform::serviceNotifyStatus(texto); }
void TNotificadorSistema::parando() { platform::serviceNotifyStopping(); }
void TNotificadorSistema::estenderPrazo(std::chrono::microseconds prazo) { platform::serviceExtendTimeout(prazo); }
void TNotificadorSistema::prazoDesligamento(std::chrono::seconds prazo) {
  platform::serviceSetShutdownTimeout(kNomeServico, prazo);
}

}  // namespace velto
