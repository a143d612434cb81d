// The tool steps of a backup job: gbak backup and test restore, the tool logs and their check,
// compression with 7z and the retention of old files.

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <thread>
#include <stdexcept>
#include <system_error>

#include "backup/ArquivosBackup.h"
#include "backup/ArquivosBanco.h"
#include "backup/Compactador.h"
#include "backup/MascaraTexto.h"
#include "backup/ProcessBackup.h"
#include "platform/Platform.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const std::string kMascaraUsuario = "Usuario Velto";
const std::string kMascaraUsuarioSegundaPassada = "Usuario_Velto";
const std::string kSufixoParcial = ".parcial";
// A backup gbak finished that failed its check or could not be given its name: kept, never counted as good.
const std::string kSufixoFalhou = ".falhou";
const std::string kSufixoMascara = ".mascara";
// Deflate level of the archives the service writes itself: within a few % of 7z's size at a fraction
// of its time.
constexpr int kNivelCompressao = 6;

// Texts of gbak that mean a failed run even when it ended with exit code 0.
const std::vector<std::string> kFalhasNaSaida = {
    "ERROR:",
    "gbak:Database is not online due to failure to activate one or more indices.",
};

// Deletes a file that a failed tool run left half-written, unless the run is confirmed.
class TArquivoProvisorio {
 public:
  explicit TArquivoProvisorio(fs::path arquivo) : FArquivo(std::move(arquivo)) {}
  ~TArquivoProvisorio() {
    if (FArquivo.empty()) return;
    std::error_code ec;
    fs::remove(FArquivo, ec);
  }
  TArquivoProvisorio(const TArquivoProvisorio&) = delete;
  TArquivoProvisorio& operator=(const TArquivoProvisorio&) = delete;
  void confirmar() { FArquivo.clear(); }

 private:
  fs::path FArquivo;
};

// The job keeps its paths as UTF-8 text; a path is only ever made from one through this, because
// path's own conversion of narrow text is the ANSI code page on Windows.
fs::path caminho(const std::string& utf8) { return platform::pathFromUtf8(utf8); }

std::string nomeArquivo(const std::string& arquivo) { return platform::utf8FromPath(caminho(arquivo).filename()); }

}  // namespace

std::string TProcessBackup::programaGbak() const {
  // The configured path (beside the executable) first; where the suite ships no gbak, the PATH's.
  if (!Fgbak.empty() && platform::isRunnableFile(caminho(Fgbak))) return Fgbak;
  std::string nome = Fgbak.empty() ? platform::programFileName("gbak") : nomeArquivo(Fgbak);
  fs::path achado = platform::findInSearchPath(nome);
  return achado.empty() ? Fgbak : platform::utf8FromPath(achado);
}

TResultadoComando TProcessBackup::executarComando(const TLinhaComando& comando, const std::string& arquivoLog) {
  // The maintenance user is masked here as in the tool logs; its password never is on the command line.
  if (platform::debuggerAttached()) FLog->info(mascararTexto(comando.texto(), FManutencao.usuario, kMascaraUsuario));
  const TLimitesComando limites{FAmbiente.limiteFerramenta, FAmbiente.interrupcao};
  if (arquivoLog.empty()) return TComando::executar(comando, [](std::string_view) {}, limites);

  return TComando::executarParaArquivo(comando, caminho(arquivoLog), FManutencao.usuario, kMascaraUsuario, limites,
                                       FAmbiente.saidaFerramenta);
}

void TProcessBackup::ocultarUsuarioLog(const std::string& arquivoLog) {
  std::ifstream entrada(caminho(arquivoLog), std::ios::binary);
  if (!entrada) throw std::runtime_error("Não foi possível ler o log " + arquivoLog);
  // Rewritten through a sibling file, so the pass needs no more memory than one block.
  const std::string novo = arquivoLog + kSufixoMascara;
  TArquivoProvisorio provisorio(caminho(novo));
  {
    std::ofstream saida(caminho(novo), std::ios::binary | std::ios::trunc);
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
  fs::rename(caminho(novo), caminho(arquivoLog), ec);
  if (ec) throw std::runtime_error("Não foi possível gravar o log " + arquivoLog + ": " + platform::errorMessage(ec));
  provisorio.confirmar();
}

void TProcessBackup::verificarLogProcesso(const std::string& arquivoLog) {
  if (arquivoContemAlgum(caminho(arquivoLog), kFalhasNaSaida, FEcosFerramentas)) throw std::runtime_error("Falha no processo");
}

fs::path TProcessBackup::nomeParcial(const fs::path& arquivoBackup) const {
  // A half-written backup never counts as a backup.
  return nomeForaDaRetencao(arquivoBackup, kSufixoParcial);
}

fs::path TProcessBackup::nomeFalhou(const fs::path& arquivoBackup) const {
  return nomeForaDaRetencao(arquivoBackup, kSufixoFalhou);
}

fs::path TProcessBackup::nomeForaDaRetencao(const fs::path& arquivo, const std::string& sufixo) const {
  std::string nome = platform::utf8FromPath(arquivo.filename()) + sufixo;
  auto casaComRetencao = [&](const std::string& n) {
    return correspondeMascara(n, Fprefixo + "*." + Fextensao) || correspondeMascara(n, Fprefixo + "*.zip") ||
           correspondeMascara(n, Fprefixo + "*.log");
  };
  // Bounded: an extension such as "*" matches every name, and a pass must never spin here.
  for (int i = 0; i < 16 && casaComRetencao(nome); ++i) nome += '_';
  return arquivo.parent_path() / platform::pathFromUtf8(nome);
}

std::string TProcessBackup::nomeBackupLivre(const std::string& carimbo) const {
  // Two databases with the same file name, or a time that runs twice in one minute, would otherwise
  // give the same names, and the later backup would silently take the place of the earlier one.
  const auto ocupado = [&](const std::string& nome) {
    std::error_code ec;
    for (const fs::path& p : {platform::pathFromUtf8(FcaminhoBackup) / platform::pathFromUtf8(nome), platform::pathFromUtf8(FcaminhoBackup) / platform::pathFromUtf8(trocarExtensao(nome, ".zip")),
                              nomeFalhou(platform::pathFromUtf8(FcaminhoBackup) / platform::pathFromUtf8(nome)),
                              platform::pathFromUtf8(FcaminhoLog) / platform::pathFromUtf8(trocarExtensao(nome, ".log")),
                              platform::pathFromUtf8(FcaminhoLog) / platform::pathFromUtf8(trocarExtensao(nome, "_RESTORE.log"))}) {
      if (fs::exists(fs::symlink_status(p, ec))) return true;
    }
    return false;
  };
  const std::string banco = nomeArquivoBanco(Fbanco);
  std::string nome = Fprefixo + trocarExtensao(banco, carimbo + "." + Fextensao);
  for (int n = 2; ocupado(nome) && n < 1000; ++n)
    nome = Fprefixo + trocarExtensao(banco, carimbo + "_" + std::to_string(n) + "." + Fextensao);
  return nome;
}

void TProcessBackup::sincronizar(const fs::path& arquivo) const {
  if (FAmbiente.sincronizar) FAmbiente.sincronizar(arquivo);
  else sincronizarNoDisco(arquivo);
}

bool TProcessBackup::executarGbak(const std::vector<std::string>& argumentos, const std::string& usuario,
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
      std::ofstream log(caminho(arquivoLog), std::ios::binary | std::ios::app);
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

bool TProcessBackup::servidorLocal() const {
  // The host as configured, without a port ("localhost/3051").
  const std::string host = Fhost.substr(0, Fhost.find('/'));
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

std::string TProcessBackup::prefixoPastaServidor() const {
  return Fprefixo + trocarExtensao(nomeArquivoBanco(Fbanco), "") + "_servidor.";
}

bool TProcessBackup::backupPeloServidor(const fs::path& parcial, const std::string& arquivoLog, std::string& motivo,
                                        bool& definitiva, bool& terminou) {
  // The server reads its own database and writes the file, without sending every row over a connection:
  // several times faster. It writes as its own user, with its own umask: into a folder made for this run that
  // only that user may enter (the owner of the database file), so nobody else reads the backup as it grows.
  // The server must be able to enter the backup folder.
  std::error_code ec;
  // For an alias, whoever owns the backup folder: the server writes there only when it is that user.
  fs::path dono = caminho(Fbanco);
  if (!fs::exists(dono, ec)) dono = caminho(FcaminhoBackup);
  const fs::path pasta = platform::createDirForOwnerOf(caminho(FcaminhoBackup), prefixoPastaServidor(), dono, ec);
  if (ec) {
    motivo = "não foi possível criar a pasta do servidor em " + FcaminhoBackup + ": " + platform::errorMessage(ec);
    return false;
  }
  struct TRemoverPasta {
    fs::path pasta;
    ~TRemoverPasta() {
      std::error_code e;
      if (!pasta.empty()) fs::remove_all(pasta, e);
    }
  } removerPasta{pasta};
  const fs::path doServidor = pasta / parcial.filename();

  const std::string servico = (Fhost.empty() ? std::string("localhost") : Fhost) + ":service_mgr";
  const bool feito = executarGbak({"-b", "-g", "-l", "-t", "-v", "-se", servico, Fbanco, platform::utf8FromPath(doServidor)},
                                  FManutencao.usuario, arquivoLog, motivo, &definitiva, &terminou);
  // Not even a whole file: the caller tries over a connection, unless the run may not be repeated.
  if (!feito && !terminou) return false;
  // The file is the server's: it gets the owner and mode of the service's other files before it leaves the
  // folder, also when its output shows a failure, since the caller keeps it then.
  platform::takeOwnership(doServidor, ec);
  if (!ec) {
    fs::remove(parcial, ec);
    platform::renameNoReplace(doServidor, parcial, ec);
  }
  if (ec) {
    // Whole but still the server's: it stays in the private folder, which the log names.
    motivo = "não foi possível tomar posse do backup " + platform::utf8FromPath(doServidor) + ": " + platform::errorMessage(ec) +
             "; o backup concluído ficou em " + platform::utf8FromPath(pasta);
    removerPasta.pasta.clear();
    definitiva = true;
    terminou = false;
    return false;
  }
  if (!feito) return false;
  anotarLog(arquivoLog, "Backup feito pelo gerenciador de serviços do servidor (gbak -se)");
  return true;
}

void TProcessBackup::anotarLog(const std::string& arquivoLog, const std::string& linha) {
  std::ofstream log(caminho(arquivoLog), std::ios::binary | std::ios::app);
  log << linha << "\n";
}

bool TProcessBackup::executarBackup(std::string& arquivoBackup, std::string& arquivoLog, std::string* motivo) {
  FAddLogBackup->add("BACKUP_START", "Iniciando backup do banco: " + especificacaoBanco());

  // Prefix and extension become file names and retention masks: one that leaves the folders or matches
  // files the service never made fails the step before anything is written or deleted.
  if (const std::string invalidos = nomesInvalidos(); !invalidos.empty()) {
    FAddLogBackup->add("BACKUP_FAIL", "Falha no backup: " + especificacaoBanco());
    if (motivo) *motivo = invalidos;
    return false;
  }

  if (FcaminhoBackup.empty()) throw std::runtime_error("Pasta de backup não configurada");
  if (FcaminhoLog.empty()) throw std::runtime_error("Pasta de log do backup não configurada");
  // A folder that cannot be created shows up as a failed gbak run below.
  std::error_code ec;
  fs::create_directories(caminho(FcaminhoBackup), ec);
  fs::create_directories(caminho(FcaminhoLog), ec);

  const std::string nome = nomeBackupLivre(carimboTempo(platform::localTime(FAmbiente.relogio())));
  const fs::path backup = platform::pathFromUtf8(FcaminhoBackup) / platform::pathFromUtf8(nome);
  arquivoBackup = platform::utf8FromPath(backup);
  arquivoLog = platform::utf8FromPath(platform::pathFromUtf8(FcaminhoLog) / platform::pathFromUtf8(trocarExtensao(nome, ".log")));

  const fs::path parcial = nomeParcial(backup);
  TArquivoProvisorio provisorio(parcial);
  std::string porque;
  bool definitiva = false;
  bool terminou = false;  // gbak wrote the whole file
  const bool peloServidor = FAmbiente.backupPeloServidor && servidorLocal();
  bool sucesso = peloServidor && backupPeloServidor(parcial, arquivoLog, porque, definitiva, terminou);
  if (!sucesso && !definitiva && !terminou) {
    // A remote database, or a services manager that could not make it (most often: the server's user may
    // not enter the backup folder): over a connection, as gbak does by default.
    std::error_code removido;
    fs::remove(parcial, removido);
    sucesso = executarGbak({"-b", "-g", "-l", "-t", "-v", especificacaoBanco(), platform::utf8FromPath(parcial)},
                           FManutencao.usuario, arquivoLog, porque, nullptr, &terminou);
    if (sucesso && peloServidor)
      anotarLog(arquivoLog, "Backup feito pela conexão com o servidor (gbak sem -se): o gerenciador de serviços não o "
                            "fez; a pasta de backup deve permitir a entrada do usuário do servidor");
  }
  if (sucesso) {
    // Only a checked backup that is on disk gets the name that retention and people take for a backup:
    // retention deletes older backups right after, and a power cut must not leave an empty newest one.
    try {
      sincronizar(parcial);
      if (FAmbiente.renomear) FAmbiente.renomear(parcial, backup, ec);
      else platform::renameNoReplace(parcial, backup, ec);
      if (ec) {
        sucesso = false;
        porque = "não foi possível renomear o backup para " + platform::utf8FromPath(backup) + ": " + platform::errorMessage(ec);
      } else {
        provisorio.confirmar();
        sincronizar(backup);
      }
    } catch (const std::exception& e) {
      sucesso = false;
      porque = e.what();
    }
  }
  if (!sucesso && terminou && fs::exists(fs::symlink_status(parcial, ec))) {
    // What gbak finished may be the only recent backup: it is never thrown away, but kept under a name that
    // says it failed, which no count of good backups and no clean-up of half-written files takes in. Retention
    // keeps the newest of them as a kind of their own.
    fs::path guardado = nomeFalhou(backup);
    platform::renameNoReplace(parcial, guardado, ec);
    if (ec) guardado = parcial;  // still whole; this pass's retention leaves it alone
    provisorio.confirmar();
    FAmbiente.arquivosDaPassagem->push_back(guardado);
    porque += "; o backup concluído foi mantido em " + platform::utf8FromPath(guardado);
  }

  // The endpoint reads the database from what follows the report's own text; the reason goes to the
  // service log (and so to STATUS), which names local paths the endpoint has no business with.
  if (sucesso) FAddLogBackup->add("BACKUP_SUCCESS", "Backup finalizado com sucesso: " + especificacaoBanco());
  else FAddLogBackup->add("BACKUP_FAIL", "Falha no backup: " + especificacaoBanco());
  if (motivo) *motivo = porque;
  return sucesso;
}

bool TProcessBackup::restaurarBackup(const std::string& arquivoBackup, std::string& bancoRestaurado,
                                     std::string& arquivoLog, std::string* motivo) {
  FAddLogBackup->add("RESTORE_START", "Iniciando restauração do banco: " + especificacaoBanco());

  const std::string nome = nomeArquivo(arquivoBackup);
  arquivoLog = platform::utf8FromPath(platform::pathFromUtf8(FcaminhoLog) /
                                      platform::pathFromUtf8(trocarExtensao(nome, "_RESTORE.log")));
  std::string porque;
  bool sucesso = false;

  // The restored database is a whole copy of the live one and, with replacement on, becomes the live one:
  // it goes into a folder made for this pass that only the service's user may enter, never into a name
  // in the shared temporary folder where another user could have planted a link or a file.
  const fs::path pasta = FAmbiente.pastaTemporaria.empty() ? platform::temporaryDir() : FAmbiente.pastaTemporaria;
  std::error_code ec;
  removerPastaRestauracao();
  FPastaRestauracao = platform::createPrivateDir(pasta, prefixoPastaRestauracao(), ec);
  if (ec) {
    FPastaRestauracao.clear();
    porque = "não foi possível criar a pasta da restauração em " + platform::utf8FromPath(pasta) + ": " + platform::errorMessage(ec);
  } else {
    bancoRestaurado = platform::utf8FromPath(FPastaRestauracao / platform::pathFromUtf8(trocarExtensao(nome, ".fdb")));
    TArquivoProvisorio provisorio(caminho(bancoRestaurado));
    sucesso = executarGbak({"-c", "-use_", "-v", arquivoBackup, bancoRestaurado}, usuarioRestauracao(), arquivoLog,
                           porque);
    if (sucesso && !platform::isPrivateEntry(caminho(bancoRestaurado), fs::file_type::regular)) {
      sucesso = false;
      porque = "o banco restaurado " + bancoRestaurado + " não é o arquivo criado pela restauração";
    }
    if (sucesso) {
      FVersaoRestaurado = platform::fileVersion(caminho(bancoRestaurado));
      provisorio.confirmar();
    }
  }
  if (!sucesso) removerPastaRestauracao();

  if (sucesso) FAddLogBackup->add("RESTORE_SUCCESS", "Restauração finalizado com sucesso: " + especificacaoBanco());
  else FAddLogBackup->add("RESTORE_FAIL", "Falha na restauração: " + especificacaoBanco());
  if (motivo) *motivo = porque;
  return sucesso;
}

bool TProcessBackup::compactacaoInterna() const { return !FAmbiente.compressaoMenor; }

bool TProcessBackup::cancelarCompactacao() const {
  return (FAntecipada && FAntecipada->cancelar.load()) || (FAmbiente.interrupcao && FAmbiente.interrupcao->interrompida());
}

void TProcessBackup::anteciparCompactacao(const std::string& arquivoBackup) {
  auto antecipada = std::make_unique<TCompactacaoAntecipada>();
  antecipada->parcial = nomeParcial(caminho(trocarExtensao(arquivoBackup, ".zip")));
  std::error_code ec;
  fs::remove(antecipada->parcial, ec);  // what an earlier cut-off run left is not this archive
  TCompactacaoAntecipada* a = antecipada.get();
  const TInterrupcaoPtr interrupcao = FAmbiente.interrupcao;
  a->trabalho = std::thread([a, interrupcao, arquivoBackup] {
    try {
      gravarZip(a->parcial, {caminho(arquivoBackup)}, kNivelCompressao,
                [a, interrupcao] { return a->cancelar.load() || (interrupcao && interrupcao->interrompida()); });
    } catch (...) {
      a->erro = std::current_exception();
    }
  });
  FAntecipada = std::move(antecipada);
}

void TProcessBackup::descartarCompactacaoAntecipada() noexcept {
  if (!FAntecipada) return;
  FAntecipada->cancelar = true;
  if (FAntecipada->trabalho.joinable()) FAntecipada->trabalho.join();
  std::error_code ec;
  fs::remove(FAntecipada->parcial, ec);
  FAntecipada.reset();
}

void TProcessBackup::compactarBackup(const std::string& arquivoBackup, const std::string& arquivoLog) {
  FAddLogBackup->add("COMPACTAR_START", "Compactando o backup: " + especificacaoBanco());

  const std::string arquivoZip = trocarExtensao(arquivoBackup, ".zip");
  // Written under a name retention never counts, and named an archive only once complete and on disk:
  // a cut-off run must not leave a broken archive that pushes good ones out.
  const fs::path parcial = nomeParcial(caminho(arquivoZip));
  std::error_code ec;
  if (compactacaoInterna()) {
    TArquivoProvisorio provisorio(parcial);
    try {
      if (FAntecipada) {
        // The backup is in the archive already; the tool log, complete only now, goes last.
        FAntecipada->trabalho.join();
        const std::exception_ptr erro = FAntecipada->erro;
        FAntecipada.reset();
        if (erro) std::rethrow_exception(erro);
        gravarZip(parcial, {caminho(arquivoLog)}, kNivelCompressao, [this] { return cancelarCompactacao(); });
      } else {
        fs::remove(parcial, ec);
        gravarZip(parcial, {caminho(arquivoBackup), caminho(arquivoLog)}, kNivelCompressao, [this] { return cancelarCompactacao(); });
      }
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("Falha ao compactar o backup: ") + e.what());
    }
    publicarArquivo(parcial, arquivoZip);
    provisorio.confirmar();
  } else {
    const fs::path programa = localizarPrograma("7z", FAmbiente.pastasProgramas);
    if (programa.empty()) throw std::runtime_error("Programa 7z não foi encontrado na pasta do Velto Menu");
    fs::remove(parcial, ec);  // 7z would add to what an earlier cut-off run left
    TArquivoProvisorio provisorio(parcial);
    // The type is named: the temporary name has no extension 7z knows.
    TLinhaComando comando{platform::utf8FromPath(programa),
                          {"a", "-tzip", platform::utf8FromPath(parcial), arquivoBackup, arquivoLog}, {}};
    TResultadoComando r = executarComando(comando, "");
    if (!r.sucesso) {
      throw std::runtime_error("Falha ao compactar o backup: " +
                               (r.codigoSaida >= 0 ? std::to_string(r.codigoSaida) : r.motivo));
    }
    publicarArquivo(parcial, arquivoZip);
    provisorio.confirmar();
  }

  FAddLogBackup->add("COMPACTAR_SUCCESS", "Backup compactado: " + especificacaoBanco());
}

void TProcessBackup::publicarArquivo(const fs::path& parcial, const std::string& arquivoZip) {
  // The backup file is deleted once the step returns, so the archive must be on disk first.
  sincronizar(parcial);
  std::error_code ec;
  platform::renameNoReplace(parcial, caminho(arquivoZip), ec);
  if (ec) throw std::runtime_error("Falha ao gravar o arquivo compactado " + arquivoZip + ": " + platform::errorMessage(ec));
  sincronizar(caminho(arquivoZip));
}

void TProcessBackup::verificarBackupsAntigos() {
  FLog->info("Verificando existência de backups antigos");
  if (!quantidadeRetencaoValida(FQtdeDiasBackup)) avisarQuantidadeInvalida();
  try {
    limparBackupsAnteriores(Fextensao, FcaminhoBackup);
    limparBackupsAnteriores("zip", FcaminhoBackup);
    // Kept failed backups count among themselves only, so they never push a good backup out.
    limparBackupsAnteriores(Fextensao + kSufixoFalhou, FcaminhoBackup);
    limparBackupsAnteriores("log", FcaminhoLog);
    limparBackupsParciais();
  } catch (...) {
    // The next job tries again; retention never ends a job.
  }
  FLog->info("Verificação concluída");
}

void TProcessBackup::avisarQuantidadeInvalida() {
  // Every text that is not a number reads as 0, so the value alone tells the administrator what went wrong.
  const std::string motivo = "Quantidade de backups a manter inválida (lida como " + std::to_string(FQtdeDiasBackup) +
                             "): mantido o arquivo mais novo de cada tipo";
  FLog->error(motivo);
  // A text of its own followed by the database, as every report; the value read is in the service log.
  FAddLogBackup->add("RETENCAO_FAIL", "Quantidade de backups a manter inválida: " + especificacaoBanco());
}

void TProcessBackup::limparBackupsAnteriores(const std::string& extensao, const std::string& pasta) {
  std::vector<TArquivo> arquivos = listarArquivos(caminho(pasta), Fprefixo + "*." + extensao);
  // With the backups in the databases' own folder the mask can match live databases (no prefix and the
  // extension FDB match them all); those are never backups to count or delete.
  std::erase_if(arquivos, [](const TArquivo& a) { return ehBancoFirebird(a.nome); });
  TSelecaoRetencao selecao = selecionarRetencao(std::move(arquivos), FQtdeDiasBackup, *FAmbiente.arquivosDaPassagem);
  for (const TArquivo& arquivo : selecao.excluir) excluirArquivo(arquivo.nome);
}

void TProcessBackup::limparBackupsParciais() {
  // Jobs never run at the same time, so a temporary file seen here belongs to a run that was cut off:
  // backups and archives under their temporary name, tool logs half-way through their masking. A backup
  // that this pass kept under its temporary name, because its final name could not be given, stays.
  const TArquivosDaPassagem& daPassagem = *FAmbiente.arquivosDaPassagem;
  const auto limpar = [&](const std::string& pasta, const std::string& extensao, const std::string& sufixo) {
    std::error_code ec;
    if (pasta.empty() || !fs::is_directory(caminho(pasta), ec)) return;
    for (const TArquivo& arquivo : listarArquivos(caminho(pasta), Fprefixo + "*." + extensao + sufixo + "*")) {
      if (std::find(daPassagem.begin(), daPassagem.end(), arquivo.nome) != daPassagem.end()) continue;
      const std::string nome = platform::utf8FromPath(arquivo.nome.filename());
      const fs::path final = arquivo.nome.parent_path() / platform::pathFromUtf8(nome.substr(0, nome.rfind(sufixo)));
      // The archive writer's own temporary file beside a temporary name ends in "." and six characters.
      const std::string temporario = platform::utf8FromPath(nomeParcial(final));
      const std::string nomeCompleto = platform::utf8FromPath(arquivo.nome);
      const bool doEscritor = nomeCompleto.size() == temporario.size() + 7 && nomeCompleto.rfind(temporario + ".", 0) == 0;
      if (sufixo != kSufixoParcial || nomeParcial(final) == arquivo.nome || doEscritor) excluirArquivo(arquivo.nome);
    }
  };
  limpar(FcaminhoBackup, Fextensao, kSufixoParcial);
  limpar(FcaminhoBackup, "zip", kSufixoParcial);
  limpar(FcaminhoLog, "log", kSufixoMascara);

  // The server's folders hold what a cut-off server backup wrote.
  const std::string inicio = prefixoPastaServidor();
  std::error_code ec;
  std::vector<fs::path> deixadas;
  for (const auto& e : fs::directory_iterator(caminho(FcaminhoBackup), ec)) {
    const std::string nome = platform::utf8FromPath(e.path().filename());
    std::error_code tipo;
    if (nome.size() == inicio.size() + 6 && nome.rfind(inicio, 0) == 0 && e.symlink_status(tipo).type() == fs::file_type::directory)
      deixadas.push_back(e.path());
  }
  for (const fs::path& deixada : deixadas) fs::remove_all(deixada, ec);
}

std::string TProcessBackup::prefixoPastaRestauracao() const {
  return Fprefixo + trocarExtensao(nomeArquivoBanco(Fbanco), "") + "_restauracao.";
}

void TProcessBackup::removerPastaRestauracao() noexcept {
  if (FPastaRestauracao.empty()) return;
  std::error_code ec;
  // Only the folder this pass made, as it made it: never what a link in its place would name.
  if (platform::isPrivateEntry(FPastaRestauracao, fs::file_type::directory)) fs::remove_all(FPastaRestauracao, ec);
  FPastaRestauracao.clear();
  FVersaoRestaurado.reset();
}

void TProcessBackup::verificarBancoRestaurado(const std::string& bancoRestaurado) const {
  const auto agora = platform::fileVersion(caminho(bancoRestaurado));
  // The same file, not the same bytes: reading its owner attaches to it and may touch its header.
  if (!FVersaoRestaurado || !agora || agora->device != FVersaoRestaurado->device ||
      agora->inode != FVersaoRestaurado->inode ||
      !platform::isPrivateEntry(FPastaRestauracao, fs::file_type::directory) ||
      !platform::isPrivateEntry(caminho(bancoRestaurado), fs::file_type::regular))
    throw std::runtime_error("O banco restaurado " + bancoRestaurado + " mudou depois da restauração");
}

void TProcessBackup::limparRestauracoesInterrompidas() {
  // Named as restaurarBackup names them; no job of this database runs now, so any such folder of the
  // service's user was left by one that was cut off.
  const fs::path pasta = FAmbiente.pastaTemporaria.empty() ? platform::temporaryDir() : FAmbiente.pastaTemporaria;
  const std::string inicio = prefixoPastaRestauracao();
  std::error_code ec;
  std::vector<fs::path> deixadas;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    const std::string nome = platform::utf8FromPath(e.path().filename());
    if (nome.size() == inicio.size() + 6 && nome.rfind(inicio, 0) == 0 &&
        platform::isPrivateEntry(e.path(), fs::file_type::directory))
      deixadas.push_back(e.path());
  }
  for (const fs::path& deixada : deixadas) {
    fs::remove_all(deixada, ec);
    FLog->info("Removido o banco restaurado de um processo interrompido: " + platform::utf8FromPath(deixada));
  }
}

}  // namespace velto
