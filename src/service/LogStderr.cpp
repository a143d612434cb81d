#include "service/LogStderr.h"

#include "platform/Console.h"
#include "platform/Servico.h"
#include "service/SrvVeltoBackupTool.h"

namespace velto {

namespace {
// One write per line, so lines of different threads never interleave; a failed write is ignored, the
// line is still in the log file.
void escrever(const std::string& msg) { platform::writeToStandard(platform::TStandardStream::error, msg + "\n"); }
}  // namespace

void escreverErroSistema(const std::string& msg) {
  escrever(msg);
  platform::reportServiceError(kNomeServico, msg);
}

// The service log hands every line to info, an error line with its "(Erro): " in front.
void TLogStderr::info(const std::string& msg) {
  if (msg.starts_with("(Erro): ")) escreverErroSistema(msg);
  else escrever(msg);
}
void TLogStderr::error(const std::string& msg) { escreverErroSistema(msg); }

}  // namespace velto
