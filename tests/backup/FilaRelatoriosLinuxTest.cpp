// The file of the reports that wait holds the customer's company data: on Linux it is for the service's
// own user only (Windows leaves that to the log folder's permissions).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "backup/FilaRelatorios.h"
#include "support/TestSupport.h"

using namespace velto;
using namespace std::chrono_literals;

TEST(FilaRelatoriosLinux, WhatWaitsIsKeptInAFileForItsOwnerOnly) {
  test::TTempDir pasta;
  TAmbienteFilaRelatorios amb;
  amb.enviar = [](const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>&) { return TResultadoEnvio{}; };
  amb.esperaInicial = 10ms;
  amb.prazoEncerramento = 100ms;
  TFilaRelatorios fila(pasta.path(), std::make_shared<test::TRecordingLog>(), amb);
  const auto agora = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  fila.adicionar({"", "12.345.678/0001-90", "2026-03-14", "10:00", "BACKUP_START", "m", agora.count()},
                 {"http://127.0.0.1:9/", false, "", "", "", 0});
  fila.encerrar();
  struct stat st {};
  ASSERT_EQ(::stat(fila.arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
