#include "backup/PassoRetencao.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/ArquivosBackup.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// What the archive writer appends to the name of the file it writes, after a ".": six letters or digits on
// Linux, eight hexadecimal digits on Windows. Either is taken on both systems: a folder may be shared.
bool ehSufixoTemporarioDoEscritor(std::string_view sufixo) {
  const auto todos = [&](int (*classe)(int)) {
    return std::all_of(sufixo.begin(), sufixo.end(),
                       [&](char c) { return classe(static_cast<unsigned char>(c)) != 0; });
  };
  return (sufixo.size() == 6 && todos([](int c) { return std::isalnum(c); })) ||
         (sufixo.size() == 8 && todos([](int c) { return std::isxdigit(c); }));
}

}  // namespace

TPassoRetencao::TPassoRetencao(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

void TPassoRetencao::executar() {
  const TOpcoesJob& opcoes = FContexto->opcoes;
  FContexto->log->info("Verificando existência de backups antigos");
  if (!quantidadeRetencaoValida(opcoes.qtdeDiasBackup)) avisarQuantidadeInvalida();
  try {
    limparBackupsAnteriores(opcoes.extensao, opcoes.caminhoBackup);
    limparBackupsAnteriores("zip", opcoes.caminhoBackup);
    // Kept failed backups count among themselves only, so they never push a good backup out.
    limparBackupsAnteriores(opcoes.extensao + kSufixoFalhou, opcoes.caminhoBackup);
    limparBackupsAnteriores("log", opcoes.caminhoLog);
    limparBackupsParciais();
  } catch (...) {
    // The next job tries again; retention never ends a job.
  }
  FContexto->log->info("Verificação concluída");
}

void TPassoRetencao::avisarQuantidadeInvalida() {
  // Every text that is not a number reads as 0, so the value alone tells the administrator what went wrong.
  const std::string motivo = "Quantidade de backups a manter inválida (lida como " +
                             std::to_string(FContexto->opcoes.qtdeDiasBackup) +
                             "): mantido o arquivo mais novo de cada tipo";
  FContexto->log->error(motivo);
  // A text of its own followed by the database, as every report; the value read is in the service log.
  FContexto->relatar("RETENCAO_FAIL", "Quantidade de backups a manter inválida: ");
}

void TPassoRetencao::limparBackupsAnteriores(const std::string& extensao, const std::string& pasta) {
  std::vector<TArquivo> arquivos = listarArquivos(caminhoUtf8(pasta), FContexto->opcoes.prefixo + "*." + extensao);
  // With the backups in the databases' own folder the mask can match live databases (no prefix and the
  // extension FDB match them all); those are never backups to count or delete.
  std::erase_if(arquivos, [](const TArquivo& a) { return ehBancoFirebird(a.nome); });
  TSelecaoRetencao selecao = selecionarRetencao(std::move(arquivos), FContexto->opcoes.qtdeDiasBackup,
                                                *FContexto->ambiente.arquivosDaPassagem);
  for (const TArquivo& arquivo : selecao.excluir) excluirArquivo(arquivo.nome);
}

void TPassoRetencao::limparBackupsParciais() {
  // Jobs never run at the same time, so a temporary file seen here belongs to a run that was cut off:
  // backups and archives under their temporary name, tool logs half-way through their masking. A backup
  // that this pass kept under its temporary name, because its final name could not be given, stays.
  const TOpcoesJob& opcoes = FContexto->opcoes;
  const TArquivosDaPassagem& daPassagem = *FContexto->ambiente.arquivosDaPassagem;
  const auto limpar = [&](const std::string& pasta, const std::string& extensao, const std::string& sufixo) {
    std::error_code ec;
    if (pasta.empty() || !fs::is_directory(caminhoUtf8(pasta), ec)) return;
    for (const TArquivo& arquivo :
         listarArquivos(caminhoUtf8(pasta), opcoes.prefixo + "*." + extensao + sufixo + "*")) {
      if (std::find(daPassagem.begin(), daPassagem.end(), arquivo.nome) != daPassagem.end()) continue;
      const std::string nome = platform::utf8FromPath(arquivo.nome.filename());
      const fs::path final = arquivo.nome.parent_path() / platform::pathFromUtf8(nome.substr(0, nome.rfind(sufixo)));
      // The archive writer's own temporary file beside a temporary name.
      const std::string temporario = platform::utf8FromPath(FContexto->nomeParcial(final));
      const std::string nomeCompleto = platform::utf8FromPath(arquivo.nome);
      const bool doEscritor = nomeCompleto.rfind(temporario + ".", 0) == 0 &&
                              ehSufixoTemporarioDoEscritor(nomeCompleto.substr(temporario.size() + 1));
      if (sufixo != kSufixoParcial || FContexto->nomeParcial(final) == arquivo.nome || doEscritor)
        excluirArquivo(arquivo.nome);
    }
  };
  limpar(opcoes.caminhoBackup, opcoes.extensao, kSufixoParcial);
  limpar(opcoes.caminhoBackup, "zip", kSufixoParcial);
  limpar(opcoes.caminhoLog, "log", kSufixoMascara);

  // The server's folders hold what a cut-off server backup wrote.
  const std::string inicio = FContexto->prefixoPastaServidor();
  std::error_code ec;
  std::vector<fs::path> deixadas;
  for (const auto& e : fs::directory_iterator(caminhoUtf8(opcoes.caminhoBackup), ec)) {
    const std::string nome = platform::utf8FromPath(e.path().filename());
    std::error_code tipo;
    if (nome.size() == inicio.size() + 6 && nome.rfind(inicio, 0) == 0 &&
        e.symlink_status(tipo).type() == fs::file_type::directory)
      deixadas.push_back(e.path());
  }
  for (const fs::path& deixada : deixadas) fs::remove_all(deixada, ec);
}

}  // namespace velto
