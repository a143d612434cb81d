// Waiting on the system, on every OS: a folder's changes as the service's configuration sees them, and a
// sleep until a time of the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/Espera.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace std::chrono_literals;
using platform::TDespertador;
using platform::TObservadorPasta;

namespace {

constexpr auto kUmSegundo = 1s;

// One wait of the observer on another thread; what it reported, or nothing when it did not end within a
// second (it is then woken, so that the test goes on).
std::optional<TObservadorPasta::TEvento> aguardarUmSegundo(TObservadorPasta& observador,
                                                           std::chrono::milliseconds semPasta = 50ms) {
  auto espera = std::async(std::launch::async, [&] { return observador.aguardar(semPasta); });
  if (espera.wait_for(kUmSegundo) == std::future_status::ready) return espera.get();
  observador.acordar();
  espera.get();
  return std::nullopt;
}

struct TCasoMudanca {
  const char* nome;
  bool existeAntes;
  std::function<void(const fs::path& arquivo)> mudar;
};

}  // namespace

TEST(ObservadorPasta, EveryWayOfChangingTheFileIsReportedWithinASecond) {
  std::ofstream aberto;  // a program that writes the file and keeps it open
  const TCasoMudanca casos[] = {
      {"saved in place", true, [](const fs::path& a) { test::writeFile(a, "<b/>"); }},
      {"replaced by a rename, as editors save", true,
       [](const fs::path& a) {
         test::writeFile(a.parent_path() / "novo.tmp", "<b/>");
         fs::rename(a.parent_path() / "novo.tmp", a);
       }},
      {"created", false, [](const fs::path& a) { test::writeFile(a, "<b/>"); }},
      {"deleted", true, [](const fs::path& a) { fs::remove(a); }},
      {"written by a program that keeps it open", true,
       [&](const fs::path& a) {
         aberto.open(a, std::ios::binary | std::ios::trunc);
         aberto << "<b/>" << std::flush;
       }},
      {"its time set", true,
       [](const fs::path& a) { fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1)); }},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    test::TTempDir tmp;
    const fs::path arquivo = tmp / "VeltoConfiguracao.xml";
    if (caso.existeAntes) test::writeFile(arquivo, "<a/>");
    TObservadorPasta observador(tmp.path(), arquivo.filename());
    EXPECT_TRUE(observador.observando());
    caso.mudar(arquivo);
    EXPECT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Mudanca);
    aberto.close();
  }
}

TEST(ObservadorPasta, AFileDeletedAndMadeAgainIsReportedBothTimes) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "VeltoConfiguracao.xml";
  test::writeFile(arquivo, "<a/>");
  TObservadorPasta observador(tmp.path(), arquivo.filename());
  fs::remove(arquivo);
  ASSERT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Mudanca);
  test::writeFile(arquivo, "<b/>");
  EXPECT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Mudanca);
  EXPECT_TRUE(observador.observando());
}

TEST(ObservadorPasta, AFolderThatVanishesIsLookedForAndWatchedAgainWhenItIsBack) {
  test::TTempDir tmp;
  const fs::path pasta = tmp / "conf";
  const fs::path arquivo = pasta / "VeltoConfiguracao.xml";
  fs::create_directories(pasta);
  test::writeFile(arquivo, "<a/>");
  TObservadorPasta observador(pasta, arquivo.filename());
  ASSERT_TRUE(observador.observando());

  fs::remove_all(pasta);
  // The file's deletion and the folder's each report a change; after them the folder is no longer watched.
  for (int i = 0; i < 4 && observador.observando(); ++i)
    ASSERT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Mudanca) << "wait " << i;
  EXPECT_FALSE(observador.observando());

  // Back, with the file: found within a second by the looks for the folder, then watched as before.
  fs::create_directories(pasta);
  test::writeFile(arquivo, "<b/>");
  EXPECT_EQ(aguardarUmSegundo(observador, 100ms), TObservadorPasta::TEvento::Mudanca);
  EXPECT_TRUE(observador.observando());
  test::writeFile(arquivo, "<c/>");
  EXPECT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Mudanca);
}

TEST(ObservadorPasta, AFolderMissingAtTheStartIsWatchedOnceItExists) {
  test::TTempDir tmp;
  const fs::path pasta = tmp / "ainda-nao";
  TObservadorPasta observador(pasta, "VeltoConfiguracao.xml");
  EXPECT_FALSE(observador.observando());
  // Nothing can be reported while it is missing: each wait is a poll's interval, for a look.
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_EQ(aguardarUmSegundo(observador, 100ms), TObservadorPasta::TEvento::Mudanca);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, 90ms);
  EXPECT_FALSE(observador.observando());
  fs::create_directories(pasta);
  EXPECT_EQ(aguardarUmSegundo(observador, 20ms), TObservadorPasta::TEvento::Mudanca);
  EXPECT_TRUE(observador.observando());
}

TEST(ObservadorPasta, AWakeUpEndsTheWaitAlsoWhenItCameFirst) {
  test::TTempDir tmp;
  TObservadorPasta observador(tmp.path(), "VeltoConfiguracao.xml");
  // Nothing happens in the folder: the wait would last.
  EXPECT_EQ(aguardarUmSegundo(observador), std::nullopt);
  observador.acordar();
  EXPECT_EQ(aguardarUmSegundo(observador), TObservadorPasta::TEvento::Acordado);
}

TEST(Despertador, SleepsUntilTheWallClockTimeOrTheLimitOrAWakeUp) {
  using std::chrono::steady_clock;
  using std::chrono::system_clock;
  TDespertador despertador;
  struct Caso {
    const char* nome;
    std::optional<std::chrono::milliseconds> relogio;  // from now, on the wall clock
    std::chrono::milliseconds limite;
    TDespertador::TMotivo motivo;
    std::chrono::milliseconds minimo, maximo;
  };
  const Caso casos[] = {
      {"the wall clock time comes first", 300ms, 10s, TDespertador::TMotivo::Relogio, 250ms, 2s},
      {"a time already past ends it at once", -5s, 10s, TDespertador::TMotivo::Relogio, 0ms, 500ms},
      {"the limit comes first", 10s, 200ms, TDespertador::TMotivo::Prazo, 150ms, 2s},
      {"without a time, the limit", std::nullopt, 200ms, TDespertador::TMotivo::Prazo, 150ms, 2s},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::optional<system_clock::time_point> ate;
    if (caso.relogio) ate = system_clock::now() + *caso.relogio;
    const auto inicio = steady_clock::now();
    EXPECT_EQ(despertador.dormir(ate, caso.limite), caso.motivo);
    const auto dormiu = steady_clock::now() - inicio;
    EXPECT_GE(dormiu, caso.minimo);
    EXPECT_LE(dormiu, caso.maximo);
  }

  // A wake-up from another thread, and one that came before the sleep.
  auto sono = std::async(std::launch::async, [&] { return despertador.dormir(system_clock::now() + 30s, 30s); });
  std::this_thread::sleep_for(50ms);
  despertador.acordar();
  ASSERT_EQ(sono.wait_for(kUmSegundo), std::future_status::ready);
  EXPECT_EQ(sono.get(), TDespertador::TMotivo::Acordado);
  despertador.acordar();
  EXPECT_EQ(despertador.dormir(std::nullopt, 10s), TDespertador::TMotivo::Acordado);
  // Each wake-up ends one sleep.
  EXPECT_EQ(despertador.dormir(std::nullopt, 50ms), TDespertador::TMotivo::Prazo);
}
