#include "backup/PassoCompactacao.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "backup/ArquivosBackup.h"
#include "backup/Compactador.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Deflate level of the archives the service writes itself: within a few % of 7z's size at a fraction
// of its time.
constexpr int kNivelCompressao = 6;

}  // namespace

TPassoCompactacao::TPassoCompactacao(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

TPassoCompactacao::~TPassoCompactacao() { descartarAntecipada(); }

bool TPassoCompactacao::interna() const { return !FContexto->ambiente.compressaoMenor; }

bool TPassoCompactacao::cancelar() const {
  const TInterrupcaoPtr& interrupcao = FContexto->ambiente.interrupcao;
  return (FAntecipada && FAntecipada->cancelar.load()) || (interrupcao && interrupcao->interrompida());
}

void TPassoCompactacao::antecipar(const std::string& arquivoBackup) {
  auto antecipada = std::make_unique<TAntecipada>();
  antecipada->parcial = FContexto->nomeParcial(caminhoUtf8(trocarExtensao(arquivoBackup, ".zip")));
  std::error_code ec;
  fs::remove(antecipada->parcial, ec);  // what an earlier cut-off run left is not this archive
  TAntecipada* a = antecipada.get();
  const TInterrupcaoPtr interrupcao = FContexto->ambiente.interrupcao;
  a->trabalho = std::thread([a, interrupcao, arquivoBackup] {
    try {
      gravarZip(a->parcial, {caminhoUtf8(arquivoBackup)}, kNivelCompressao,
                [a, interrupcao] { return a->cancelar.load() || (interrupcao && interrupcao->interrompida()); });
    } catch (...) {
      a->erro = std::current_exception();
    }
  });
  FAntecipada = std::move(antecipada);
}

void TPassoCompactacao::descartarAntecipada() noexcept {
  if (!FAntecipada) return;
  FAntecipada->cancelar = true;
  if (FAntecipada->trabalho.joinable()) FAntecipada->trabalho.join();
  std::error_code ec;
  fs::remove(FAntecipada->parcial, ec);
  FAntecipada.reset();
}

void TPassoCompactacao::executar(const std::string& arquivoBackup, const std::string& arquivoLog) {
  FContexto->relatar("COMPACTAR_START", "Compactando o backup: ");

  const std::string arquivoZip = trocarExtensao(arquivoBackup, ".zip");
  // Written under a name retention never counts, and named an archive only once complete and on disk:
  // a cut-off run must not leave a broken archive that pushes good ones out.
  const fs::path parcial = FContexto->nomeParcial(caminhoUtf8(arquivoZip));
  if (interna()) compactarInterna(parcial, arquivoZip, arquivoBackup, arquivoLog);
  else compactar7z(parcial, arquivoZip, arquivoBackup, arquivoLog);

  FContexto->relatar("COMPACTAR_SUCCESS", "Backup compactado: ");
}

void TPassoCompactacao::compactarInterna(const fs::path& parcial, const std::string& arquivoZip,
                                         const std::string& arquivoBackup, const std::string& arquivoLog) {
  TArquivoProvisorio provisorio(parcial);
  try {
    if (FAntecipada) {
      // The backup is in the archive already; the tool log, complete only now, goes last.
      FAntecipada->trabalho.join();
      const std::exception_ptr erro = FAntecipada->erro;
      FAntecipada.reset();
      if (erro) std::rethrow_exception(erro);
      gravarZip(parcial, {caminhoUtf8(arquivoLog)}, kNivelCompressao, [this] { return cancelar(); });
    } else {
      std::error_code ec;
      fs::remove(parcial, ec);
      gravarZip(parcial, {caminhoUtf8(arquivoBackup), caminhoUtf8(arquivoLog)}, kNivelCompressao,
                [this] { return cancelar(); });
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Falha ao compactar o backup: ") + e.what());
  }
  publicarArquivo(parcial, arquivoZip);
  provisorio.confirmar();
}

void TPassoCompactacao::compactar7z(const fs::path& parcial, const std::string& arquivoZip,
                                    const std::string& arquivoBackup, const std::string& arquivoLog) {
  const fs::path programa = localizarPrograma("7z", FContexto->ambiente.pastasProgramas);
  if (programa.empty()) throw std::runtime_error("Programa 7z não foi encontrado na pasta do Velto Menu");
  std::error_code ec;
  fs::remove(parcial, ec);  // 7z would add to what an earlier cut-off run left
  TArquivoProvisorio provisorio(parcial);
  // The type is named: the temporary name has no extension 7z knows.
  TLinhaComando comando{
      platform::utf8FromPath(programa), {"a", "-tzip", platform::utf8FromPath(parcial), arquivoBackup, arquivoLog}, {}};
  TResultadoComando r = FContexto->ferramentas.executarComando(comando, "");
  if (!r.sucesso) {
    throw std::runtime_error("Falha ao compactar o backup: " +
                             (r.codigoSaida >= 0 ? std::to_string(r.codigoSaida) : r.motivo));
  }
  publicarArquivo(parcial, arquivoZip);
  provisorio.confirmar();
}

void TPassoCompactacao::publicarArquivo(const fs::path& parcial, const std::string& arquivoZip) {
  // The backup file is deleted once the step returns, so the archive must be on disk first.
  FContexto->sincronizar(parcial);
  std::error_code ec;
  platform::renameNoReplace(parcial, caminhoUtf8(arquivoZip), ec);
  if (ec)
    throw std::runtime_error("Falha ao gravar o arquivo compactado " + arquivoZip + ": " + platform::errorMessage(ec));
  FContexto->sincronizar(caminhoUtf8(arquivoZip));
}

}  // namespace velto
