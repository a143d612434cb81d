// gbak and 7z as a job runs them: the command line, the tool log with the maintenance user masked, and the
// check of the output.

#include "backup/FerramentasJob.h"

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "backup/ArquivosBackup.h"
#include "backup/ContextoJob.h"
#include "backup/MascaraTexto.h"
#include "platform/Bibliotecas.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const std::string kMascaraUsuario = "Usuario Velto";
const std::string kMascaraUsuarioSegundaPassada = "Usuario_Velto";

// Texts of gbak that mean a failed run even when it ended with exit code 0.
const std::vector<std::string> kFalhasNaSaida = {
    "ERROR:",
    "gbak:Database is not online due to failure to activate one or more indices.",
};

std::string nomeArquivo(const std::string& arquivo) { return platform::utf8FromPath(caminhoUtf8(arquivo).filename()); }

}  // namespace

TFerramentasJob::TFerramentasJob(ILogPtr aLog, std::string gbak, TCredenciaisManutencao manutencao,
                                 TLimitesComando limites, TComando::TSaida aSaida)
    : FLog(std::move(aLog)),
      Fgbak(std::move(gbak)),
      FManutencao(std::move(manutencao)),
      FLimites(std::move(limites)),
      FSaida(std::move(aSaida)) {}

std::string TFerramentasJob::programaGbak() const {
  // The configured path (beside the executable) first; where the suite ships no gbak, the PATH's.
  if (!Fgbak.empty() && platform::isRunnableFile(caminhoUtf8(Fgbak))) return Fgbak;
  std::string nome = Fgbak.empty() ? platform::programFileName("gbak") : nomeArquivo(Fgbak);
  fs::path achado = platform::findInSearchPath(nome);
  return achado.empty() ? Fgbak : platform::utf8FromPath(achado);
}

TResultadoComando TFerramentasJob::executarComando(const TLinhaComando& comando, const std::string& arquivoLog) {
  // The maintenance user is masked here as in the tool logs; its password never is on the command line.
  if (platform::debuggerAttached()) FLog->info(mascararTexto(comando.texto(), FManutencao.usuario, kMascaraUsuario));
  if (arquivoLog.empty())
    return TComando::executar(
        comando, [](std::string_view) {}, FLimites);

  return TComando::executarParaArquivo(comando, caminhoUtf8(arquivoLog), FManutencao.usuario, kMascaraUsuario, FLimites,
                                       FSaida);
}

void TFerramentasJob::ocultarUsuarioLog(const std::string& arquivoLog) {
  std::ifstream entrada(caminhoUtf8(arquivoLog), std::ios::binary);
  if (!entrada) throw std::runtime_error("Não foi possível ler o log " + arquivoLog);
  // Rewritten through a sibling file, so the pass needs no more memory than one block.
  const std::string novo = arquivoLog + kSufixoMascara;
  TArquivoProvisorio provisorio(caminhoUtf8(novo));
  {
    std::ofstream saida(caminhoUtf8(novo), std::ios::binary | std::ios::trunc);
    if (!saida) throw std::runtime_error("Não foi possível gravar o log " + arquivoLog);
    TMascaraStream mascara(FManutencao.usuario, kMascaraUsuarioSegundaPassada, [&](std::string_view parte) {
      saida.write(parte.data(), static_cast<std::streamsize>(parte.size()));
    });
    std::vector<char> bloco(1 << 20);
    while (entrada) {
      entrada.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
      if (entrada.gcount() > 0) mascara.escrever(std::string_view(bloco.data(), static_cast<size_t>(entrada.gcount())));
    }
    if (entrada.bad()) throw std::runtime_error("Não foi possível ler o log " + arquivoLog);
    mascara.finalizar();
    saida.close();
    if (!saida) throw std::runtime_error("Não foi possível gravar o log " + arquivoLog);
  }
  entrada.close();
  std::error_code ec;
  fs::rename(caminhoUtf8(novo), caminhoUtf8(arquivoLog), ec);
  if (ec) throw std::runtime_error("Não foi possível gravar o log " + arquivoLog + ": " + platform::errorMessage(ec));
  provisorio.confirmar();
}

void TFerramentasJob::verificarLogProcesso(const std::string& arquivoLog) {
  if (arquivoContemAlgum(caminhoUtf8(arquivoLog), kFalhasNaSaida, FEcosFerramentas))
    throw std::runtime_error("Falha no processo");
}

bool TFerramentasJob::executarGbak(const std::vector<std::string>& argumentos, const std::string& usuario,
                                   const std::string& arquivoLog, std::string& motivo, bool* definitiva,
                                   bool* terminou) {
  if (definitiva) *definitiva = false;
  if (terminou) *terminou = false;
  const std::string programa = programaGbak();
  // A folder named "Terror: nightly" is no failure of gbak's: the check skips the paths gbak echoes.
  for (const std::string& argumento : argumentos)
    if (!argumento.empty() && argumento[0] != '-') FEcosFerramentas.push_back(argumento);
  TResultadoComando r;
  try {
    auto ambiente = platform::firebirdToolEnvironment();
    ambiente.emplace_back("ISC_USER", usuario);
    ambiente.emplace_back("ISC_PASSWORD", FManutencao.senha);
    r = executarComando(TLinhaComando{programa, argumentos, std::move(ambiente)}, arquivoLog);
    if (!r.iniciado || r.tempoEsgotado || r.interrompido) {
      // gbak wrote nothing of this (or nothing at all): the tool log says it, for whoever opens only that file.
      std::ofstream log(caminhoUtf8(arquivoLog), std::ios::binary | std::ios::app);
      log << r.motivo << "\n";
    }
    ocultarUsuarioLog(arquivoLog);
  } catch (const std::exception& e) {
    // A tool log that cannot be written (a full disk, a missing folder) fails the step like gbak would.
    motivo = e.what();
    return false;
  }
  if (!r.sucesso) {
    if (definitiva) *definitiva = r.tempoEsgotado || r.interrompido;
    motivo = r.iniciado && !r.tempoEsgotado && !r.interrompido
                 ? nomeArquivo(programa) + " terminou com " + r.motivo + " (ver " + arquivoLog + ")"
                 : r.motivo;
    return false;
  }
  if (terminou) *terminou = true;
  try {
    verificarLogProcesso(arquivoLog);
  } catch (const std::exception&) {
    motivo = "a saída do " + nomeArquivo(programa) + " mostra uma falha (ver " + arquivoLog + ")";
    return false;
  }
  return true;
}

void TFerramentasJob::anotarLog(const std::string& arquivoLog, const std::string& linha) {
  std::ofstream log(caminhoUtf8(arquivoLog), std::ios::binary | std::ios::app);
  log << linha << "\n";
}

}  // namespace velto
