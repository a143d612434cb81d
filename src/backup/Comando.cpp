/*
 * Runs an external program as a child process through platform::runChild and turns what happened
 * to it into a TResultadoComando with a reason in words. The streaming executar does the real
 * work, and the other overloads are built on it. One gathers the output into text and splits it
 * into lines, one keeps only success, and executarParaArquivo passes each block through a
 * TMascaraStream into an unbuffered log file. texto() renders the run as a quoted line for logs,
 * with environment values hidden.
 */
#include "backup/Comando.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "backup/MascaraTexto.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace {

// An empty argument needs quotes so that it still shows. So does any byte at or below space,
// meaning controls and the space itself, or any shell metacharacter. "a b" needs them;
// "backup.fdb" does not.
bool precisaAspas(const std::string& s) {
  if (s.empty()) return true;
  for (unsigned char c : s) {
    if (c <= ' ' || c == '"' || c == '\'' || c == '\\' || c == '$' || c == '`' || c == '|' || c == '&' || c == ';' ||
        c == '<' || c == '>' || c == '(' || c == ')' || c == '*' || c == '?')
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

// Splits on '\n' only, so a '\r' stays at the end of its line. A final line feed adds no empty
// entry: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives no lines.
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
  // Each variable shows as NAME=*** in front of the command; the value itself is never copied into
  // the text.
  for (const auto& [nome, valor] : ambiente) linha += nome + "=*** ";
  std::string comando;
  acrescentarArgumento(comando, programa);
  for (const auto& a : argumentos) acrescentarArgumento(comando, a);
  return linha + comando;
}

TResultadoComando TComando::executar(const TLinhaComando& aComando, const TSaida& aSaida,
                                     const TLimitesComando& aLimites) {
  // Reasons name the program by file name only, so "/opt/fb/bin/gbak" becomes "gbak". The start
  // failure below uses the full path.
  const std::string programa = platform::utf8FromPath(platform::pathFromUtf8(aComando.programa).filename());
  TResultadoComando r;
  // An interruption raised before the start means no child is made at all, and iniciado stays
  // false.
  if (aLimites.interrupcao && aLimites.interrupcao->interrompida()) {
    r.interrompido = true;
    r.motivo = programa + " não foi iniciado: a parada do serviço interrompeu a passagem";
    return r;
  }
  platform::ChildLimits limites;
  limites.timeout = aLimites.tempoMaximo;
  if (aLimites.interrupcao)
    limites.stopRequested = [interrupcao = aLimites.interrupcao] { return interrupcao->interrompida(); };
  platform::ChildResult filho = platform::runChild(platform::pathFromUtf8(aComando.programa), aComando.argumentos,
                                                   aComando.ambiente, aSaida, limites);
  r.iniciado = filho.started;
  r.tempoEsgotado = filho.timedOut;
  r.interrompido = filho.stopped;
  // The order of these checks matters: time-out and stop come before the start and exit checks.
  // codigoSaida is set only in the branch where the child exited by itself; every other case
  // leaves it at -1.
  if (filho.timedOut) {
    // With tempoMaximo 3600 the reason reads "... de 3600 s por execução ...".
    r.motivo = programa + " excedeu o tempo limite de " + std::to_string(aLimites.tempoMaximo.count()) +
               " s por execução e foi encerrado";
  } else if (filho.stopped) {
    r.motivo = programa + " foi encerrado: a parada do serviço interrompeu a passagem";
  } else if (!filho.started) {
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

bool TComando::executar(const TLinhaComando& aComando, std::vector<std::string>* log, std::vector<std::string>* error) {
  std::string texto;
  // With no limits given there is no time limit and no interruption.
  TResultadoComando r = executar(aComando, [&](std::string_view bloco) { texto.append(bloco); });
  // A tool that never started leaves both vectors untouched.
  if (!r.iniciado) return false;
  std::vector<std::string>* destino = r.sucesso ? log : error;
  if (destino) *destino = dividirLinhas(texto);
  return r.sucesso;
}

TResultadoComando TComando::executarParaArquivo(const TLinhaComando& aComando, const std::filesystem::path& arquivoLog,
                                                const std::string& ocultar, const std::string& substituto,
                                                const TLimitesComando& aLimites, const TSaida& aEco) {
  // The stream keeps no reason of its own; errno still holds the one of the call that failed.
  const auto falhar = [&] {
    // errno was reset before each step that can fail, so a nonzero value belongs to that step. A
    // zero value gives the generic message.
    throw std::runtime_error("Não foi possível gravar o log " + platform::utf8FromPath(arquivoLog) + ": " +
                             (errno != 0 ? platform::errnoMessage(errno) : std::string("erro de escrita")));
  };
  errno = 0;
  // Unbuffered: each masked piece goes to the file as the tool speaks, so a run cut off by a kill leaves what
  // the tool had said; the pieces are whole lines or more, as the tool wrote them.
  std::ofstream log;
  log.rdbuf()->pubsetbuf(nullptr, 0);
  // trunc replaces an earlier log. binary keeps the bytes exactly as the tool wrote them, with no
  // newline translation.
  log.open(arquivoLog, std::ios::binary | std::ios::trunc);
  if (!log) falhar();
  TMascaraStream mascara(ocultar, substituto, [&](std::string_view parte) {
    log.write(parte.data(), static_cast<std::streamsize>(parte.size()));
    // A failed write throws from inside the output callback. Per the header, that exception passes
    // on once the child has ended.
    if (!log) falhar();
  });
  TResultadoComando r = executar(
      aComando,
      [&](std::string_view bloco) {
        mascara.escrever(bloco);
        // The echo hears the raw block, after the mask has already taken its copy.
        if (aEco) aEco(bloco);
      },
      aLimites);
  // Must run before close, so that whatever the mask hands on at the end still reaches an open
  // file.
  mascara.finalizar();
  errno = 0;
  log.close();
  // A failed close throws even when the tool succeeded, and its result is then lost.
  if (!log) falhar();
  return r;
}

bool TComando::executar(const TLinhaComando& aComando) {
  // The output is discarded, and no limits apply.
  return executar(aComando, [](std::string_view) {}).sucesso;
}

}  // namespace velto
