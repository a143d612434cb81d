// The connection component on Windows: the client library is FBCLIENT.DLL, loaded at the first Open; a
// machine without it (or with a DLL of that name that is no Firebird client) gets a clear error there.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "backup/VeltoDataBase.h"

using namespace velto;

TEST(VeltoDataBaseWindows, TheClientLibraryIsFbclientDllAndAnUnusableOneFailsAtOpenOnly) {
  EXPECT_EQ(TVeltoDataBase().LibraryName(), "FBCLIENT.DLL");
  struct TCaso {
    std::string biblioteca;
    std::string trechoMensagem;
  };
  const TCaso casos[] = {
      {"FBCLIENT.DLL", "FBCLIENT.DLL"},         // no Firebird client on this machine
      {"kernel32.dll", "isc_attach_database"},  // loads, but is no Firebird client
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.biblioteca);
    TVeltoDataBase db;
    db.setLibraryName(caso.biblioteca);
    db.setDBName("127.0.0.1:C:\\dados\\banco.fdb");
    try {
      db.Open();
      ADD_FAILURE() << "Open did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(caso.trechoMensagem), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_NO_THROW(db.Open(false));
    EXPECT_FALSE(db.Execute("SELECT 1 FROM RDB$DATABASE"));
    db.Close();
  }
}
