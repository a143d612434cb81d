/*
 * Builds the state one database's backup job shares. Missing log, reporter and pass file list are
 * replaced by defaults. The tool runner is wired with the job's limits, interruption and output
 * listener. It also derives the names of the files the job makes. Temporary and failed files get a
 * suffix, lengthened as needed, so that no retention mask of good files matches them.
 */
#include "backup/ContextoJob.h"

#include <algorithm>
#include <utility>

#include "backup/ArquivosBackup.h"
#include "backup/ArquivosBanco.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// A caller may pass an environment whose list pointer was emptied. The job then gets a list of its
// own, shared with no other job.
TAmbienteJob comListaDaPassagem(TAmbienteJob ambiente) {
  if (!ambiente.arquivosDaPassagem) ambiente.arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
  return ambiente;
}

}  // namespace

// Members are built in declaration order, so ferramentas sees the already defaulted log, opcoes
// and ambiente, not the raw arguments.
TContextoJob::TContextoJob(ILogPtr aLog, IAddLogBackupPtr aAddLogBackup, TOpcoesJob aOpcoes, TAmbienteJob aAmbiente)
    : opcoes(std::move(aOpcoes)),
      ambiente(comListaDaPassagem(std::move(aAmbiente))),
      log(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      addLogBackup(aAddLogBackup ? std::move(aAddLogBackup) : std::make_shared<TAddLogBackupNullObject>()),
      ferramentas(log, opcoes.gbak, opcoes.manutencao, {ambiente.limiteFerramenta, ambiente.interrupcao},
                  ambiente.saidaFerramenta) {}

void TContextoJob::relatar(const std::string& status, const std::string& texto) const {
  // No separator is added: texto "falhou em " with host "srv" and banco "/d/a.fdb" gives "falhou
  // em srv:/d/a.fdb".
  addLogBackup->add(status, texto + especificacaoBanco());
}

std::string TContextoJob::nomesInvalidos() const {
  const auto invalido = [](const std::string& valor) {
    // ".." is refused anywhere in the value, so "bk..1" fails too.
    if (valor.find("..") != std::string::npos) return true;
    return std::any_of(valor.begin(), valor.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass, so UTF-8 letters are allowed. An empty value is allowed.
      return c == '/' || c == '\\' || c == '*' || c == '?' || u < 0x20 || u == 0x7F;
    });
  };
  const std::string regra = ": não pode conter separador de pasta, curinga, caractere de controle nem \"..\"";
  // The prefix is checked first; when both values are bad, only the prefix is named.
  if (invalido(opcoes.prefixo)) return "Prefixo de backup inválido \"" + opcoes.prefixo + "\"" + regra;
  if (invalido(opcoes.extensao)) return "Extensão de backup inválida \"" + opcoes.extensao + "\"" + regra;
  return "";
}

fs::path TContextoJob::nomeParcial(const fs::path& arquivo) const {
  // A half-written backup never counts as a backup.
  return nomeForaDaRetencao(arquivo, kSufixoParcial);
}

fs::path TContextoJob::nomeFalhou(const fs::path& arquivoBackup) const {
  return nomeForaDaRetencao(arquivoBackup, kSufixoFalhou);
}

// With prefix "bk_" and extension "parcial", "bk_x.fbk" plus ".parcial" matches "bk_*.parcial".
// One '_' gives "bk_x.fbk.parcial_", which matches none of the masks.
fs::path TContextoJob::nomeForaDaRetencao(const fs::path& arquivo, const std::string& sufixo) const {
  std::string nome = platform::utf8FromPath(arquivo.filename()) + sufixo;
  const std::string& prefixo = opcoes.prefixo;
  auto casaComRetencao = [&](const std::string& n) {
    return correspondeMascara(n, prefixo + "*." + opcoes.extensao) || correspondeMascara(n, prefixo + "*.zip") ||
           correspondeMascara(n, prefixo + "*.log");
  };
  // Bounded: an extension such as "*" matches every name, and a pass must never spin here.
  for (int i = 0; i < 16 && casaComRetencao(nome); ++i) nome += '_';
  return arquivo.parent_path() / platform::pathFromUtf8(nome);
}

std::string TContextoJob::prefixoPastaServidor() const {
  // This differs from prefixoPastaRestauracao only in the "_servidor." tail, so the two kinds of
  // folder of one database never share a start.
  return opcoes.prefixo + trocarExtensao(nomeArquivoBanco(opcoes.banco), "") + "_servidor.";
}

std::string TContextoJob::prefixoPastaRestauracao() const {
  return opcoes.prefixo + trocarExtensao(nomeArquivoBanco(opcoes.banco), "") + "_restauracao.";
}

fs::path TContextoJob::pastaTemporaria() const {
  // An empty configured folder falls back to the system's temporary folder.
  return ambiente.pastaTemporaria.empty() ? platform::temporaryDir() : ambiente.pastaTemporaria;
}

void TContextoJob::sincronizar(const fs::path& arquivo) const {
  // A replacement given by the environment takes the place of sincronizarNoDisco entirely.
  if (ambiente.sincronizar) ambiente.sincronizar(arquivo);
  else sincronizarNoDisco(arquivo);
}

}  // namespace velto
