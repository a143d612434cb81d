// The connection component against the local Firebird server.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "backup/VeltoDataBase.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
namespace fb = velto::test::firebird;

namespace {

std::string contarLinhas(const fs::path& banco, const std::string& condicao) {
  int rc = 0;
  std::string out = fb::isql("localhost:" + banco.string(),
                             "SET HEADING OFF;\nSELECT COUNT(*) FROM MARKER WHERE " + condicao + ";", &rc);
  EXPECT_EQ(rc, 0) << out;
  auto b = out.find_first_not_of(" \t\r\n");
  auto e = out.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

void conectarComoSysdba(TVeltoDataBase& db, const fs::path& banco) {
  db.setDBName("127.0.0.1:" + banco.string());
  db.DBParams() = {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()};
}

}  // namespace

TEST(VeltoDataBase, DefaultsToTheSystemClientLibrary) {
  TVeltoDataBase db;
  EXPECT_EQ(db.LibraryName(), "libfbclient.so.2");
  EXPECT_FALSE(db.Connected());
}

// The probe passes RTLD_NOLOAD, so dlopen only reports whether the client is already mapped and
// never loads it; checking therefore cannot change the outcome being tested.
TEST(VeltoDataBase, CreatedAndFreedWithoutOpenNeverLoadsTheLibrary) {
  // Meaningful only in a process that has not loaded the client yet (ctest runs each test alone).
  if (::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD) != nullptr)
    GTEST_SKIP() << "client library already loaded by an earlier test of this process";
  {
    TVeltoDataBase db;
    conectarComoSysdba(db, "/nada.fdb");
    // Execute on an object that was never opened returns false; it neither opens the attachment
    // nor throws.
    EXPECT_FALSE(db.Execute("SELECT 1 FROM RDB$DATABASE"));
    db.Close();
  }
  // After construction, the setters, Execute, Close and destruction, the client is still not
  // mapped, so only Open loads it.
  EXPECT_EQ(::dlopen("libfbclient.so.2", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(VeltoDataBase, UnusableLibraryFailsAtOpenOnly) {
  struct TCaso {
    std::string biblioteca;
    std::string trechoMensagem;
  };
  // Each fragment must appear in Open's error text. A missing file is reported by its library
  // name. A library that loads but lacks the entry point is reported by the missing symbol's name.
  const TCaso casos[] = {
      {"libvelto-nao-existe.so.2", "libvelto-nao-existe.so.2"},
      {"libz.so.1", "isc_attach_database"},  // loads, but is no Firebird client
  };
  test::TTempDir dir(true);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.biblioteca);
    TVeltoDataBase db;
    db.setLibraryName(caso.biblioteca);
    conectarComoSysdba(db, dir / "x.fdb");
    try {
      db.Open();
      ADD_FAILURE() << "Open did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(caso.trechoMensagem), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.Connected());
    // Open(false) with the same unusable library returns quietly and leaves the object
    // unconnected, so the following Execute still returns false.
    EXPECT_NO_THROW(db.Open(false));
    EXPECT_FALSE(db.Execute("SELECT 1 FROM RDB$DATABASE"));
    db.Close();
  }
}

TEST(VeltoDataBase, OpenFailuresCarryTheClientsText) {
  test::TTempDir dir(true);
  const fs::path banco = dir / "banco.fdb";
  fb::createDatabase(banco);
  struct TCaso {
    std::string nome;
    std::string dbName;
    std::vector<std::string> params;
    std::string trechoMensagem;
  };
  const TCaso casos[] = {
      {"senha errada", "127.0.0.1:" + banco.string(), {"user_name=SYSDBA", "password=errada"}, "password"},
      {"servidor inacessivel", "127.0.0.1/1:" + banco.string(), {"user_name=SYSDBA", "password=x"}, "127.0.0.1"},
      {"banco inexistente",
       "127.0.0.1:" + (dir / "nao-existe.fdb").string(),
       {"user_name=SYSDBA", "password=" + fb::sysdbaPassword()},
       "nao-existe.fdb"},
      {"parametro desconhecido", "127.0.0.1:" + banco.string(), {"lc_ctype=UTF8"}, "lc_ctype"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TVeltoDataBase db;
    db.setDBName(caso.dbName);
    db.DBParams() = caso.params;
    try {
      db.Open(true);
      ADD_FAILURE() << "Open did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(caso.trechoMensagem), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.Connected());
    // After a failed Open(true), the object is left disconnected and Open(false) raises nothing.
    EXPECT_NO_THROW(db.Open(false));
  }
}

TEST(VeltoDataBase, ExecuteCommitsEachStatementInDialectOne) {
  test::TTempDir dir(true);
  const fs::path banco = dir / "banco.fdb";
  fb::createDatabase(banco);
  TVeltoDataBase db;
  conectarComoSysdba(db, banco);
  db.Open();
  ASSERT_TRUE(db.Connected());
  // Double quotes delimit a string only in dialect 1; in dialect 3 they would name a column.
  EXPECT_TRUE(db.Execute("INSERT INTO MARKER VALUES (\"aspas\")"));
  // Committed: another attachment sees the row while this one is still open.
  EXPECT_EQ(contarLinhas(banco, "TXT = 'aspas'"), "1");
  // Settings of the attachment stay fixed while it is open.
  EXPECT_THROW(db.setDBName("outro"), std::logic_error);
  // Both setters throw logic_error while connected. Library and database name can only change
  // between Close and the next Open.
  EXPECT_THROW(db.setLibraryName("outra"), std::logic_error);
  db.Close();
  EXPECT_FALSE(db.Connected());
  // Once closed, Execute returns false instead of reopening.
  EXPECT_FALSE(db.Execute("INSERT INTO MARKER VALUES ('fechado')"));
  db.Close();  // a second Close does nothing
}

TEST(VeltoDataBase, RejectedStatementReturnsFalseRollsBackAndLeavesTheConnectionUsable) {
  test::TTempDir dir(true);
  const fs::path banco = dir / "banco.fdb";
  fb::createDatabase(banco);
  TVeltoDataBase db;
  conectarComoSysdba(db, banco);
  db.Open();
  // The third statement writes the row for relation id 0 first. The next row divides by zero and
  // aborts the statement.
  const char* rejeitados[] = {
      "INSERT INTO TABELA_QUE_NAO_EXISTE VALUES (1)",
      "ISTO NAO E SQL",
      // Fails half-way: the first row is written before the second one breaks the statement.
      "INSERT INTO MARKER SELECT CASE WHEN RDB$RELATION_ID = 0 THEN 'parcial' ELSE "
      "CAST(1 / (RDB$RELATION_ID - RDB$RELATION_ID) AS VARCHAR(10)) END FROM RDB$RELATIONS ORDER BY RDB$RELATION_ID",
  };
  for (const char* sql : rejeitados) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(db.Execute(sql));
    // Every rejected statement returns false but keeps the attachment open, so the caller can go
    // on using it.
    EXPECT_TRUE(db.Connected());
  }
  // Zero rows from another attachment proves the partially executed insert was rolled back, not
  // committed.
  EXPECT_EQ(contarLinhas(banco, "TXT = 'parcial'"), "0");
  // A statement after the failures succeeds and commits on the same attachment.
  EXPECT_TRUE(db.Execute("INSERT INTO MARKER VALUES ('depois')"));
  EXPECT_EQ(contarLinhas(banco, "TXT = 'depois'"), "1");
  db.Close();
  EXPECT_FALSE(db.Connected());
}
