#include "service/NotificadorServico.h"

#include "platform/Platform.h"

namespace velto {

void TNotificadorSistema::pronto() { platform::serviceNotifyReady(); }
void TNotificadorSistema::status(const std::string& texto) { platform::serviceNotifyStatus(texto); }
void TNotificadorSistema::parando() { platform::serviceNotifyStopping(); }
void TNotificadorSistema::estenderPrazo(std::chrono::microseconds prazo) { platform::serviceExtendTimeout(prazo); }

}  // namespace velto
