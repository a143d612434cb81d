/*
 * Talks to a Firebird server through a client library loaded at run time rather than linked:
 * TCliente loads it, resolves each entry point used here and holds the one attachment handle. Open
 * builds the attachment parameters from FDBParams and reloads TCliente when the library name
 * changed; Execute runs statements without results and Consultar reads a query's rows as text.
 * Library and database names change only while disconnected, and Close, also run by the
 * destructor, drops the attachment but keeps the library loaded.
 */
#include "backup/VeltoDataBase.h"

#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/Bibliotecas.h"
#include "util/Texto.h"

namespace velto {

// Owns the loaded library handle; copying is deleted so the library is released exactly once, by
// the destructor.
struct TVeltoDataBase::TCliente {
  std::string nome;
  void* biblioteca = nullptr;
  decltype(&isc_attach_database) attachDatabase = nullptr;
  decltype(&isc_detach_database) detachDatabase = nullptr;
  decltype(&isc_start_transaction) startTransaction = nullptr;
  decltype(&isc_dsql_execute_immediate) executeImmediate = nullptr;
  decltype(&isc_commit_transaction) commitTransaction = nullptr;
  decltype(&isc_rollback_transaction) rollbackTransaction = nullptr;
  decltype(&fb_interpret) interpret = nullptr;
  decltype(&isc_dsql_allocate_statement) allocateStatement = nullptr;
  decltype(&isc_dsql_prepare) prepare = nullptr;
  decltype(&isc_dsql_execute) execute = nullptr;
  decltype(&isc_dsql_fetch) fetch = nullptr;
  decltype(&isc_dsql_free_statement) freeStatement = nullptr;
  isc_db_handle db = 0;

  explicit TCliente(std::string aNome) : nome(std::move(aNome)) {
    std::string erro;
    biblioteca = platform::loadSharedLibrary(nome, erro);
    if (!biblioteca)
      throw std::runtime_error("Não foi possível carregar a biblioteca do cliente Firebird \"" + nome + "\": " + erro);
    try {
      resolver(attachDatabase, "isc_attach_database");
      resolver(detachDatabase, "isc_detach_database");
      resolver(startTransaction, "isc_start_transaction");
      resolver(executeImmediate, "isc_dsql_execute_immediate");
      resolver(commitTransaction, "isc_commit_transaction");
      resolver(rollbackTransaction, "isc_rollback_transaction");
      resolver(interpret, "fb_interpret");
      resolver(allocateStatement, "isc_dsql_allocate_statement");
      resolver(prepare, "isc_dsql_prepare");
      resolver(execute, "isc_dsql_execute");
      resolver(fetch, "isc_dsql_fetch");
      resolver(freeStatement, "isc_dsql_free_statement");
    } catch (...) {
      // A missing symbol releases the library before rethrowing, because the destructor does not
      // run for an object whose constructor threw.
      platform::releaseSharedLibrary(biblioteca);
      throw;
    }
  }
  ~TCliente() { platform::releaseSharedLibrary(biblioteca); }
  TCliente(const TCliente&) = delete;
  TCliente& operator=(const TCliente&) = delete;

  template <typename F>
  void resolver(F& funcao, const char* simbolo) {
    void* p = platform::sharedLibrarySymbol(biblioteca, simbolo);
    if (!p)
      throw std::runtime_error("A biblioteca \"" + nome + "\" não é um cliente Firebird: falta a função " + simbolo);
    funcao = reinterpret_cast<F>(p);
  }

  // The client's own text for a failed call, every line of the status vector.
  std::string mensagem(const ISC_STATUS* status) const {
    std::string texto;
    char linha[1024];
    const ISC_STATUS* p = status;
    // fb_interpret advances p past each status entry it renders and returns 0 when none remain, so
    // the loop gathers every line.
    while (interpret(linha, sizeof linha, &p) > 0) {
      if (!texto.empty()) texto += "\n";
      texto += linha;
    }
    return texto.empty() ? std::string("Erro desconhecido do cliente Firebird") : texto;
  }
};

TVeltoDataBase::TVeltoDataBase() : FLibraryName(platform::firebirdClientLibrary()) {}

TVeltoDataBase::~TVeltoDataBase() { Close(); }

void TVeltoDataBase::setLibraryName(std::string aLibraryName) {
  // Open returns early while connected, so a new name set now would be silently ignored until
  // Close.
  if (Connected()) throw std::logic_error("LibraryName só pode mudar com a conexão fechada");
  FLibraryName = std::move(aLibraryName);
}

void TVeltoDataBase::setDBName(std::string aDBName) {
  if (Connected()) throw std::logic_error("DBName só pode mudar com a conexão fechada");
  FDBName = std::move(aDBName);
}

bool TVeltoDataBase::Connected() const noexcept { return FCliente && FCliente->db != 0; }

void TVeltoDataBase::Open(bool aRaiseOnFail) {
  try {
    if (Connected()) return;

    // Only the two login parameters and the wait go into the attachment: no character set, no role, no dialect.
    // The connection string is UTF-8 as such: without saying so, the client reads the file name in the
    // process's locale (C under a service manager, the ANSI code page on Windows) and fails on an accent.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    // isc_dpb_utf8_filename is a flag clump: its length byte is zero and no value follows.
    dpb += static_cast<char>(isc_dpb_utf8_filename);
    dpb += static_cast<char>(0);
    for (const std::string& linha : FDBParams) {
      if (texto::vazio(linha)) continue;
      auto igual = linha.find('=');
      // Names are trimmed and lower-cased while values are kept as written: "User_Name = sysdba"
      // selects user_name with the value " sysdba".
      std::string nome = texto::minusculasAscii(texto::trim(std::string_view(linha).substr(0, igual)));
      std::string valor = igual == std::string::npos ? std::string() : linha.substr(igual + 1);
      if (nome == "connect_timeout") {
        // Seconds to wait for a server to answer the attachment: a server that accepts the connection and
        // never answers would otherwise hold the caller for the client's default of three minutes.
        const int segundos = std::stoi(valor);
        if (segundos <= 0) throw std::runtime_error("Parâmetro de conexão inválido: " + nome);
        dpb += static_cast<char>(isc_dpb_connect_timeout);
        dpb += static_cast<char>(4);
        // The 32-bit count goes in little-endian whatever the host: 30 seconds gives bytes 30, 0,
        // 0, 0, and 300 gives 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i) dpb += static_cast<char>((static_cast<unsigned>(segundos) >> (8 * i)) & 0xFF);
        continue;
      }
      char codigo;
      if (nome == "user_name") codigo = static_cast<char>(isc_dpb_user_name);
      else if (nome == "password") codigo = static_cast<char>(isc_dpb_password);
      else throw std::runtime_error("Parâmetro de conexão não suportado: " + nome);
      // Each clump carries a one-byte length, so longer values cannot be encoded.
      if (valor.size() > 255) throw std::runtime_error("Parâmetro de conexão longo demais: " + nome);
      dpb += codigo;
      dpb += static_cast<char>(valor.size());
      dpb += valor;
    }

    // The loaded library is reused across reconnections and replaced only when LibraryName changed
    // since it was loaded.
    if (!FCliente || FCliente->nome != FLibraryName) {
      FCliente.reset();
      FCliente = std::make_unique<TCliente>(FLibraryName);
    }

    ISC_STATUS_ARRAY status{};
    // The handle is filled into a local first, so a failed attach leaves FCliente->db at zero and
    // Connected() false.
    isc_db_handle db = 0;
    ISC_STATUS falhou = 0;
    platform::withUtf8FileNames([&] {
      falhou = FCliente->attachDatabase(status, 0, FDBName.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    });
    if (falhou != 0) throw std::runtime_error(FCliente->mensagem(status));
    FCliente->db = db;
  } catch (...) {
    // With aRaiseOnFail false, every failure, from a bad parameter to a missing library or a
    // refused attach, is swallowed, and only Connected() shows that no attachment was made.
    if (aRaiseOnFail) throw;
  }
}

bool TVeltoDataBase::Execute(const std::string& sql) noexcept {
  if (!Connected()) return false;
  try {
    // Read-committed, no-wait writes: a locked record makes the statement fail at once instead of
    // waiting.
    static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_nowait, isc_tpb_read_committed,
                               isc_tpb_rec_version};
    ISC_STATUS_ARRAY status{};
    isc_tr_handle tr = 0;
    if (FCliente->startTransaction(status, &tr, 1, &FCliente->db, static_cast<int>(sizeof tpb), tpb) != 0) return false;
    // Dialect 1; a length of 0 means the text ends at its terminating null.
    if (FCliente->executeImmediate(status, &FCliente->db, &tr, 0, sql.c_str(), 1, nullptr) == 0 &&
        FCliente->commitTransaction(status, &tr) == 0)
      return true;
    // Reached when the statement or the commit failed; the rollback's own status is discarded
    // because the result is false either way.
    if (tr != 0) {
      ISC_STATUS_ARRAY ignorado{};
      FCliente->rollbackTransaction(ignorado, &tr);
    }
    return false;
  } catch (...) {
    return false;
  }
}

namespace {

// The most columns a query may return; the descriptor is sized for this many once, before
// preparing.
constexpr short kColunasMaximas = 16;

// The text of one output column; the buffer layout is the one the client gives for its type.
std::string valorColuna(const XSQLVAR& v) {
  // An odd sqltype marks a nullable column; a negative indicator means NULL, which is read as an
  // empty string.
  if ((v.sqltype & 1) && v.sqlind && *v.sqlind < 0) return {};
  std::string texto;
  switch (v.sqltype & ~1) {
    case SQL_TEXT: texto.assign(v.sqldata, static_cast<size_t>(v.sqllen)); break;
    case SQL_VARYING: {
      short tamanho = 0;
      // A VARYING buffer starts with its two-byte length, copied out byte-wise so the buffer's
      // alignment does not matter.
      std::memcpy(&tamanho, v.sqldata, sizeof tamanho);
      texto.assign(v.sqldata + sizeof tamanho, static_cast<size_t>(tamanho));
      break;
    }
    case SQL_SHORT: {
      short n = 0;
      std::memcpy(&n, v.sqldata, sizeof n);
      return std::to_string(n);
    }
    case SQL_LONG: {
      ISC_LONG n = 0;
      std::memcpy(&n, v.sqldata, sizeof n);
      return std::to_string(n);
    }
    case SQL_INT64: {
      ISC_INT64 n = 0;
      std::memcpy(&n, v.sqldata, sizeof n);
      return std::to_string(n);
    }
    default: throw std::runtime_error("Tipo de coluna não suportado na consulta");
  }
  // Trailing CHAR padding is cut, so "abc  " gives "abc"; an all-blank value becomes empty, since
  // npos plus one is zero.
  texto.erase(texto.find_last_not_of(' ') + 1);
  return texto;
}

}  // namespace

std::vector<std::vector<std::string>> TVeltoDataBase::Consultar(const std::string& sql) {
  if (!Connected()) throw std::runtime_error("Sem conexão com o banco");
  static const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_nowait, isc_tpb_read_committed,
                             isc_tpb_rec_version};
  ISC_STATUS_ARRAY status{};
  isc_tr_handle tr = 0;
  isc_stmt_handle stmt = 0;
  std::vector<char> memoriaSqlda(XSQLDA_LENGTH(kColunasMaximas));
  auto* sqlda = reinterpret_cast<XSQLDA*>(memoriaSqlda.data());
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = kColunasMaximas;
  std::vector<std::vector<char>> dados;
  std::vector<short> indicadores(kColunasMaximas);
  // Frees the statement and rolls back the transaction if they exist so far, then throws; the
  // failures after the transaction starts go through it.
  auto falhar = [&](const std::string& texto) {
    ISC_STATUS_ARRAY ignorado{};
    if (stmt) FCliente->freeStatement(ignorado, &stmt, DSQL_drop);
    if (tr) FCliente->rollbackTransaction(ignorado, &tr);
    throw std::runtime_error(texto);
  };
  // Dialect 3 here, unlike Execute's dialect 1; prepare also describes the output columns into
  // sqlda.
  if (FCliente->startTransaction(status, &tr, 1, &FCliente->db, static_cast<int>(sizeof tpb), tpb) != 0 ||
      FCliente->allocateStatement(status, &FCliente->db, &stmt) != 0 ||
      FCliente->prepare(status, &tr, &stmt, 0, sql.c_str(), 3, sqlda) != 0)
    falhar(FCliente->mensagem(status));
  // sqld is the real column count; beyond sqln the descriptor has no room, so the query is
  // refused.
  if (sqlda->sqld > sqlda->sqln) falhar("Colunas demais na consulta");
  dados.resize(static_cast<size_t>(sqlda->sqld));
  for (short i = 0; i < sqlda->sqld; ++i) {
    XSQLVAR& v = sqlda->sqlvar[i];
    // Each column gets sqllen bytes plus two, enough for a VARYING's length prefix; these vectors
    // own the buffers the client writes into on every fetch.
    dados[static_cast<size_t>(i)].assign(static_cast<size_t>(v.sqllen) + sizeof(short), 0);
    v.sqldata = dados[static_cast<size_t>(i)].data();
    v.sqlind = &indicadores[static_cast<size_t>(i)];
  }
  if (FCliente->execute(status, &tr, &stmt, 1, nullptr) != 0) falhar(FCliente->mensagem(status));
  std::vector<std::vector<std::string>> linhas;
  for (;;) {
    const ISC_STATUS r = FCliente->fetch(status, &stmt, 1, sqlda);
    // 100 is the client's end-of-cursor status.
    if (r == 100) break;
    if (r != 0) falhar(FCliente->mensagem(status));
    std::vector<std::string> linha;
    try {
      for (short i = 0; i < sqlda->sqld; ++i) linha.push_back(valorColuna(sqlda->sqlvar[i]));
    } catch (const std::exception& e) {
      // An unsupported column type also frees the statement and rolls back, through falhar.
      falhar(e.what());
    }
    linhas.push_back(std::move(linha));
  }
  FCliente->freeStatement(status, &stmt, DSQL_drop);
  if (FCliente->commitTransaction(status, &tr) != 0) falhar(FCliente->mensagem(status));
  return linhas;
}

void TVeltoDataBase::Close() noexcept {
  if (!Connected()) return;
  ISC_STATUS_ARRAY status{};
  FCliente->detachDatabase(status, &FCliente->db);
  // A failed detach (a connection the server already dropped) leaves nothing to detach from.
  FCliente->db = 0;
}

}  // namespace velto
