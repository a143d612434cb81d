/*
 * Copies the backup folder's files of this job's kind to an S3-compatible store, then trims the
 * store to the same retention count. executar drives it: it checks the prefix, builds one client,
 * lists the remote objects matching the job's mask, and drops stale multipart uploads against that
 * listing before anything is sent. Each file from arquivosParaCopiar is skipped when
 * noArmazenamento finds it already there, and otherwise sent by copiar. The listing is updated as
 * files go, so aplicarRetencaoRemota, run only after every copy succeeded, counts this pass's
 * objects. All methods read the job options, the copy configuration and the pass's file list
 * through FContexto.
 */
#include "backup/PassoCopiaExterna.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "backup/ArquivosBackup.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Only the last path component, as UTF-8; it is the object name under the remote folder and the
// form in which pass files are matched to objects.
std::string nomeDoArquivo(const fs::path& arquivo) { return platform::utf8FromPath(arquivo.filename()); }

}  // namespace

TPassoCopiaExterna::TPassoCopiaExterna(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

// The other methods dereference copiaExterna unchecked, so they are reached only after this check
// passes in executar.
bool TPassoCopiaExterna::ativa() const { return FContexto->ambiente.copiaExterna != nullptr; }

std::vector<TArquivo> TPassoCopiaExterna::arquivosParaCopiar(const fs::path& arquivo) const {
  const TOpcoesJob& opcoes = FContexto->opcoes;
  // With compression the archives are what gets copied: prefix "BK" gives the mask "BK*.zip".
  const std::string extensao = opcoes.compactar ? "zip" : opcoes.extensao;
  std::vector<TArquivo> arquivos;
  try {
    // A failed listing leaves the list empty, so only `arquivo` itself, added below, is copied.
    arquivos = listarArquivos(arquivo.parent_path(), opcoes.prefixo + "*." + extensao);
  } catch (const std::exception&) {
    // Without a listing, this pass's file alone.
  }
  // Live Firebird databases can match the mask and are never copied.
  std::erase_if(arquivos, [](const TArquivo& a) { return ehBancoFirebird(a.nome); });
  // What retention is about to delete is not worth a copy (nor, with a lock, a place on the store).
  std::vector<TArquivo> manter =
      selecionarRetencao(std::move(arquivos), opcoes.qtdeDiasBackup, *FContexto->ambiente.arquivosDaPassagem).manter;
  // `arquivo` is added when retention dropped it or the listing missed it; stamped with the
  // current time, it sorts last.
  if (std::none_of(manter.begin(), manter.end(), [&](const TArquivo& a) { return a.nome == arquivo; }))
    manter.push_back({arquivo, std::chrono::system_clock::now()});
  // Oldest first, so files left over from earlier passes go before this pass's; equal times keep
  // their earlier order.
  std::stable_sort(manter.begin(), manter.end(),
                   [](const TArquivo& a, const TArquivo& b) { return a.dataHora < b.dataHora; });
  return manter;
}

void TPassoCopiaExterna::copiar(TClienteS3& cliente, const fs::path& arquivo, const std::string& chave) {
  const TConfiguracaoCopiaExterna& c = *FContexto->ambiente.copiaExterna;
  const std::optional<std::chrono::sys_seconds> bloqueioAte = bloqueioDasCopias(c);
  std::error_code ec;
  // On error the size is unusable and ec stays set, which skips the record below.
  const std::uint64_t tamanho = fs::file_size(arquivo, ec);
  // The digest is computed before sending, passed along with the upload and kept in the record.
  const std::string sha256 = sha256DoArquivo(arquivo);
  TEnvioS3 envio;
  try {
    envio = cliente.enviarArquivo(arquivo, chave, bloqueioAte, sha256);
  } catch (const EErroS3& e) {
    // A lock asked of a bucket without Object Lock is refused as a mere "InvalidRequest".
    bool semBloqueio = false;
    // Only a 400 with a lock requested triggers the bucket check; if that check itself fails, the
    // original error stands.
    if (bloqueioAte && e.codigoHttp() == 400) {
      try {
        semBloqueio = !cliente.bucketComBloqueio();
      } catch (const std::exception&) {
      }
    }
    // Rethrows the original S3 error unchanged.
    if (!semBloqueio) throw;
    throw std::runtime_error(std::string(e.what()) + ": o bucket \"" + c.destino.bucket +
                             "\" não tem Object Lock, que diasBloqueio " + std::to_string(c.diasBloqueio) +
                             " pede: use um bucket criado com Object Lock ou diasBloqueio 0");
  }
  try {
    // Keyed as "bucket/key" with digest, size and version, the form copiaRegistrada looks up in
    // noArmazenamento.
    if (!ec) registrarCopia(c.arquivoRegistro, {c.destino.bucket + "/" + chave, sha256, tamanho, envio.versao});
  } catch (const std::exception& e) {
    // The copy is on the store; RESTORE-COPY then goes by the digest in the object's metadata.
    FContexto->log->error("Falha ao registrar o SHA-256 da cópia externa " + c.destino.bucket + "/" + chave + ": " +
                          e.what());
  }
  std::string partes;
  // For 12 parts, 3 of them resumed, the line ends " (12 partes, 3 já enviadas por uma tentativa
  // anterior)".
  if (envio.multipart) {
    partes = " (" + std::to_string(envio.partes) + " partes";
    if (envio.partesRetomadas > 0)
      partes += ", " + std::to_string(envio.partesRetomadas) + " já enviadas por uma tentativa anterior";
    partes += ")";
  }
  FContexto->log->info("Cópia externa concluída: " + c.destino.bucket + "/" + chave + partes);
}

bool TPassoCopiaExterna::noArmazenamento(TClienteS3& cliente, const fs::path& arquivo, const std::string& chave,
                                         std::uint64_t tamanho) {
  const TConfiguracaoCopiaExterna& c = *FContexto->ambiente.copiaExterna;
  const TVersaoS3 atual = cliente.consultarVersao(chave);
  const std::optional<TCopiaRegistrada> registrada = copiaRegistrada(c.arquivoRegistro, c.destino.bucket + "/" + chave);
  // A record whose size differs from the local file is ignored, and the object's metadata decides
  // instead.
  if (registrada && registrada->tamanho == tamanho) {
    // The version this service wrote is still the current one; without versions, its recorded digest.
    if (!registrada->versao.empty() && registrada->versao != "null") return atual.versao == registrada->versao;
    return atual.sha256 == registrada->sha256;
  }
  // Sent before the service recorded digests: the name and the size are all there is to go by.
  if (atual.sha256.empty()) return true;
  // Reads the whole local file to hash it.
  return atual.sha256 == sha256DoArquivo(arquivo);
}

bool TPassoCopiaExterna::executar(const fs::path& arquivo) noexcept {
  // Inactive: no log line and no report.
  if (!ativa()) return false;
  try {
    const TConfiguracaoCopiaExterna& c = *FContexto->ambiente.copiaExterna;
    ILog& log = *FContexto->log;
    log.info("Copiando para o armazenamento externo");
    FContexto->relatar("COPIA_START", "Copiando para o armazenamento externo: ");
    std::string motivo;
    try {
      // Thrown before any client exists; the catch below reports it as a failed copy.
      if (const std::string invalido = prefixoInvalido(c.prefixo); !invalido.empty())
        throw std::runtime_error("prefixo inválido em backupTool/copiaExterna: " + invalido + " (nada foi enviado)");
      TClienteS3 cliente(c.destino, c.ambiente);
      std::string pastaRemota = chaveObjetoCopia(c.prefixo, c.cnpj, "");
      // Keys are folder plus file name; an empty folder puts them at the bucket root.
      if (!pastaRemota.empty()) pastaRemota += '/';
      // The objects of this job's kind already on the store, by name.
      const std::string mascara =
          FContexto->opcoes.prefixo + "*." + (FContexto->opcoes.compactar ? "zip" : FContexto->opcoes.extensao);
      std::vector<TObjetoS3> objetos = cliente.listarObjetos(pastaRemota + FContexto->opcoes.prefixo);
      // Keeps direct children only: with folder "p/123/", the key "p/123/old/BK1.zip" leaves
      // "old/BK1.zip", whose '/' drops it.
      std::erase_if(objetos, [&](const TObjetoS3& o) {
        const std::string nome = o.chave.substr(pastaRemota.size());
        return nome.find('/') != std::string::npos || !correspondeMascara(nome, mascara);
      });
      // Runs before any upload, against the listing as it was.
      descartarEnviosObsoletos(cliente, arquivo.parent_path(), pastaRemota, mascara, objetos);
      std::vector<std::string> copiados;
      for (const TArquivo& local : arquivosParaCopiar(arquivo)) {
        const std::string nome = nomeDoArquivo(local.nome);
        std::error_code ec;
        const std::uint64_t tamanho = fs::file_size(local.nome, ec);
        const bool mesmoNomeETamanho = std::any_of(objetos.begin(), objetos.end(), [&](const TObjetoS3& o) {
          // A local size that could not be read never matches, so that file is sent.
          return o.chave == pastaRemota + nome && !ec && o.tamanho == tamanho;
        });
        // A failure inside noArmazenamento ends the step as a failed copy.
        if (mesmoNomeETamanho && noArmazenamento(cliente, local.nome, pastaRemota + nome, tamanho)) continue;
        try {
          copiar(cliente, local.nome, pastaRemota + nome);
        } catch (const std::exception& e) {
          // The name tells which file failed when an earlier pass's file went first.
          throw std::runtime_error(local.nome == arquivo ? std::string(e.what()) : nome + ": " + e.what());
        }
        copiados.push_back(pastaRemota + nome);
        // An object sent again in place of a replaced one counts once.
        std::erase_if(objetos, [&](const TObjetoS3& o) { return o.chave == pastaRemota + nome; });
        objetos.push_back({pastaRemota + nome, tamanho, std::chrono::system_clock::now()});
      }
      // Reported once every file is on the store, before remote retention runs.
      FContexto->relatar("COPIA_SUCCESS", "Cópia externa concluída: ");
      aplicarRetencaoRemota(cliente, std::move(objetos), copiados);
      return true;
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    log.error("Falha na cópia externa");
    log.error("Erro: " + motivo);
    FContexto->relatar("COPIA_FAIL", "Falha na cópia externa: ");
  } catch (...) {
  }
  return false;
}

void TPassoCopiaExterna::descartarEnviosObsoletos(TClienteS3& cliente, const fs::path& pastaBackup,
                                                  const std::string& pastaRemota, const std::string& mascara,
                                                  const std::vector<TObjetoS3>& objetos) noexcept {
  try {
    const std::string& bucket = FContexto->ambiente.copiaExterna->destino.bucket;
    for (const TEnvioInterrompidoS3& envio : cliente.enviosInterrompidos()) {
      // The same folder and mask filter as the object listing in executar.
      if (!envio.chave.starts_with(pastaRemota)) continue;
      const std::string nome = envio.chave.substr(pastaRemota.size());
      if (nome.find('/') != std::string::npos || !correspondeMascara(nome, mascara)) continue;
      std::string motivo;
      // A complete object of the upload's size makes the upload useless.
      if (std::any_of(objetos.begin(), objetos.end(),
                      [&](const TObjetoS3& o) { return o.chave == envio.chave && o.tamanho == envio.tamanho; })) {
        motivo = "o objeto já está completo no armazenamento";
      } else {
        const fs::path local = pastaBackup / platform::pathFromUtf8(nome);
        std::error_code ec;
        // symlink_status does not follow a link; only a missing entry counts as gone.
        const fs::file_status estado = fs::symlink_status(local, ec);
        if (estado.type() == fs::file_type::not_found) {
          motivo = "o arquivo não está mais na pasta de backup";
        } else if (!ec && fs::is_regular_file(estado)) {
          const std::uint64_t tamanho = fs::file_size(local, ec);
          // A changed size means the parts sent no longer belong to this file.
          if (!ec && tamanho != envio.tamanho) motivo = "o arquivo mudou de tamanho";
        }
      }
      // Uploads with no reason stay, for copiar to resume.
      if (motivo.empty()) continue;
      try {
        cliente.descartarEnvioInterrompido(envio);
        FContexto->log->info("Envio em partes interrompido descartado (" + motivo + "): " + bucket + "/" + envio.chave);
      } catch (const std::exception& e) {
        FContexto->log->error("Falha ao descartar o envio em partes interrompido " + bucket + "/" + envio.chave + ": " +
                              e.what());
      }
    }
  } catch (...) {
    // The copy goes on; the next pass looks again.
  }
}

void TPassoCopiaExterna::aplicarRetencaoRemota(TClienteS3& cliente, std::vector<TObjetoS3> objetos,
                                               const std::vector<std::string>& copiados) {
  // The same count as the backup folder keeps, and never what this pass copied.
  std::vector<TArquivo> arquivos;
  TArquivosDaPassagem daPassagem;
  std::set<std::string> nomesDaPassagem;
  // Names of the files this pass made, an earlier database's included, to match objects by name.
  for (const fs::path& feito : *FContexto->ambiente.arquivosDaPassagem) nomesDaPassagem.insert(nomeDoArquivo(feito));
  for (const TObjetoS3& o : objetos) {
    arquivos.push_back({platform::pathFromUtf8(o.chave), o.modificado});
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole key is the name.
    const std::string nome = o.chave.substr(o.chave.rfind('/') + 1);
    // An object of a file this pass made (an earlier database's too) counts as the pass's.
    if (std::find(copiados.begin(), copiados.end(), o.chave) != copiados.end() || nomesDaPassagem.contains(nome))
      daPassagem.push_back(platform::pathFromUtf8(o.chave));
  }
  const TSelecaoRetencao selecao =
      selecionarRetencao(std::move(arquivos), FContexto->opcoes.qtdeDiasBackup, daPassagem);
  const TConfiguracaoCopiaExterna& c = *FContexto->ambiente.copiaExterna;
  // A configured clock replaces the system clock in the lock check.
  const auto agora = c.relogio ? c.relogio() : std::chrono::system_clock::now();
  for (const TArquivo& antigo : selecao.excluir) {
    const std::string chave = platform::utf8FromPath(antigo.nome);
    try {
      const TVersaoS3 versao = cliente.consultarVersao(chave);
      // A lock still running keeps the object this pass; a later pass deletes it once the lock has
      // expired.
      if (versao.bloqueioAte && *versao.bloqueioAte > agora) {
        FContexto->log->info("Cópia externa mantida, travada até " + instanteIsoUtc(*versao.bloqueioAte) + ": " +
                             c.destino.bucket + "/" + chave);
        continue;
      }
      // Deletes the exact version just read.
      cliente.excluirObjeto(chave, versao.versao);
      try {
        esquecerCopia(c.arquivoRegistro, c.destino.bucket + "/" + chave);
      } catch (const std::exception&) {
        // A record of a deleted object only takes room.
      }
      FContexto->log->info("Cópia externa antiga excluída: " + c.destino.bucket + "/" + chave);
    } catch (const std::exception& e) {
      // The next pass tries again; the copy itself succeeded.
      FContexto->log->error("Falha ao excluir a cópia externa antiga " + c.destino.bucket + "/" + chave + ": " +
                            e.what());
    }
  }
}

}  // namespace velto
