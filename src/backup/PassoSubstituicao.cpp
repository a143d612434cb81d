// Replacement of the live database by the restored one, and the repair of one that a crash cut off.
//
// The restored copy is staged beside the live file while users keep working. Once the watcher that has
// been attached since before the backup confirms that nobody wrote, the others are cut off, the server lets
// the file go and the staged copy takes the live path, the old file going to "<db>.<inode>.antigo" and
// then to the safety copy. The staged copy is named after its own inode ("<db>.<inode>.troca") once made,
// so the names on disk alone tell a later start how far a cut-off replacement got:
//   live path of another inode, "troca" beside it      not replaced: the staged copy goes
//   live path missing, "troca" and "antigo"            cut between Windows' two renames: the staged copy
//                                                      takes the live path
//   live path of that inode, "troca" (Linux, the old   replaced: the old file becomes the safety copy
//   file after the swap) or "antigo"
//   live path missing, "antigo" alone                  the staged copy is gone: the old file goes back

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "backup/PassoSubstituicao.h"

#include "backup/ArquivosBackup.h"
#include "backup/ArquivosBanco.h"
#include "backup/PassoRestauracao.h"
#include "backup/VeltoDataBase.h"
#include "backup/VigiaBanco.h"
#include "platform/Arquivos.h"
#include "platform/Bibliotecas.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const std::string kSufixoTroca = ".troca";
const std::string kSufixoAntigo = ".antigo";
const std::string kSufixoTemporario = ".tmp";

fs::path copiaSegurancaDe(const fs::path& banco) {
  fs::path copia = banco;
  copia.replace_extension(".fdb.ant");
  return copia;
}

std::uintmax_t inode(const fs::path& arquivo) {
  const auto versao = platform::fileVersion(arquivo);
  if (!versao) throw std::runtime_error("Arquivo não encontrado: " + platform::utf8FromPath(arquivo));
  return versao->inode;
}

// "<banco>.<numero><sufixo>", beside the database.
fs::path nomeComNumero(const fs::path& banco, const std::string& numero, const std::string& sufixo) {
  return platform::pathFromUtf8(platform::utf8FromPath(banco) + "." + numero + sufixo);
}

// Whether the live path holds the file of that inode number.
bool vivoComNumero(const fs::path& banco, const std::string& numero) {
  const auto vivo = platform::fileVersion(banco);
  return vivo && std::to_string(vivo->inode) == numero;
}

// The part of `nome` between "<banco>." and `sufixo`, when `nome` has that form.
std::string meioDoNome(const std::string& nome, const std::string& banco, const std::string& sufixo) {
  const std::string inicio = banco + ".";
  if (nome.size() <= inicio.size() + sufixo.size() || nome.rfind(inicio, 0) != 0 ||
      nome.compare(nome.size() - sufixo.size(), sufixo.size(), sufixo) != 0)
    return {};
  return nome.substr(inicio.size(), nome.size() - inicio.size() - sufixo.size());
}

bool soCom(const std::string& texto, int (*classe)(int)) {
  for (unsigned char c : texto)
    if (!classe(c)) return false;
  return !texto.empty();
}

}  // namespace

TPassoSubstituicao::TPassoSubstituicao(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

TPassoSubstituicao::~TPassoSubstituicao() = default;

std::string TPassoSubstituicao::donoDoArquivo(const std::string& arquivo, const fs::path& pasta) {
  // MON$OWNER through the embedded engine, in isql beside gbak: loaded into the service, the engine would
  // add some 11 MB to it for the rest of its life.
  const fs::path isql = localizarIsql(platform::pathFromUtf8(FContexto->ferramentas.programaGbak()));
  if (isql.empty()) throw std::runtime_error("Programa isql não foi encontrado ao lado do gbak nem no PATH");

  // The statement comes from a file of the pass's private folder: the tool's standard input is empty.
  const fs::path script = (pasta.empty() ? platform::pathFromUtf8(arquivo).parent_path() : pasta) / "dono.sql";
  {
    std::ofstream s(script, std::ios::binary | std::ios::trunc);
    s << "SET HEADING OFF;\nSELECT 'DONO=' || TRIM(MON$OWNER) FROM MON$DATABASE;\nQUIT;\n";
    if (!s) throw std::runtime_error("Não foi possível gravar " + platform::utf8FromPath(script));
  }
  std::string saida;
  const TCredenciaisManutencao& manutencao = FContexto->ferramentas.manutencao();
  auto ambiente = platform::firebirdToolEnvironment();
  ambiente.emplace_back("ISC_USER", manutencao.usuario);
  ambiente.emplace_back("ISC_PASSWORD", manutencao.senha);
  const TResultadoComando r = TComando::executar(
      TLinhaComando{
          platform::utf8FromPath(isql), {"-q", "-i", platform::utf8FromPath(script), arquivo}, std::move(ambiente)},
      [&](std::string_view parte) {
        if (saida.size() < 65536) saida.append(parte);
      },
      FContexto->ferramentas.limites());
  std::error_code ec;
  fs::remove(script, ec);
  const auto inicio = saida.find("DONO=");
  if (!r.sucesso || inicio == std::string::npos)
    throw std::runtime_error("Não foi possível ler o dono do banco restaurado " + arquivo + ": " +
                             (r.sucesso ? std::string("resposta inesperada do isql") : r.motivo));
  const auto fim = saida.find_first_of("\r\n", inicio);
  std::string dono = saida.substr(inicio + 5, fim == std::string::npos ? std::string::npos : fim - inicio - 5);
  while (!dono.empty() && dono.back() == ' ') dono.pop_back();
  return dono;
}

void TPassoSubstituicao::abrirVigia() {
  const TCredenciaisManutencao& manutencao = FContexto->opcoes.manutencao;
  try {
    FVigia = std::make_unique<TVigiaBanco>(FContexto->especificacaoBanco(), manutencao.usuario, manutencao.senha);
  } catch (const std::exception& e) {
    // Reported by the substitution, as a connection that fails there would be.
    FErroVigia = e.what();
  }
}

std::string TPassoSubstituicao::donoVigiado() const { return FVigia ? FVigia->dono() : std::string(); }

void TPassoSubstituicao::executar(const std::string& bancoRestaurado, const TPassoRestauracao* restauracao) {
  const std::string especificacao = FContexto->especificacaoBanco();
  FContexto->relatar("SUBSTITUIR_START", "Substituindo o banco: ");

  std::shared_ptr<IArquivosBanco> arquivos = FContexto->ambiente.arquivosBanco;
  if (!arquivos) arquivos = std::make_shared<TArquivosBanco>();

  // The path of this machine, as configured, even when the server named by the host is another one.
  const fs::path banco = platform::pathFromUtf8(FContexto->opcoes.banco);

  fs::path provisorio;  // holds the restored copy until the swap
  try {
    verificarRestaurado(bancoRestaurado, restauracao);

    // Everything that can refuse the swap without cutting users off comes before they are: a system that
    // cannot swap, a staged copy that cannot be made or named, a change the watcher already sees.
    arquivos->verificarTroca(banco);
    // Users keep working while the (possibly long) copy runs.
    provisorio = arquivos->copiarParaTemporario(platform::pathFromUtf8(bancoRestaurado), banco);
    const std::string numero = std::to_string(inode(provisorio));
    const fs::path troca = nomeComNumero(banco, numero, kSufixoTroca);
    arquivos->renomear(provisorio, troca);
    provisorio = troca;
    FVigia->confirmarSemAlteracoes();

    const std::uint32_t proximaTransacao = FVigia->encerrarConexoesEConfirmar();
    FVigia.reset();
    trocar(*arquivos, banco, numero, proximaTransacao, provisorio);
  } catch (...) {
    FVigia.reset();
    FContexto->relatar("SUBSTITUIR_FAIL", "Falha na substituição do banco: ");
    if (!provisorio.empty()) {
      std::error_code ec;
      // With the live path missing (both the second rename and its undo failed) the staged copy is what
      // the next start puts there.
      if (fs::exists(banco, ec)) {
        // As large as the database: one left behind is named, and the next start tries again.
        if (const std::error_code falha = arquivos->remover(provisorio))
          FContexto->log->error("Cópia provisória da substituição não removida (a próxima partida tenta de novo): " +
                                platform::utf8FromPath(provisorio) + ": " + platform::errorMessage(falha));
      } else {
        FContexto->log->error("Banco ausente após falha na substituição; a próxima partida o recupera: " +
                              especificacao);
      }
    }
    throw;
  }

  FContexto->relatar("SUBSTITUIR_SUCCESS", "Banco substituído: ");
}

void TPassoSubstituicao::verificarRestaurado(const std::string& bancoRestaurado, const TPassoRestauracao* restauracao) {
  if (!FVigia) {
    if (!FErroVigia.empty()) throw std::runtime_error(FErroVigia);
    abrirVigia();  // called on its own: watches from here on
    if (!FVigia) throw std::runtime_error(FErroVigia);
  }
  const fs::path pastaRestauracao = restauracao ? restauracao->pasta() : fs::path();
  if (!pastaRestauracao.empty()) restauracao->verificarBancoRestaurado(bancoRestaurado);
  const std::string dono = donoDoArquivo(bancoRestaurado, pastaRestauracao);
  if (dono != FVigia->dono())
    throw std::runtime_error("O banco restaurado pertence a " + dono + " e não ao dono do banco, " + FVigia->dono() +
                             "; a substituição mudaria o dono do banco");
}

void TPassoSubstituicao::trocar(IArquivosBanco& arquivos, const fs::path& banco, const std::string& numero,
                                std::uint32_t proximaTransacao, fs::path& provisorio) {
  const fs::path troca = nomeComNumero(banco, numero, kSufixoTroca);
  const fs::path antigo = nomeComNumero(banco, numero, kSufixoAntigo);
  // The server may still be closing the file after the last detach; a file it still has open would keep
  // serving new attachments from the old database under its safety-copy name. Holding the lock also keeps
  // new attachments out until the swap is done.
  auto trava = arquivos.travarExclusivo(banco, FContexto->ambiente.esperaBancoLiberado);
  // Someone may have attached between the last reading and the lock; any transaction shows in the header.
  if (proximaTransacaoNoCabecalho(banco) != proximaTransacao)
    throw EBancoAlterado("O banco foi alterado durante o backup; a substituição perderia as alterações");

  bool substituido = false;
  try {
    arquivos.substituir(banco, troca, antigo);
    substituido = true;
  } catch (const std::exception& e) {
    // Replaced but for the old file's name: the next start gives it the safety copy's.
    if (!vivoComNumero(banco, numero)) throw;
    std::error_code ec;
    FContexto->log->error("Cópia de segurança pendente em " +
                          platform::utf8FromPath(fs::exists(antigo, ec) ? antigo : troca) + ": " + e.what());
  }
  provisorio.clear();
  if (substituido) {
    try {
      // Newest safety copy wins: the rename replaces an older one in the same step.
      arquivos.renomear(antigo, copiaSegurancaDe(banco));
    } catch (const std::exception& e) {
      FContexto->log->error("Cópia de segurança pendente em " + platform::utf8FromPath(antigo) + ": " + e.what());
    }
  }
}

void TPassoSubstituicao::recuperarSubstituicaoInterrompida() {
  const ILogPtr& log = FContexto->log;
  std::shared_ptr<IArquivosBanco> arquivos = FContexto->ambiente.arquivosBanco;
  if (!arquivos) arquivos = std::make_shared<TArquivosBanco>();
  const fs::path banco = platform::pathFromUtf8(FContexto->opcoes.banco);
  const std::string nomeBanco = platform::utf8FromPath(banco.filename());
  std::error_code ec;
  std::vector<fs::path> encontrados;
  for (const auto& e : fs::directory_iterator(banco.parent_path().empty() ? fs::path(".") : banco.parent_path(), ec))
    encontrados.push_back(e.path());

  const fs::path copiaSeguranca = copiaSegurancaDe(banco);
  const auto concluida = [&] {
    log->info("Substituição interrompida concluída: " + platform::utf8FromPath(banco) + " (cópia de segurança em " +
              platform::utf8FromPath(copiaSeguranca) + ")");
  };
  std::set<std::string> numeros;
  for (const fs::path& arquivo : encontrados) {
    const std::string nome = platform::utf8FromPath(arquivo.filename());
    for (const std::string& sufixo : {kSufixoTroca, kSufixoAntigo}) {
      const std::string numero = meioDoNome(nome, nomeBanco, sufixo);
      if (soCom(numero, [](int c) { return std::isdigit(c); })) numeros.insert(numero);
    }
    if (soCom(meioDoNome(nome, nomeBanco, kSufixoTemporario), [](int c) { return std::isxdigit(c); })) {
      if (const std::error_code falha = arquivos->remover(arquivo))
        log->error("Cópia provisória de uma substituição interrompida não removida: " +
                   platform::utf8FromPath(arquivo) + ": " + platform::errorMessage(falha));
      else
        log->info("Removida a cópia provisória de uma substituição interrompida: " + platform::utf8FromPath(arquivo));
    }
  }

  for (const std::string& numero : numeros) {
    const fs::path troca = nomeComNumero(banco, numero, kSufixoTroca);
    const fs::path antigo = nomeComNumero(banco, numero, kSufixoAntigo);
    const bool temTroca = fs::exists(troca, ec);
    const bool temAntigo = fs::exists(antigo, ec);
    const bool temVivo = platform::fileVersion(banco).has_value();
    if (vivoComNumero(banco, numero)) {
      // Replaced: the old database waits for its rename to the safety copy.
      arquivos->renomear(temAntigo ? antigo : troca, copiaSeguranca);
      concluida();
    } else if (!temVivo && temTroca && temAntigo) {
      // Cut off between the two renames: nobody could write to either file since.
      arquivos->renomear(troca, banco);
      arquivos->renomear(antigo, copiaSeguranca);
      concluida();
    } else if (temVivo && temTroca && !temAntigo) {
      // Never replaced: users may have written to the live database since, so the staged copy goes.
      if (const std::error_code falha = arquivos->remover(troca))
        log->error("Cópia de uma substituição interrompida não removida (o banco segue em uso): " +
                   platform::utf8FromPath(troca) + ": " + platform::errorMessage(falha));
      else
        log->info("Substituição interrompida desfeita: " + platform::utf8FromPath(banco) + " (removida a cópia " +
                  platform::utf8FromPath(troca.filename()) + ")");
    } else if (!temVivo && temAntigo && !temTroca) {
      arquivos->renomear(antigo, banco);
      log->info("Substituição interrompida desfeita: " + platform::utf8FromPath(banco) + " (de volta de " +
                platform::utf8FromPath(antigo.filename()) + ")");
    } else {
      // No state a replacement leaves: someone else moved the files; they stay as they are.
      log->error("Substituição interrompida não reconhecida, arquivos mantidos: " + platform::utf8FromPath(banco) +
                 " (" + platform::utf8FromPath((temTroca ? troca : antigo).filename()) + ")");
    }
  }
}

}  // namespace velto
