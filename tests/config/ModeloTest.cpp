/*
 * Checks the configuration model's behaviour. The weekday set is stored one bit per day, and the
 * default values come from the schedule, database-entry and configuration objects. Setters replace
 * blank credentials with defaults, and a connection URL is built from host, port and path. Cloning
 * behaves differently depending on whether it goes through the plain connection view or the full
 * entry view. The default-entry lookup caches its answer and revalidates it against the list. The
 * two sort orders cover schedules and entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "config/ConfigDefaults.h"
#include "config/VeltoConfiguracao.h"

using namespace velto;
using namespace std::chrono_literals;

namespace {

// Each call makes a distinct shared object, so tests can tell entries apart by pointer even when
// descriptions match.
IVeltoBancoPtr novoBanco(const std::string& descricao, bool padrao = false) {
  auto b = std::make_shared<TVeltoBanco>();
  b->setDescricao(descricao);
  b->setPadrao(padrao);
  return b;
}

// Builds a schedule through its setters; compactar, restaurar and substituir stay at their
// defaults.
IVeltoBackupToolHorarioPtr novoHorario(THora hora, TSetDias dias) {
  auto h = std::make_shared<TVeltoBackupToolHorario>();
  h->sethora(hora);
  h->setdias(dias);
  return h;
}

// Checks every connection field against its default. It is used both on an entry and on its log
// entry, which start out identical.
void esperarBancoPadrao(const IBanco& b) {
  EXPECT_EQ(b.getHostName(), "localhost");
  EXPECT_EQ(b.getDataBase(), "");
  EXPECT_EQ(b.getUserName(), "velmaster");
  EXPECT_EQ(b.getPassword(), "3x#_kiv57-");
  EXPECT_EQ(b.getCharset(), "WIN1252");
  EXPECT_EQ(b.getRole(), "uwnrduotek");
  EXPECT_EQ(b.getPort(), 3050);
  EXPECT_EQ(b.getcaminho(), "");
}

}  // namespace

TEST(Dias, OneBitPerWeekdayMondayFirst) {
  // Monday is bit 0 through Friday at bit 4, giving 1+2+4+8+16 = 31. Sunday is bit 6, giving 64.
  // fromByte keeps only the seven day bits, so 0xFF becomes 0x7F.
  EXPECT_EQ(kSegundaASexta.toByte(), 31);
  EXPECT_EQ((TSetDias{TDias::Segunda, TDias::Terca, TDias::Quarta, TDias::Quinta, TDias::Sexta}), kSegundaASexta);
  EXPECT_EQ(TSetDias{TDias::Domingo}.toByte(), 64);
  EXPECT_EQ(TSetDias::fromByte(0xFF).toByte(), 0x7F);  // bit 7 never set
  EXPECT_TRUE(TSetDias{}.vazio());
  TSetDias s{TDias::Sabado};
  s.incluir(TDias::Segunda);
  s.excluir(TDias::Sabado);
  EXPECT_TRUE(s.contem(TDias::Segunda));
  EXPECT_FALSE(s.contem(TDias::Sabado));
  // std::chrono counts Sunday as day 0, yet diaDaSemana maps it to the last TDias value, matching
  // the Monday-first bit order.
  EXPECT_EQ(diaDaSemana(std::chrono::Monday), TDias::Segunda);
  EXPECT_EQ(diaDaSemana(std::chrono::Saturday), TDias::Sabado);
  EXPECT_EQ(diaDaSemana(std::chrono::Sunday), TDias::Domingo);
}

TEST(Modelo, NewObjectsHoldTheirDefaults) {
  TVeltoBackupToolHorario h;
  EXPECT_EQ(h.gethora(), 0ms);
  EXPECT_EQ(h.getdias(), kSegundaASexta);
  EXPECT_FALSE(h.getcompactar());
  EXPECT_FALSE(h.getrestaurar());
  EXPECT_FALSE(h.getsubstituir());

  TVeltoBanco b;
  esperarBancoPadrao(b);
  // A fresh entry already owns a non-null log entry holding the same connection defaults.
  ASSERT_NE(b.getLog(), nullptr);
  esperarBancoPadrao(*b.getLog());
  EXPECT_FALSE(b.getPadrao());
  EXPECT_FALSE(b.getUsaLog());
  EXPECT_EQ(b.getDescricao(), "");

  TVeltoConfiguracao c;
  EXPECT_TRUE(c.getBancos().empty());
  EXPECT_EQ(c.getCaminhoLog(), "");
  EXPECT_EQ(c.getUrlLogBackup(), urlLogBackupPadrao());
  EXPECT_EQ(c.getVeltoLogTransferConfig()->getIntervalo(), 60);
  EXPECT_EQ(c.getVeltoLogTransferConfig()->getCiclo(), 1000);
  EXPECT_FALSE(c.getVeltoProxyConfig()->getativo());
  EXPECT_EQ(c.getVeltoProxyConfig()->getport(), 0);
  const auto bt = c.getVeltoBackupToolConf();
  EXPECT_EQ(bt->getExtensao(), "FDB");
  EXPECT_EQ(bt->getQuantidade(), 5);
  EXPECT_TRUE(bt->getHorarios().empty());
  EXPECT_EQ(bt->getUsuarioManutencao(), "zuqtev8mlrcwbsy");
  EXPECT_EQ(bt->getSenhaManutencao(), "q7w%hs/ek|");
  EXPECT_EQ(c.getVeltoUpdateToolConf()->getportaMonitor(), 0);
  EXPECT_TRUE(c.getVeltoUpdateToolConf()->gethorarios().empty());
}

TEST(Modelo, CompiledInStatusAddressHasTheEndpointShape) {
  // "/" + 40 characters + "/addLogBackup.php" at the end of the address.
  EXPECT_TRUE(std::regex_search(urlLogBackupPadrao(), std::regex("^https?://[^/]+/[^/]{40}/addLogBackup\\.php$")))
      << urlLogBackupPadrao();
}

// An empty or whitespace-only value (space, tab, CR, LF) stores the default user or password. Any
// value with a visible character is kept untouched, surrounding spaces included, as " ana " shows.
TEST(Modelo, BlankUserNameOrPasswordStoresTheDefault) {
  struct Caso {
    std::string valor;
    bool usaPadrao;
  };
  const Caso casos[] = {{"", true}, {"   ", true}, {"\t\r\n ", true}, {" ana ", false}, {"x", false}};
  for (const Caso& c : casos) {
    TBanco b;
    b.setUserName(c.valor);
    b.setPassword(c.valor);
    EXPECT_EQ(b.getUserName(), c.usaPadrao ? "velmaster" : c.valor) << "[" << c.valor << "]";
    EXPECT_EQ(b.getPassword(), c.usaPadrao ? "3x#_kiv57-" : c.valor) << "[" << c.valor << "]";
  }
  // Other setters keep what they get, also when empty.
  TBanco b;
  b.setHostName("");
  b.setRole("");
  EXPECT_EQ(b.getHostName(), "");
  EXPECT_EQ(b.getRole(), "");
  TVeltoProxyConfig p;
  p.setpassword("");
  EXPECT_EQ(p.getpassword(), "");
}

// getUrl writes the host, then "/port" only when port > 0, then ":" and the path. For example,
// "localhost" with 3050 gives "localhost/3050:C:\Dados\EMPRESA.FDB", while ports 0 and -1 drop the
// segment. An empty host is not special-cased.
TEST(Modelo, GetUrlCarriesThePortOnlyWhenPositive) {
  struct Caso {
    std::string host;
    std::int32_t port;
    std::string esperado;
  };
  const Caso casos[] = {
      {"localhost", 3050, "localhost/3050:C:\\Dados\\EMPRESA.FDB"},
      {"servidor", 0, "servidor:C:\\Dados\\EMPRESA.FDB"},
      {"servidor", -1, "servidor:C:\\Dados\\EMPRESA.FDB"},
      {"", 3050, "/3050:C:\\Dados\\EMPRESA.FDB"},
      {"", 0, ":C:\\Dados\\EMPRESA.FDB"},
  };
  for (const Caso& c : casos) {
    TBanco b;
    b.setHostName(c.host);
    b.setPort(c.port);
    b.setDataBase("C:\\Dados\\EMPRESA.FDB");
    EXPECT_EQ(b.getUrl(), c.esperado);
  }
}

// Cloning through IBanco yields an object that is not an IVeltoBanco, so description, padrao,
// usaLog and the log entry are not carried. The "h/3051:d" URL shows host, port and database were
// copied.
TEST(Modelo, CloneThroughTheBancoViewCopiesOnlyTheConnection) {
  auto v = std::make_shared<TVeltoBanco>();
  v->setHostName("h");
  v->setDataBase("d");
  v->setUserName("u");
  v->setPassword("p");
  v->setCharset("UTF8");
  v->setRole("r");
  v->setPort(3051);
  v->setcaminho("c");
  v->setDescricao("desc");
  v->setPadrao(true);
  v->setUsaLog(true);

  const IBancoPtr comoBanco = v;
  const IBancoPtr copia = comoBanco->clone();
  EXPECT_EQ(std::dynamic_pointer_cast<IVeltoBanco>(copia), nullptr);
  EXPECT_EQ(copia->getUrl(), "h/3051:d");
  EXPECT_EQ(copia->getUserName(), "u");
  EXPECT_EQ(copia->getPassword(), "p");
  EXPECT_EQ(copia->getCharset(), "UTF8");
  EXPECT_EQ(copia->getRole(), "r");
  EXPECT_EQ(copia->getcaminho(), "c");
}

// Cloning through IVeltoBanco gives a new object with its own log entry, so later edits to the
// original's log or description never reach the copy.
TEST(Modelo, CloneThroughTheVeltoBancoViewIsADeepCopy) {
  auto v = std::make_shared<TVeltoBanco>();
  v->setDescricao("desc");
  v->setPadrao(true);
  v->setUsaLog(true);
  v->setRole("r");
  v->setcaminho("c");
  v->getLog()->setHostName("loghost");

  const IVeltoBancoPtr comoVelto = v;
  const IVeltoBancoPtr copia = comoVelto->clone();
  EXPECT_NE(copia, comoVelto);
  EXPECT_EQ(copia->getDescricao(), "desc");
  EXPECT_TRUE(copia->getPadrao());
  EXPECT_TRUE(copia->getUsaLog());
  EXPECT_EQ(copia->getRole(), "r");
  EXPECT_EQ(copia->getcaminho(), "c");
  ASSERT_NE(copia->getLog(), v->getLog());
  EXPECT_EQ(copia->getLog()->getHostName(), "loghost");

  v->getLog()->setHostName("outro");
  v->setDescricao("mudou");
  EXPECT_EQ(copia->getLog()->getHostName(), "loghost");
  EXPECT_EQ(copia->getDescricao(), "desc");

  // A schedule clone is a separate object that copies hour, days and each of the three flags.
  auto h = novoHorario(7h + 30min, TSetDias{TDias::Domingo});
  h->setcompactar(true);
  h->setsubstituir(true);
  const auto hc = h->clone();
  EXPECT_NE(hc, h);
  EXPECT_EQ(hc->gethora(), 7h + 30min);
  EXPECT_EQ(hc->getdias(), TSetDias{TDias::Domingo});
  EXPECT_TRUE(hc->getcompactar());
  EXPECT_FALSE(hc->getrestaurar());
  EXPECT_TRUE(hc->getsubstituir());
}

// getBancoPadrao returns the first entry flagged padrao and skips null slots. It returns null when
// nothing is flagged.
TEST(Modelo, GetBancoPadraoReturnsTheFirstFlaggedEntryAndFollowsChanges) {
  TVeltoConfiguracao c;
  EXPECT_EQ(c.getBancoPadrao(), nullptr);
  c.getBancos().push_back(novoBanco("a"));
  c.getBancos().push_back(nullptr);  // an empty reference in the list is skipped
  EXPECT_EQ(c.getBancoPadrao(), nullptr);

  const auto primeiro = novoBanco("p1", true);
  const auto segundo = novoBanco("p2", true);
  c.getBancos().push_back(primeiro);
  c.getBancos().push_back(segundo);
  EXPECT_EQ(c.getBancoPadrao(), primeiro);

  primeiro->setPadrao(false);
  EXPECT_EQ(c.getBancoPadrao(), segundo);
  primeiro->setPadrao(true);
  // The cached entry is kept while it is still in the list and still flagged, even though an
  // earlier entry now qualifies.
  EXPECT_EQ(c.getBancoPadrao(), segundo);  // the cached answer stays while it holds

  // Identity, not equal content: a copy of the cached entry in its place is found by the walk.
  auto& lista = c.getBancos();
  const auto copia = segundo->clone();
  std::replace(lista.begin(), lista.end(), segundo, copia);
  // The copy is equal in content but is not the cached pointer, so the cache is dropped and the
  // walk from the front finds primeiro.
  EXPECT_EQ(c.getBancoPadrao(), primeiro);
  lista.erase(std::find(lista.begin(), lista.end(), primeiro));
  EXPECT_EQ(c.getBancoPadrao(), copia);
  copia->setPadrao(false);
  // With no flagged entry left, the lookup returns null rather than a stale cached pointer.
  EXPECT_EQ(c.getBancoPadrao(), nullptr);
}

// setBancos copies the vector of pointers. The entries are shared, as [0] shows, but clearing the
// source leaves this list intact, and passing the object's own list back keeps both entries.
TEST(Modelo, SetListsShareTheEntriesAndKeepTheirOwnList) {
  TVeltoConfiguracao c;
  TListaBancos outra{novoBanco("x"), novoBanco("y")};
  c.getBancos().push_back(novoBanco("antigo"));
  c.setBancos(outra);
  ASSERT_EQ(c.getBancos().size(), 2u);
  EXPECT_EQ(c.getBancos()[0], outra[0]);
  outra.clear();
  EXPECT_EQ(c.getBancos().size(), 2u);
  c.setBancos(c.getBancos());
  EXPECT_EQ(c.getBancos().size(), 2u);

  TVeltoBackupToolConf bt;
  bt.setHorarios({novoHorario(1h, {}), novoHorario(2h, {})});
  bt.setHorarios(bt.getHorarios());
  EXPECT_EQ(bt.getHorarios().size(), 2u);

  TVeltoUpdateToolConf ut;
  ut.sethorarios({3h, 1h});
  ut.sethorarios(ut.gethorarios());
  EXPECT_EQ(ut.gethorarios(), (TListaHoras{3h, 1h}));
}

// Schedules are ordered by time, then by the earliest day in the set, not by the day byte. uteis
// (bit 0) comes before terca (lowest bit 1), which comes before sabado (bit 5). By byte value,
// sabado (32) would precede terca (66). maisUmMs comes last despite holding every day, because 1
// ms later decides.
TEST(Modelo, OrdenarHorariosByTimeThenEarlierWeekdayFirst) {
  TVeltoBackupToolConf bt;
  const auto sabado = novoHorario(2h, TSetDias{TDias::Sabado});
  const auto uteis = novoHorario(2h, kSegundaASexta);
  const auto umaHora = novoHorario(1h, TSetDias{TDias::Domingo});
  const auto maisUmMs = novoHorario(2h + 1ms, TSetDias::fromByte(0x7F));
  const auto terca = novoHorario(2h, TSetDias{TDias::Terca, TDias::Domingo});
  bt.setHorarios({sabado, maisUmMs, uteis, terca, umaHora});
  bt.ordenarHorarios();
  EXPECT_EQ(bt.getHorarios(), (TListaHorarios{umaHora, uteis, terca, sabado, maisUmMs}));

  TVeltoUpdateToolConf ut;
  ut.sethorarios({2h + 1ms, 2h, 0h, 23h});
  ut.ordenarHorarios();
  EXPECT_EQ(ut.gethorarios(), (TListaHoras{0h, 2h, 2h + 1ms, 23h}));
}

// Only A–Z fold to lower case, so "ABC" sorts as "abc". "ab" precedes it as a shorter prefix. The
// UTF-8 lead byte of "Água" (0xC3) compares above every ASCII letter, which puts it after "Zeta".
TEST(Modelo, OrdenarBancosFoldsOnlyAsciiLetters) {
  TVeltoConfiguracao c;
  const auto zeta = novoBanco("Zeta");
  const auto aguaAcento = novoBanco("\xC3\x81gua");  // "Água": the accented capital sorts after Z
  const auto agua = novoBanco("agua");
  const auto b = novoBanco("b");
  const auto ab = novoBanco("ab");
  const auto abc = novoBanco("ABC");
  c.setBancos({zeta, aguaAcento, abc, b, agua, ab});
  c.ordenarBancos();
  EXPECT_EQ(c.getBancos(), (TListaBancos{ab, abc, agua, b, zeta, aguaAcento}));

  // "agua" and "Agua" are equal keys: both sort before "b" in either order.
  const auto aguaMaiuscula = novoBanco("Agua");
  c.setBancos({b, aguaMaiuscula, agua});
  c.ordenarBancos();
  // Only b's position is checked, because the relative order of the two equal keys is left open.
  EXPECT_EQ(c.getBancos()[2], b);
}
