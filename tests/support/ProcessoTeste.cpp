/*
 * Runs a test child to its end: waits up to the limit, kills one still running, then returns its
 * output and exit code.
 */
#include "support/ProcessoTeste.h"

namespace velto::test {

int executarProcesso(const TOpcoesProcesso& opcoes, std::string* saida, std::chrono::milliseconds limite) {
  TProcessoTeste processo(opcoes);
  std::optional<int> codigo = processo.aguardar(limite);
  if (!codigo && processo.emExecucao()) processo.matar();
  if (saida) *saida = processo.saida();
  return codigo.value_or(-1);
}

}  // namespace velto::test
