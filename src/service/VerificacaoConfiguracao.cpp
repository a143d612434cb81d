/*
 * Implements CHECK: it loads the configuration and collects one row per check, each with a result
 * of OK, WARN or FAIL, a name and advice for the operator, then prints the rows as one aligned
 * table. The checks run in a fixed order: programs and the client library, folders, the next time,
 * the report endpoint, the external copy, then each database's connection and free space. A row
 * with an empty result is a heading, printed on its own line between table lines. The exit code is
 * 0 when no row failed; warnings do not affect it.
 */
#include "service/VerificacaoConfiguracao.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "backup/ArquivosBackup.h"
#include "backup/ClienteS3.h"
#include "backup/SondaEndpoint.h"
#include "backup/VeltoDataBase.h"
#include "config/ConfigDefaults.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Arquivos.h"
#include "platform/Bibliotecas.h"
#include "platform/Componentes.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "service/AgendaBackups.h"
#include "service/ComandosOperador.h"
#include "service/EstadoBackups.h"
#include "service/ExecutarTarefa.h"
#include "service/Relogio.h"
#include "util/Texto.h"

namespace velto {

namespace {

namespace fs = std::filesystem;

// A row whose resultado is empty is a heading: it is printed outside the table and never counted.
struct TLinhaVerificacao {
  std::string resultado;  // "OK", "WARN", "FAIL"
  std::string verificacao;
  std::string detalhe;
};

// Rounds up to whole MiB by adding 2^20-1 before shifting by 20: 1 byte shows as 1 MiB, 1048577
// bytes as 2 MiB, and 0 stays 0.
std::string tamanhoMiB(std::uintmax_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

// A folder the pass writes into: there and writable, or creatable by this process (its first existing
// parent writable). Nothing is created. Shown as the service takes it: a relative folder under the
// executable's folder, with this system's separators.
TLinhaVerificacao verificarPasta(const std::string& nome, const std::string& configurada, const std::string& elemento) {
  // An empty setting fails at once, naming the element to fill in.
  if (texto::vazio(configurada)) return {"FAIL", nome, "não configurada: preencha " + elemento};
  std::error_code ec;
  const fs::path p = pastaConfigurada(configurada);
  std::string pasta = textoPastaConfigurada(configurada);
  // The note changes only the displayed text; p was already resolved by pastaConfigurada.
  if (platform::pathFromUtf8(configurada).is_relative()) pasta += " (relativa à pasta do executável)";
  // An existing folder passes only if this process can write to it.
  if (fs::is_directory(p, ec)) {
    if (platform::folderWritable(p)) return {"OK", nome, pasta};
    return {"FAIL", nome, pasta + " sem permissão de escrita: dê ao usuário do serviço escrita nela"};
  }
  // Something that exists but is not a folder cannot become one, so it fails.
  if (fs::exists(p, ec)) return {"FAIL", nome, pasta + " existe e não é uma pasta: corrija " + elemento};
  // Walks up to the first ancestor that exists, which alone decides the result. For /srv/bk/a with
  // only /srv present, /srv/bk is tested and then /srv.
  for (fs::path pai = p.parent_path(); !pai.empty(); pai = pai.parent_path()) {
    if (fs::is_directory(pai, ec)) {
      if (platform::folderWritable(pai)) return {"OK", nome, pasta + " (será criada)"};
      return {"FAIL", nome,
              pasta + " não existe e não pode ser criada em " + caminhoExibido(pai) + ": crie a pasta ou corrija " +
                  elemento};
    }
    if (fs::exists(pai, ec))
      return {"FAIL", nome,
              pasta + " não pode ser criada: " + caminhoExibido(pai) + " não é uma pasta; corrija " + elemento};
    // Stops at the root, whose parent_path is the root again, so the loop would otherwise never
    // end.
    if (pai == pai.root_path()) break;
  }
  // Reached when no ancestor exists, up to and including the root.
  return {"FAIL", nome, pasta + " não pode ser criada: corrija " + elemento};
}

// Why an attachment failed, in the words a person fixes it by.
std::string conselhoConexao(const std::string& erro) {
  // Substring tests on the error text; the first match wins, so the order of the tests sets the
  // advice.
  const auto contem = [&](const char* t) { return erro.find(t) != std::string::npos; };
  // Before the server's texts: without its client library nothing reached the server at all.
  if (contem("biblioteca do cliente Firebird") || contem("fbclient"))
    return "não testada: a biblioteca cliente do Firebird não carrega (veja \"Cliente Firebird\")";
  if (contem("user name and password") || contem("password are not defined"))
    return "usuário ou senha recusados: confira usuarioManutencao e senhaManutencao (README, \"Firebird set-up\")";
  // find is case-sensitive, hence both spellings of connection refused.
  if (contem("Unable to complete network request") || contem("Failed to establish") || contem("connection refused") ||
      contem("Connection refused"))
    return "servidor inacessível: confira hostName e se o Firebird escuta nele";
  // Texts showing that the server was reached but could not open the file.
  if (contem("No such file") || contem("I/O error") || contem("not a valid database"))
    return "o servidor não abre o banco: confira dataBase";
  // The advice for any other text.
  return "confira hostName, dataBase e as credenciais de manutenção";
}

// The Firebird client library that CHECK, the replacement and the progress figures load in this process
// (and that gbak needs as well): found and of this process's word size.
TLinhaVerificacao verificarClienteFirebird() {
  // probeSharedLibrary tries to load the library and classifies the outcome.
  const std::string nome = platform::firebirdClientLibrary();
  const platform::TLibraryProbe probe = platform::probeSharedLibrary(nome);
  const fs::path pasta = platform::executableDir();
  switch (probe.result) {
    case platform::TLibraryLoad::loaded:
      // Shows the file actually loaded when the probe names one, else only the library name.
      return {"OK", "Cliente Firebird", probe.file.empty() ? nome : caminhoExibido(probe.file)};
    case platform::TLibraryLoad::missing:
      return {"FAIL", "Cliente Firebird",
              nome + " não encontrada " + platform::searchedPlaces(platform::TSuiteComponent::firebirdClient, pasta) +
                  ": " + platform::installAdvice(platform::TSuiteComponent::firebirdClient, pasta)};
    case platform::TLibraryLoad::wrongArchitecture:
      return {
          "FAIL", "Cliente Firebird",
          nome + " é de outra arquitetura: " + platform::wrongArchitectureAdvice(pasta) + " (" + probe.detail + ")"};
    // Falls through to the generic message below, which also covers any value not listed in this
    // switch.
    case platform::TLibraryLoad::failed: break;
  }
  return {"FAIL", "Cliente Firebird",
          nome + " não carrega: " + platform::installAdvice(platform::TSuiteComponent::firebirdClient, pasta) + " (" +
              probe.detail + ")"};
}

// A program the pass runs: where it was found, or where it was looked for and what to install.
TLinhaVerificacao verificarPrograma(const std::string& nomeBase, platform::TSuiteComponent componente, bool necessario,
                                    const std::string& naoUsado) {
  const std::string nome = platform::programFileName(nomeBase);
  const fs::path programa = localizarPrograma(nomeBase);
  // An empty path from localizarPrograma means the program was not found.
  if (!programa.empty()) return {"OK", nome, caminhoExibido(programa)};
  const fs::path pasta = platform::executableDir();
  // A missing program fails only when some time needs it; otherwise it is a warning, with naoUsado
  // saying why.
  return {necessario ? "FAIL" : "WARN", nome,
          "não encontrado " + platform::searchedPlaces(componente, pasta) + ": " +
              platform::installAdvice(componente, pasta) + naoUsado};
}

// isql, which the replacement runs beside gbak to read the restored database's owner: needed when a time
// replaces the database.
TLinhaVerificacao verificarIsql(bool necessario) {
  const std::string nome = platform::programFileName("isql");
  // isql is searched for relative to gbak, so gbak is located first.
  fs::path gbak = localizarPrograma("gbak");
  // Without gbak: where it belongs, beside the executable.
  if (gbak.empty()) gbak = platform::executableDir() / platform::pathFromUtf8(platform::programFileName("gbak"));
  const fs::path isql = localizarIsql(gbak);
  if (!isql.empty()) return {"OK", nome, caminhoExibido(isql)};
  // FAIL only when some time replaces the database; the explanatory suffix is added only to the
  // warning.
  return {necessario ? "FAIL" : "WARN", nome,
          "não encontrado " + platform::searchedPlaces(platform::TSuiteComponent::isql, gbak.parent_path()) + ": " +
              platform::installAdvice(platform::TSuiteComponent::isql, gbak.parent_path()) +
              (necessario ? "" : " (nenhum horário substitui o banco)")};
}

// The copy off the server, when the file has its section: the settings, the bucket with these keys, its
// Object Lock when a lock period is set, and a small object written and deleted again (its version, so
// that nothing is left behind).
void verificarCopiaExterna(const IVeltoConfiguracao& configuracao, std::vector<TLinhaVerificacao>& linhas) {
  const IVeltoCopiaExternaConfPtr secao = configuracao.getVeltoBackupToolConf()->getCopiaExterna();
  // A configuration without the section produces no row at all.
  if (!secao) return;
  const std::string nome = "Cópia externa";
  // A section switched off is reported as OK and nothing is contacted.
  if (!secao->getativo()) {
    linhas.push_back({"OK", nome, "desligada (ativo 0)"});
    return;
  }
  // Collects every missing field, so that one row names all of them.
  std::vector<std::string> faltam;
  if (texto::vazio(secao->geturl())) faltam.push_back("url");
  if (texto::vazio(secao->getbucket())) faltam.push_back("bucket");
  if (texto::vazio(secao->getchaveAcesso())) faltam.push_back("chaveAcesso");
  if (secao->getchaveSecreta().empty()) faltam.push_back("chaveSecreta");
  if (!faltam.empty()) {
    std::string lista;
    for (const std::string& f : faltam) lista += (lista.empty() ? "" : ", ") + f;
    linhas.push_back({"FAIL", nome, "não configurada: preencha " + lista + " em backupTool/copiaExterna"});
    return;
  }
  // An empty style is accepted; otherwise only "caminho" or "virtual".
  const std::string estilo(texto::trim(secao->getestiloEndereco()));
  if (!estilo.empty() && estilo != "caminho" && estilo != "virtual") {
    linhas.push_back({"FAIL", nome, "estiloEndereco \"" + estilo + "\" inválido: use caminho ou virtual"});
    return;
  }
  // prefixoInvalido gives the reason as text, empty when the prefix is acceptable.
  if (const std::string invalido = prefixoInvalido(secao->getprefixo()); !invalido.empty()) {
    linhas.push_back(
        {"FAIL", nome,
         "prefixo \"" + textoDeUmaLinha(secao->getprefixo()) + "\" inválido: " + invalido + "; nada seria enviado"});
    return;
  }
  // Builds the same settings a pass uses; only the number of tries is then lowered.
  const TConfiguracaoCopiaExternaPtr c = configuracaoCopiaExterna(configuracao, nullptr);
  TAmbienteS3 ambiente = c->ambiente;
  ambiente.tentativas = 2;  // CHECK answers in seconds; the pass tries longer
  TClienteS3 cliente(c->destino, ambiente);
  const std::string onde = c->destino.url + ", bucket " + c->destino.bucket;
  // Reading the bucket's lock settings is the access test; when it fails, the later checks cannot
  // succeed and are skipped.
  TBloqueioBucketS3 bloqueio;
  try {
    bloqueio = cliente.consultarBloqueio();
    linhas.push_back({"OK", nome + ": acesso", onde});
  } catch (const std::exception& e) {
    linhas.push_back({"FAIL", nome + ": acesso",
                      onde + ": " + e.what() + "; confira url, regiao, bucket, chaveAcesso e chaveSecreta"});
    return;
  }
  // A default retention of the bucket locks every object, whatever diasBloqueio says.
  std::string padrao;
  // The retention is shown in years when anosPadrao is positive, otherwise in days.
  if (bloqueio.ativo && !bloqueio.modoPadrao.empty()) {
    padrao = "; o bucket trava cada objeto por padrão (" + bloqueio.modoPadrao + ", " +
             (bloqueio.anosPadrao > 0 ? std::to_string(bloqueio.anosPadrao) + " ano(s)"
                                      : std::to_string(bloqueio.diasPadrao) + " dia(s)") +
             "): uma cópia antiga só é excluída depois disso";
  }
  // The lock-until instant that bloqueioDasCopias gives for these copies, when it gives one.
  std::optional<std::chrono::sys_seconds> bloqueioAte = bloqueioDasCopias(*c);
  // A lock period on a bucket without Object Lock fails, yet the write probe still runs, without a
  // lock date.
  if (secao->getdiasBloqueio() > 0) {
    if (bloqueio.ativo) {
      linhas.push_back({"OK", nome + ": Object Lock",
                        "cada cópia travada por " + std::to_string(secao->getdiasBloqueio()) + " dia(s)" + padrao});
    } else {
      linhas.push_back({"FAIL", nome + ": Object Lock",
                        "o bucket não tem Object Lock: use um bucket criado com Object Lock ou diasBloqueio 0"});
      bloqueioAte.reset();  // the writing is still worth knowing
    }
  } else {
    linhas.push_back({"OK", nome + ": Object Lock", "desligado (diasBloqueio 0)" + padrao});
  }
  // A multipart upload begun with the lock a copy gets, and aborted: nothing is left in the bucket.
  const std::string chave =
      chaveObjetoCopia(c->prefixo, c->cnpj,
                       "velto-check-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           std::chrono::system_clock::now().time_since_epoch())
                                                           .count()));
  // The key carries the current millisecond count, so each CHECK probes an object name of its own.
  try {
    cliente.provarEscrita(chave, bloqueioAte);
    linhas.push_back({"OK", nome + ": escrita", "envio iniciado e cancelado, sem deixar objeto no bucket"});
  } catch (const EErroS3& e) {
    // An HTTP 400 while a lock date was requested is reported as the storage refusing that
    // retention; any other S3 error gets the permissions advice.
    if (bloqueioAte && e.codigoHttp() == 400)
      linhas.push_back({"FAIL", nome + ": escrita",
                        std::string(e.what()) + ": o armazenamento recusa travar as cópias até " +
                            instanteIsoUtc(*bloqueioAte) + " (diasBloqueio " +
                            std::to_string(secao->getdiasBloqueio()) + "): use um período menor"});
    else
      linhas.push_back({"FAIL", nome + ": escrita",
                        std::string(e.what()) + ": as chaves precisam gravar, ler e excluir objetos do bucket"});
  } catch (const std::exception& e) {
    // Errors that are not S3 errors get the same permissions advice.
    linhas.push_back({"FAIL", nome + ": escrita",
                      std::string(e.what()) + ": as chaves precisam gravar, ler e excluir objetos do bucket"});
  }
}

// What the database checks share: the configuration and its backupTool section, the last recorded
// pass state, and whether any time with days restores, compresses or replaces.
struct TContexto {
  IVeltoConfiguracaoPtr configuracao;
  IVeltoBackupToolConfPtr conf;
  TEstadoBackups estado;
  bool restaura = false;
  bool compacta = false;
  bool substitui = false;
};

void verificarBanco(const TContexto& c, const IVeltoBancoPtr& banco, size_t numero,
                    std::vector<TLinhaVerificacao>& linhas) {
  // The host:database text is both the connection string and the key into the pass state.
  const std::string especificacao = banco->getHostName() + ":" + banco->getDataBase();
  // The database is named once, in the heading above its lines.
  const std::string nome = "Banco " + std::to_string(numero);
  // The empty result makes this a heading row.
  linhas.push_back({"", nome + ": " + especificacao, ""});
  std::optional<std::uintmax_t> tamanhoBanco;
  try {
    TVeltoDataBase db;
    db.setDBName(especificacao);
    // Connects with the maintenance credentials of the backupTool section.
    db.DBParams() = {"user_name=" + c.conf->getUsuarioManutencao(), "password=" + c.conf->getSenhaManutencao(),
                     kEsperaConexao};
    db.Open();
    // One row: the current user, the current role, the owner recorded for RDB$DATABASE, and page
    // size times page count, which is the database size in bytes.
    const auto linhasSql = db.Consultar(
        "SELECT CURRENT_USER, CURRENT_ROLE, (SELECT RDB$OWNER_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = "
        "'RDB$DATABASE'), MON$PAGE_SIZE * MON$PAGES FROM MON$DATABASE");
    db.Close();
    // Fewer than four columns is handled by the catch below as a connection failure.
    if (linhasSql.empty() || linhasSql[0].size() < 4) throw std::runtime_error("resposta vazia do servidor");
    const auto& l = linhasSql[0];
    // The rights are enough when the role is RDB$ADMIN, the user owns the database, or the user is
    // SYSDBA.
    const bool direitos = l[1] == "RDB$ADMIN" || l[0] == l[2] || l[0] == "SYSDBA";
    // stoull throws on text that is not a number, which lands in the same catch.
    tamanhoBanco = static_cast<std::uintmax_t>(std::stoull(l[3]));
    // The maintenance user is named nowhere, as in the tool logs: this output ends up in tickets.
    if (direitos)
      linhas.push_back({"OK", nome + ": conexão", "conectado com o usuário de manutenção (papel " + l[1] + ")"});
    else
      linhas.push_back({"FAIL", nome + ": conexão",
                        "o usuário de manutenção não é dono do banco nem tem RDB$ADMIN: dê-lhe RDB$ADMIN "
                        "(README, \"Firebird set-up\")"});
  } catch (const std::exception& e) {
    // Puts the advice first, then the raw error text.
    linhas.push_back({"FAIL", nome + ": conexão", conselhoConexao(e.what()) + " (" + e.what() + ")"});
  }

  // What a pass needs: the backup (about as large as the last one, or the database) in the backup folder,
  // its archive beside it, and the restored copy (about the database's size) in the temporary folder.
  const TEstadoBanco* anterior = c.estado.buscar(especificacao);
  std::optional<std::uintmax_t> tamanhoBackup;
  // The size estimate is the last recorded backup's size, else the size just read; with no state
  // and a 3000 MiB database, the estimate is 3000 MiB.
  if (anterior && anterior->backup && anterior->backup->tamanho) tamanhoBackup = anterior->backup->tamanho;
  if (!tamanhoBackup) tamanhoBackup = tamanhoBanco;
  // With neither an earlier backup nor a connection, the space checks are skipped with a warning.
  if (!tamanhoBackup) {
    linhas.push_back({"WARN", nome + ": espaço livre", "tamanho do banco desconhecido sem conexão"});
    return;
  }
  // Measures free space on the nearest existing ancestor of the folder, because the folder itself
  // may not exist yet.
  const auto espaco = [&](const std::string& rotulo, const fs::path& pasta, std::uintmax_t necessario) {
    std::error_code ec;
    fs::path p = pasta;
    while (!p.empty() && !fs::exists(p, ec) && p != p.root_path()) p = p.parent_path();
    const std::uintmax_t livre = platform::availableSpace(p, ec);
    // Unknown free space gives a warning, not a failure.
    if (ec) {
      linhas.push_back({"WARN", nome + ": " + rotulo, "espaço livre de " + caminhoExibido(pasta) + " desconhecido"});
      return;
    }
    const std::string figuras = tamanhoMiB(livre) + " livres, " + tamanhoMiB(necessario) + " necessários";
    // Free space equal to the need counts as enough.
    if (livre >= necessario) linhas.push_back({"OK", nome + ": " + rotulo, figuras});
    else
      linhas.push_back({"FAIL", nome + ": " + rotulo,
                        figuras + " em " + caminhoExibido(pasta) + ": libere espaço ou diminua a quantidade mantida"});
  };
  // Compression doubles the need, for the backup plus its archive beside it; a 1000 MiB backup
  // with compression needs 2000 MiB.
  espaco("espaço para o backup", pastaConfigurada(c.conf->getCaminho()), *tamanhoBackup * (c.compacta ? 2 : 1));
  // The restore check needs the size read over the connection; without it, that row is left out.
  if (c.restaura && tamanhoBanco) espaco("espaço para a restauração", platform::temporaryDir(), *tamanhoBanco);
}

}  // namespace

int executarCheck(const fs::path& arquivoConfiguracao, std::ostream& saida, std::ostream& erros) {
  std::vector<TLinhaVerificacao> linhas;
  TContexto c;
  try {
    // A missing file (null) and one that does not load (an exception) each give one FAIL row, and
    // every other check is skipped.
    c.configuracao = TVeltoConfiguracaoDao::buscar(arquivoConfiguracao);
    if (!c.configuracao)
      linhas.push_back({"FAIL", "Configuração",
                        caminhoExibido(arquivoConfiguracao) + " não existe: crie-a (README, \"Configuration\")"});
  } catch (const std::exception& e) {
    linhas.push_back({"FAIL", "Configuração", std::string(e.what()) + ": corrija o arquivo"});
  }
  if (c.configuracao) {
    linhas.push_back({"OK", "Configuração", caminhoExibido(arquivoConfiguracao)});
    c.conf = c.configuracao->getVeltoBackupToolConf();
    // Times without days are ignored, so they neither require a tool nor excuse it.
    for (const auto& h : c.conf->getHorarios()) {
      if (h->getdias().vazio()) continue;
      c.restaura = c.restaura || h->getrestaurar();
      c.compacta = c.compacta || h->getcompactar();
      // The replacement takes the restored copy: without a restore there is none.
      c.substitui = c.substitui || (h->getrestaurar() && h->getsubstituir());
    }
    try {
      // An unreadable state file is only a warning; the database checks then use the
      // default-constructed state.
      c.estado = lerEstado(arquivoEstado(pastaConfigurada(c.configuracao->getCaminhoLog())));
    } catch (const std::exception& e) {
      linhas.push_back({"WARN", "Estado dos backups", std::string(e.what()) + ": será refeito na próxima passagem"});
    }

    // gbak is required whatever the times say.
    linhas.push_back(verificarPrograma("gbak", platform::TSuiteComponent::gbak, true, ""));
    linhas.push_back(verificarIsql(c.substitui));
    // 7z makes the archives only for compressao "menor", or where this build cannot write them itself.
    const bool precisa7z = c.compacta && (c.conf->getCompressao() == "menor");
    linhas.push_back(verificarPrograma("7z", platform::TSuiteComponent::sevenZip, precisa7z,
                                       precisa7z ? "" : " (nenhum horário o usa)"));
    linhas.push_back(verificarClienteFirebird());
    linhas.push_back(verificarPasta("Pasta de backup", c.conf->getCaminho(), "backupTool/caminho"));
    linhas.push_back(verificarPasta("Pasta de log do gbak", c.conf->getCaminhoLog(), "backupTool/caminhoLog"));
    linhas.push_back(verificarPasta("Pasta de log do serviço", c.configuracao->getCaminhoLog(), "caminhoLog"));

    // proximoHorario starts from the current local time; it is empty when no time has a day.
    const auto proximo = proximoHorario(c.conf, TRelogioLocal().agora());
    if (proximo) {
      // Fixed offsets reorder the ISO text into day/month/year hours:minutes, taking characters
      // 8-9, 5-6, 0-3 and 11-15.
      const std::string iso = dataHoraIso(proximo->quando);
      linhas.push_back({"OK", "Horários",
                        std::to_string(c.conf->getHorarios().size()) + " configurado(s); próximo em " +
                            iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " +
                            iso.substr(11, 5)});
    } else {
      linhas.push_back({"FAIL", "Horários",
                        "nenhum horário com ao menos um dia: adicione um horario com dias em backupTool/horarios"});
    }

    // Without a company CNPJ the endpoint is not contacted.
    if (texto::vazio(c.configuracao->getCnpjEmpresa())) {
      linhas.push_back({"OK", "Relatórios de status", "desligados (sem cnpjEmpresa)"});
    } else {
      const auto proxy = c.configuracao->getVeltoProxyConfig();
      const TDestinoRelatorios destino{c.configuracao->getUrlLogBackup(),
                                       proxy->getativo(),
                                       proxy->gethostname(),
                                       proxy->getusername(),
                                       proxy->getpassword(),
                                       proxy->getport()};
      // Only a connection: the endpoint records what arrives, and CHECK makes no report.
      const TRespostaEndpoint r = sondarEndpoint(destino);
      const std::string via = proxy->getativo() ? " pelo proxy " + proxy->gethostname() : std::string();
      const std::string tls = r.tls ? ", TLS concluído" : "";
      // Outcomes are tested in order: reached through the proxy, reached directly, proxy
      // credentials refused (401 or 407), and a proxy refusal with another non-gateway code (a
      // warning); all else fails.
      if (r.alcancado && proxy->getativo())
        linhas.push_back(
            {"OK", "Relatórios de status",
             destino.url + " alcançado" + via + ": o proxy abriu a conexão" + tls + " (nenhum relatório enviado)"});
      else if (r.alcancado)
        linhas.push_back(
            {"OK", "Relatórios de status",
             destino.url + " alcançado: conexão aceita em " + r.endereco + tls + " (nenhum relatório enviado)"});
      else if (r.codigoProxy == 401 || r.codigoProxy == 407)
        linhas.push_back({"FAIL", "Relatórios de status",
                          destino.url + " não alcançado" + via + " (o proxy recusou o usuário e a senha, HTTP " +
                              std::to_string(r.codigoProxy) + "): confira username e password em proxyConfig"});
      else if (r.codigoProxy != 0 && r.codigoProxy != 502 && r.codigoProxy != 503 && r.codigoProxy != 504)
        // A proxy that opens no connection for others (many allow it only to port 443) still forwards the
        // reports themselves; whether the endpoint answers through it is not known.
        linhas.push_back({"WARN", "Relatórios de status",
                          destino.url + " não testado: o proxy " + proxy->gethostname() +
                              " recusou abrir uma conexão até ele (HTTP " + std::to_string(r.codigoProxy) +
                              "); os relatórios passam pelo proxy como pedidos comuns"});
      else
        linhas.push_back(
            {"FAIL", "Relatórios de status",
             destino.url + " não alcançado" + via + " (" + r.erro + "): confira urlLogBackup, a rede e proxyConfig"});
    }

    // Adds rows only when the configuration has the external copy section.
    verificarCopiaExterna(*c.configuracao, linhas);

    const auto& bancos = c.configuracao->getBancos();
    if (bancos.empty()) linhas.push_back({"FAIL", "Bancos", "nenhum banco configurado: adicione um banco em bancos"});
    size_t numero = 0;
    // Databases are numbered from 1 in configuration order.
    for (const auto& banco : bancos) verificarBanco(c, banco, ++numero, linhas);
  }

  // Headings (lines without a result) stand on their own; the checks line up in one table.
  std::vector<std::vector<std::string>> tabela;
  // Only rows with a result go into the table, in their original order.
  for (const auto& l : linhas)
    if (!l.resultado.empty()) tabela.push_back({l.resultado, l.verificacao, l.detalhe});
  std::istringstream formatada(formatarTabela(tabela));
  std::string linhaTabela;
  // Walks the rows again, printing each heading in place and otherwise the next formatted table
  // line, so headings fall between their database's table lines.
  for (const auto& l : linhas) {
    if (l.resultado.empty()) saida << "\n" << textoDeUmaLinha(l.verificacao) << "\n";
    else if (std::getline(formatada, linhaTabela)) saida << linhaTabela << "\n";
  }
  // Headings have an empty result, so neither count includes them.
  const size_t falhas = static_cast<size_t>(
      std::count_if(linhas.begin(), linhas.end(), [](const TLinhaVerificacao& l) { return l.resultado == "FAIL"; }));
  const size_t avisos = static_cast<size_t>(
      std::count_if(linhas.begin(), linhas.end(), [](const TLinhaVerificacao& l) { return l.resultado == "WARN"; }));
  // The summary says ready only when nothing failed, and adds the number of warnings when there
  // are any.
  saida << "\n"
        << (falhas == 0 ? "Tudo pronto para o backup" : std::to_string(falhas) + " falha(s)")
        << (avisos ? ", " + std::to_string(avisos) + " aviso(s)" : std::string()) << "\n";
  (void)erros;
  return falhas == 0 ? 0 : 1;
}

}  // namespace velto
