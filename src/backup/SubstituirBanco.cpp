// Replacement of the live database by the restored one, and the repair of one that a crash cut off.
//
// The restored copy is staged beside the live file while users keep working. Once the watcher that has
// been attached since before the backup confirms that nobody wrote, the others are cut off, the server lets
// the file go and the two files swap names in one step: the live path always holds a complete database.
// The staged copy is named after its own inode ("<db>.<inode>.troca") once made, so the names on disk
// alone tell a later start whether the swap happened: after it, the live path has that inode.

#include <cctype>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>

#include "backup/ArquivosBackup.h"
#include "backup/ArquivosBanco.h"
#include "backup/ProcessBackup.h"
#include "backup/VeltoDataBase.h"
#include "backup/VigiaBanco.h"
#include "platform/Platform.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const std::string kSufixoTroca = ".troca";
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

std::string TProcessBackup::donoDoArquivo(const std::string& arquivo) {
  // MON$OWNER through the embedded engine, in isql beside gbak: loaded into the service, the engine would
  // add some 11 MB to it for the rest of its life.
  const fs::path gbak = programaGbak();
  fs::path isql;
  for (const char* nome : {"isql-fb", "isql"}) {
    const fs::path candidato = gbak.parent_path() / platform::programFileName(nome);
    if (platform::isRunnableFile(candidato)) {
      isql = candidato;
      break;
    }
  }
  if (isql.empty()) isql = platform::findInSearchPath(platform::programFileName("isql-fb"));
  if (isql.empty()) throw std::runtime_error("Programa isql não foi encontrado ao lado do gbak nem no PATH");

  // The statement comes from a file of the pass's private folder: the tool's standard input is empty.
  const fs::path pasta = FPastaRestauracao.empty() ? platform::pathFromUtf8(arquivo).parent_path() : FPastaRestauracao;
  const fs::path script = pasta / "dono.sql";
  {
    std::ofstream s(script, std::ios::binary | std::ios::trunc);
    s << "SET HEADING OFF;\nSELECT 'DONO=' || TRIM(MON$OWNER) FROM MON$DATABASE;\nQUIT;\n";
    if (!s) throw std::runtime_error("Não foi possível gravar " + platform::utf8FromPath(script));
  }
  std::string saida;
  auto ambiente = platform::firebirdToolEnvironment();
  ambiente.emplace_back("ISC_USER", FManutencao.usuario);
  ambiente.emplace_back("ISC_PASSWORD", FManutencao.senha);
  const TResultadoComando r = TComando::executar(
      TLinhaComando{platform::utf8FromPath(isql), {"-q", "-i", platform::utf8FromPath(script), arquivo}, std::move(ambiente)},
      [&](std::string_view parte) {
        if (saida.size() < 65536) saida.append(parte);
      },
      TLimitesComando{FAmbiente.limiteFerramenta, FAmbiente.interrupcao});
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

void TProcessBackup::abrirVigia() {
  try {
    FVigia = std::make_unique<TVigiaBanco>(especificacaoBanco(), FManutencao.usuario, FManutencao.senha);
  } catch (const std::exception& e) {
    // Reported by the substitution, as a connection that fails there would be.
    FErroVigia = e.what();
  }
}

std::string TProcessBackup::usuarioRestauracao() const {
  // The restore runs in the embedded engine, which takes the user it is given as the new database's owner.
  return FVigia && !FVigia->dono().empty() ? FVigia->dono() : FManutencao.usuario;
}

void TProcessBackup::substituirBanco(const std::string& bancoRestaurado) {
  const std::string especificacao = especificacaoBanco();
  FAddLogBackup->add("SUBSTITUIR_START", "Substituindo o banco: " + especificacao);

  std::shared_ptr<IArquivosBanco> arquivos = FAmbiente.arquivosBanco;
  if (!arquivos) arquivos = std::make_shared<TArquivosBanco>();

  // The path of this machine, as configured, even when the server named by Fhost is another one.
  const fs::path banco = platform::pathFromUtf8(Fbanco);
  const fs::path copiaSeguranca = copiaSegurancaDe(banco);

  fs::path provisorio;  // holds the restored copy until the swap
  try {
    if (!FVigia) {
      if (!FErroVigia.empty()) throw std::runtime_error(FErroVigia);
      abrirVigia();  // called on its own: watches from here on
      if (!FVigia) throw std::runtime_error(FErroVigia);
    }
    if (!FPastaRestauracao.empty()) verificarBancoRestaurado(bancoRestaurado);
    const std::string dono = donoDoArquivo(bancoRestaurado);
    if (dono != FVigia->dono())
      throw std::runtime_error("O banco restaurado pertence a " + dono + " e não ao dono do banco, " +
                               FVigia->dono() + "; a substituição mudaria o dono do banco");

    // Everything that can refuse the swap without cutting users off comes before they are: a system that
    // cannot swap, a staged copy that cannot be made or named, a change the watcher already sees.
    arquivos->verificarTroca(banco);
    // Users keep working while the (possibly long) copy runs.
    provisorio = arquivos->copiarParaTemporario(bancoRestaurado, banco);
    const fs::path troca =
        platform::pathFromUtf8(platform::utf8FromPath(banco) + "." + std::to_string(inode(provisorio)) + kSufixoTroca);
    arquivos->renomear(provisorio, troca);
    provisorio = troca;
    FVigia->confirmarSemAlteracoes();

    const std::uint32_t proximaTransacao = FVigia->encerrarConexoesEConfirmar();
    FVigia.reset();

    // The server may still be closing the file after the last detach; a file it still has open would keep
    // serving new attachments from the old database under its safety-copy name. Holding the lock also keeps
    // new attachments out until the swap is done.
    auto trava = arquivos->travarExclusivo(banco, FAmbiente.esperaBancoLiberado);
    // Someone may have attached between the last reading and the lock; any transaction shows in the header.
    if (proximaTransacaoNoCabecalho(banco) != proximaTransacao)
      throw EBancoAlterado("O banco foi alterado durante o backup; a substituição perderia as alterações");

    arquivos->trocar(troca, banco);
    provisorio.clear();
    try {
      // Newest safety copy wins: the rename replaces an older one in the same step.
      arquivos->renomear(troca, copiaSeguranca);
    } catch (const std::exception& e) {
      // The new database is live; the old one waits under the swap name, where the next start renames it.
      FLog->error("Cópia de segurança pendente em " + platform::utf8FromPath(troca) + ": " + e.what());
    }
  } catch (...) {
    FVigia.reset();
    FAddLogBackup->add("SUBSTITUIR_FAIL", "Falha na substituição do banco: " + especificacao);
    if (!provisorio.empty()) arquivos->remover(provisorio);
    throw;
  }

  FAddLogBackup->add("SUBSTITUIR_SUCCESS", "Banco substituído: " + especificacao);
}

void TProcessBackup::recuperarSubstituicaoInterrompida() {
  std::shared_ptr<IArquivosBanco> arquivos = FAmbiente.arquivosBanco;
  if (!arquivos) arquivos = std::make_shared<TArquivosBanco>();
  const fs::path banco = platform::pathFromUtf8(Fbanco);
  const std::string nomeBanco = platform::utf8FromPath(banco.filename());
  std::error_code ec;
  std::vector<fs::path> encontrados;
  for (const auto& e : fs::directory_iterator(banco.parent_path().empty() ? fs::path(".") : banco.parent_path(), ec))
    encontrados.push_back(e.path());

  for (const fs::path& arquivo : encontrados) {
    const std::string nome = platform::utf8FromPath(arquivo.filename());
    const std::string numero = meioDoNome(nome, nomeBanco, kSufixoTroca);
    if (soCom(numero, [](int c) { return std::isdigit(c); })) {
      const auto vivo = platform::fileVersion(banco);
      if (vivo && std::to_string(vivo->inode) == numero) {
        // Swapped: the old database waits under the swap name for its rename to the safety copy.
        arquivos->renomear(arquivo, copiaSegurancaDe(banco));
        FLog->info("Substituição interrompida concluída: " + platform::utf8FromPath(banco) + " (cópia de segurança em " +
                   platform::utf8FromPath(copiaSegurancaDe(banco)) + ")");
      } else {
        // Never swapped: users may have written to the live database since, so the staged copy goes.
        arquivos->remover(arquivo);
        FLog->info("Substituição interrompida desfeita: " + platform::utf8FromPath(banco) + " (removida a cópia " + nome + ")");
      }
      continue;
    }
    if (soCom(meioDoNome(nome, nomeBanco, kSufixoTemporario), [](int c) { return std::isxdigit(c); })) {
      arquivos->remover(arquivo);
      FLog->info("Removida a cópia provisória de uma substituição interrompida: " + platform::utf8FromPath(arquivo));
    }
  }
}

}  // namespace velto
