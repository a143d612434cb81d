#include "backup/VigiaBanco.h"

#include <algorithm>
#include <set>
#include <vector>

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

// Values read per statement: the connection's column limit.
constexpr size_t kSequenciasPorConsulta = 16;

std::int64_t inteiro(const std::string& texto) { return texto.empty() ? 0 : std::stoll(texto); }

// A name from the system tables as a delimited identifier: taken as it is, whatever it holds (the
// statements are prepared in dialect 3, which reads delimited identifiers in either database dialect).
std::string identificador(const std::string& nome) {
  std::string r = "\"";
  for (char c : nome) {
    r += c;
    if (c == '"') r += '"';
  }
  return r + "\"";
}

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
  TLeitura l;
  l.sequencias = lerSequencias();
  // Last: each query is a transaction of its own, and the next transaction number must stay this one's.
  const auto linhas = FConexao.Consultar(kLeitura);
  if (linhas.size() != 1 || linhas[0].size() != 3) throw std::runtime_error("Leitura inesperada do banco");
  l.escritasDeOutros = inteiro(linhas[0][0]) - inteiro(linhas[0][1]);
  l.proximaTransacao = static_cast<std::uint32_t>(inteiro(linhas[0][2]));
  return l;
}

std::map<std::string, std::string> TVigiaBanco::lerSequencias() {
  // Every sequence but the server's own (system flag 1); those of identity columns (flag 6) are data too.
  std::vector<std::string> nomes;
  for (const auto& linha :
       FConexao.Consultar("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) <> 1"))
    nomes.push_back(linha.at(0));
  std::map<std::string, std::string> valores;
  for (size_t inicio = 0; inicio < nomes.size(); inicio += kSequenciasPorConsulta) {
    const size_t fim = std::min(nomes.size(), inicio + kSequenciasPorConsulta);
    std::string sql = "SELECT ";
    for (size_t i = inicio; i < fim; ++i)
      sql += (i > inicio ? ", GEN_ID(" : "GEN_ID(") + identificador(nomes[i]) + ", 0)";
    sql += " FROM RDB$DATABASE";
    const auto linhas = FConexao.Consultar(sql);
    if (linhas.size() != 1 || linhas[0].size() != fim - inicio)
      throw std::runtime_error("Leitura inesperada das sequências do banco");
    for (size_t i = inicio; i < fim; ++i) valores[nomes[i]] = linhas[0][i - inicio];
  }
  return valores;
}

bool TVigiaBanco::haEscritasPendentes() {
  // Transactions of others that have written and not ended yet, in any state: one that waits for its
  // client is idle (state 0), with its writes counted before this reading.
  const auto linhas = FConexao.Consultar(
      "SELECT COUNT(*) FROM MON$TRANSACTIONS t JOIN MON$RECORD_STATS r ON r.MON$STAT_ID = t.MON$STAT_ID "
      "WHERE t.MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
      "AND r.MON$RECORD_INSERTS + r.MON$RECORD_UPDATES + r.MON$RECORD_DELETES > 0");
  return !linhas.empty() && inteiro(linhas[0].at(0)) > 0;
}

void TVigiaBanco::comparar(const TLeitura& agora) const {
  if (FEscritasPendentes || agora.escritasDeOutros != FInicial.escritasDeOutros)
    throw EBancoAlterado(kMensagemAlterado);
  // Each name at either reading: one made or dropped meanwhile differs as well.
  const auto valor = [](const std::map<std::string, std::string>& leitura, const std::string& nome) {
    const auto v = leitura.find(nome);
    return v == leitura.end() ? std::string("nenhum valor") : v->second;
  };
  std::set<std::string> nomes;
  for (const auto& s : FInicial.sequencias) nomes.insert(s.first);
  for (const auto& s : agora.sequencias) nomes.insert(s.first);
  for (const std::string& nome : nomes) {
    const std::string antes = valor(FInicial.sequencias, nome), depois = valor(agora.sequencias, nome);
    if (antes != depois)
      throw EBancoAlterado("A sequência " + nome + " do banco mudou durante o backup (de " + antes + " para " + depois +
                           "); a substituição a faria voltar e repetiria os seus valores");
  }
}

void TVigiaBanco::confirmarSemAlteracoes() { comparar(ler()); }

std::uint32_t TVigiaBanco::encerrarConexoesEConfirmar() {
  // Result ignored: without the rights to end them, the wait for the file is what fails.
  FConexao.Execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  const TLeitura final = ler();
  FConexao.Close();
  comparar(final);
  return final.proximaTransacao;
}

}  // namespace velto
