#include "backup/Comando.h"

#include <fstream>
#include <stdexcept>

#include "backup/MascaraTexto.h"
#include "platform/Platform.h"

namespace velto {

namespace {

bool precisaAspas(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '\'' || c == '\\' || c == '$' || c == '`' || c == '|' || c == '&' ||
        c == ';' || c == '<' || c == '>' || c == '(' || c == ')' || c == '*' || c == '?')
      return true;
  }
  return false;
}

void acrescentarArgumento(std::string& linha, const std::string& arg) {
  if (!linha.empty()) linha += ' ';
  if (!precisaAspas(arg)) {
    linha += arg;
    return;
  }
  linha += '"';
  for (char c : arg) {
    if (c == '"' || c == '\\') linha += '\\';
    linha += c;
  }
  linha += '"';
}

std::vector<std::string> dividirLinhas(const std::string& texto) {
  std::vector<std::string> linhas;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find('\n', inicio);
    if (fim == std::string::npos) fim = texto.size();
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  return linhas;
}

}  // namespace

std::string TLinhaComando::texto() const {
  std::string linha;
  for (const auto& [nome, valor] : ambiente) linha += nome + "=*** ";
  std::string comando;
  acrescentarArgumento(comando, programa);
  for (const auto& a : argumentos) acrescentarArgumento(comando, a);
  return linha + comando;
}

TResultadoComando TComando::executar(const TLinhaComando& aComando, const TSaida& aSaida) {
  platform::ChildResult filho = platform::runChild(aComando.programa, aComando.argumentos, aComando.ambiente, aSaida);
  TResultadoComando r;
  r.iniciado = filho.started;
  if (!filho.started) {
    r.motivo = "não foi possível iniciar " + aComando.programa + ": " + filho.startError;
  } else if (filho.exited) {
    r.codigoSaida = filho.exitCode;
    r.sucesso = filho.exitCode == 0;
    if (!r.sucesso) r.motivo = "código de saída " + std::to_string(filho.exitCode);
  } else {
    r.motivo = "encerrado pelo sinal " + std::to_string(filho.signal);
  }
  return r;
}

bool TComando::executar(const TLinhaComando& aComando, std::vector<std::string>* log,
                        std::vector<std::string>* error) {
  std::string texto;
  TResultadoComando r = executar(aComando, [&](std::string_view bloco) { texto.append(bloco); });
  if (!r.iniciado) return false;
  std::vector<std::string>* destino = r.sucesso ? log : error;
  if (destino) *destino = dividirLinhas(texto);
  return r.sucesso;
}

TResultadoComando TComando::executarParaArquivo(const TLinhaComando& aComando, const std::filesystem::path& arquivoLog,
                                                 const std::string& ocultar, const std::string& substituto) {
  const std::string erro = "Não foi possível gravar o log " + arquivoLog.string();
  std::ofstream log(arquivoLog, std::ios::binary | std::ios::trunc);
  if (!log) throw std::runtime_error(erro);
  TMascaraStream mascara(ocultar, substituto, [&](std::string_view parte) {
    log.write(parte.data(), static_cast<std::streamsize>(parte.size()));
    if (!log) throw std::runtime_error(erro);
  });
  TResultadoComando r = executar(aComando, [&](std::string_view bloco) { mascara.escrever(bloco); });
  mascara.finalizar();
  log.close();
  if (!log) throw std::runtime_error(erro);
  return r;
}

bool TComando::executar(const TLinhaComando& aComando) {
  return executar(aComando, [](std::string_view) {}).sucesso;
}

}  // namespace velto
