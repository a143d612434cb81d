#include "backup/VigiaBanco.h"


namespace velto {

namespace {

const std::string kMensagemAlterado = "O banco foi alterado durante o backup; a substituição perderia as alterações";

// Writes of the whole database and of this attachment, so that its own statements never count.
const char* const kLeitura =
    "SELECT "
    "(SELECT r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES FROM MON$RECORD_STATS r "
    "JOIN MON$DATABASE d ON r.MON$STAT_ID = d.MON$STAT_ID), "
    "(SELECT r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES FROM MON$RECORD_STATS r "
    "JOIN MON$ATTACHMENTS a ON r.MON$STAT_ID = a.MON$STAT_ID WHERE a.MON$ATTACHMENT_ID = CURRENT_CONNECTION), "
    "(SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE) "
    "FROM RDB$DATABASE";

std::int64_t inteiro(const std::string& texto) { return texto.empty() ? 0 : std::stoll(texto); }

}  // namespace

TVigiaBanco::TVigiaBanco(const std::string& especificacao, const std::string& usuario, const std::string& senha) {
  FConexao.setDBName(especificacao);
  FConexao.DBParams() = {"user_name=" + usuario, "password=" + senha, kEsperaConexao};
  FConexao.Open(true);
  const auto dono = FConexao.Consultar("SELECT MON$OWNER FROM MON$DATABASE");
  if (!dono.empty() && !dono[0].empty()) FDono = dono[0][0];
  FEscritasPendentes = haEscritasPendentes();
  FInicial = ler();
}

TVigiaBanco::TLeitura TVigiaBanco::ler() {
  const auto linhas = FConexao.Consultar(kLeitura);
  if (linhas.size() != 1 || linhas[0].size() != 3) throw std::runtime_error("Leitura inesperada do banco");
  TLeitura l;
  l.escritasDeOutros = inteiro(linhas[0][0]) - inteiro(linhas[0][1]);
  l.proximaTransacao = static_cast<std::uint32_t>(inteiro(linhas[0][2]));
  return l;
}

bool TVigiaBanco::haEscritasPendentes() {
  // Transactions of others that have written and not ended yet.
  const auto linhas = FConexao.Consultar(
      "SELECT COUNT(*) FROM MON$TRANSACTIONS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$STAT_ID "
      "WHERE t.MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND t.MON$STATE = 1 "
      "AND r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES > 0");
  return !linhas.empty() && inteiro(linhas[0].at(0)) > 0;
}

std::uint32_t TVigiaBanco::encerrarConexoesEConfirmar() {
  // Result ignored: without the rights to end them, the wait for the file is what fails.
  FConexao.Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  const TLeitura final = ler();
  FConexao.Close();
  if (FEscritasPendentes || final.escritasDeOutros != FInicial.escritasDeOutros) throw EBancoAlterado(kMensagemAlterado);
  return final.proximaTransacao;
}

}  // namespace velto
