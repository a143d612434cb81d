/*
 * Tests TVeltoConfiguracaoDao on every platform: where the file lives, how configured folders are
 * resolved, and what each element reads as when it is missing, blank or invalid. They also cover
 * how passwords are encoded, which optional elements are written only when they differ from the
 * built-in values, byte-exact round trips and the exact saved shape. Further tests check XML
 * well-formedness and encoding errors with their positions, resistance to damaged files, and that
 * the documented examples load. Most cases go through the fixture's carregar, regravar and
 * esperarFalhas. The saved bytes are then read back from arquivo() to check what was written.
 */
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

#include "config/VeltoConfiguracaoDaoFixture.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

// getFileName defaults to a file beside the executable. A TFileNameOverride replaces it for as
// long as it lives, and the argument-free buscar and gravar follow the override. Once the
// override's scope ends, the default comes back.
TEST_F(VeltoConfiguracaoDao, FileNameIsBesideTheExecutableUnlessATestOverridesIt) {
  const fs::path padrao = platform::executableDir() / "VeltoConfiguracao.xml";
  EXPECT_EQ(TVeltoConfiguracaoDao::getFileName(), padrao);
  {
    TVeltoConfiguracaoDao::TFileNameOverride override(arquivo());
    EXPECT_EQ(TVeltoConfiguracaoDao::getFileName(), arquivo());
    // A missing file gives null, not an exception, even through the override.
    EXPECT_EQ(TVeltoConfiguracaoDao::buscar(), nullptr);
    test::writeFile(arquivo(), "<configuracao><cnpjEmpresa>123</cnpjEmpresa></configuracao>");
    const auto c = TVeltoConfiguracaoDao::buscar();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCnpjEmpresa(), "123");
    c->getBancos().push_back(bancoPadrao());
    c->setCnpjEmpresa("456");
    // gravar without a path writes to the overridden name, which the reload by explicit path then
    // confirms.
    TVeltoConfiguracaoDao::gravar(c);
    EXPECT_EQ(TVeltoConfiguracaoDao::buscar(arquivo())->getCnpjEmpresa(), "456");
  }
  EXPECT_EQ(TVeltoConfiguracaoDao::getFileName(), padrao);
}

// A folder of the configuration is where the service puts its files whoever started it: a relative one
// under the executable's folder, never under the working directory (a service's is the system's folder).
TEST_F(VeltoConfiguracaoDao, ConfiguredFoldersAreTakenFromTheExecutablesFolderWhenRelative) {
  // The platform is detected from the path separator, so one test covers both sets of cases.
  const bool windows = fs::path::preferred_separator == '\\';
  const std::string exe = platform::utf8FromPath(pastaDoExecutavel());
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  // The expected values are built by concatenating onto exe, so the executable's folder must
  // already end with a separator.
  ASSERT_EQ(exe.back(), sep[0]);
  struct TCaso {
    std::string configurada, esperada;
  };
  // Empty or blank text means no folder. A relative one is appended to the executable's folder and
  // always ends in a separator. ".." is kept as written, not collapsed.
  std::vector<TCaso> casos = {
      {"", ""},
      {"   ", ""},
      {"backups", exe + "backups" + sep},
      {"dados/backups/", exe + "dados" + sep + "backups" + sep},
      {"../cópias", exe + ".." + sep + "cópias" + sep},
  };
  if (windows) {
    // Taking the drive from the executable's folder lets the root-relative case expect that drive,
    // whatever disk the test runs from.
    const std::string drive = exe.substr(0, 2);  // "C:"
    casos.push_back({"C:/Velto/LOG/", "C:\\Velto\\LOG\\"});
    casos.push_back({"D:\\Backups", "D:\\Backups\\"});
    // A path rooted without a drive takes the executable's drive. "D:Backups", which is relative
    // to D's current folder, is resolved to D's root, so no current directory plays a part.
    casos.push_back({"\\Backups", drive + "\\Backups\\"});
    casos.push_back({"D:Backups", "D:\\Backups\\"});
  } else {
    casos.push_back({"/var/backups", "/var/backups/"});
    casos.push_back({"/var/log/velto/", "/var/log/velto/"});
  }
  const fs::path antes = fs::current_path();
  // Moving into FTemp means a result taken from the working directory would differ from the
  // expected one. The loop also requires every non-empty result to be absolute.
  fs::current_path(FTemp);
  for (const TCaso& caso : casos) {
    EXPECT_EQ(textoPastaConfigurada(caso.configurada), caso.esperada) << caso.configurada;
    const fs::path pasta = pastaConfigurada(caso.configurada);
    EXPECT_EQ(pasta.empty(), caso.esperada.empty()) << caso.configurada;
    EXPECT_TRUE(pasta.empty() || pasta.is_absolute()) << caso.configurada;
  }
  fs::current_path(antes);
}

// Neither a missing file nor a missing parent folder is an error; both mean there is no
// configuration.
TEST_F(VeltoConfiguracaoDao, NoFileGivesNoConfiguration) {
  EXPECT_EQ(TVeltoConfiguracaoDao::buscar(arquivo()), nullptr);
  EXPECT_EQ(TVeltoConfiguracaoDao::buscar(FTemp / "falta" / "VeltoConfiguracao.xml"), nullptr);
}

TEST_F(VeltoConfiguracaoDao, OnlyTheRootGivesTheModelDefaults) {
  // The root's name is not checked.
  for (const std::string& xml :
       std::vector<std::string>{"<configuracao/>", kDeclaracao + "<outraRaiz>\n</outraRaiz>\n"}) {
    // Both a bare root and a different root name load with the model's defaults, because no
    // section is present.
    const auto c = carregar(xml);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->getBancos().empty());
    EXPECT_EQ(c->getCaminhoLog(), pastaLogPadrao());
    EXPECT_EQ(c->getCaminhoAplicativos(), "");
    EXPECT_EQ(c->getCnpjEmpresa(), "");
    EXPECT_EQ(c->getUrlLogBackup(), urlLogBackupPadrao());
    const auto bt = c->getVeltoBackupToolConf();
    EXPECT_EQ(bt->getExtensao(), "FDB");
    EXPECT_EQ(bt->getQuantidade(), 5);
    EXPECT_EQ(bt->getPrefixo(), "");
    EXPECT_TRUE(bt->getHorarios().empty());
    EXPECT_EQ(bt->getUsuarioManutencao(), "zuqtev8mlrcwbsy");
    EXPECT_EQ(bt->getSenhaManutencao(), "q7w%hs/ek|");
    EXPECT_EQ(c->getVeltoLogTransferConfig()->getIntervalo(), 60);
    EXPECT_EQ(c->getVeltoLogTransferConfig()->getCiclo(), 1000);
    EXPECT_FALSE(c->getVeltoProxyConfig()->getativo());
    EXPECT_EQ(c->getVeltoProxyConfig()->gethostname(), "");
    EXPECT_EQ(c->getVeltoProxyConfig()->getport(), 0);
    EXPECT_TRUE(c->getVeltoUpdateToolConf()->gethorarios().empty());
  }
}

// A present section with elements missing does not take the model's defaults: text reads as empty
// and numbers as zero. For example, extensao becomes "" and quantidade 0, whereas a missing
// backupTool gives "FDB" and 5. The exceptions checked here are the maintenance credentials, an
// entry's user name and password, and an entry's log when it has no log element.
TEST_F(VeltoConfiguracaoDao, MissingElementsInsidePresentSectionsReadAsEmptyOrZero) {
  struct Caso {
    std::string nome;
    std::string xml;
    std::function<void(IVeltoConfiguracao&)> verificar;
  };
  const std::vector<Caso> casos = {
      {"backupTool sem extensao nem quantidade", "<backupTool><prefixo>P</prefixo></backupTool>",
       [](IVeltoConfiguracao& c) {
         const auto bt = c.getVeltoBackupToolConf();
         EXPECT_EQ(bt->getPrefixo(), "P");
         EXPECT_EQ(bt->getExtensao(), "");
         EXPECT_EQ(bt->getQuantidade(), 0);
         EXPECT_TRUE(bt->getHorarios().empty());
         EXPECT_EQ(bt->getUsuarioManutencao(), kUsuarioManutencaoPadrao);
         EXPECT_EQ(bt->getSenhaManutencao(), kSenhaManutencaoPadrao);
       }},
      {"logTransfer vazio", "<logTransfer/>",
       [](IVeltoConfiguracao& c) {
         EXPECT_EQ(c.getVeltoLogTransferConfig()->getIntervalo(), 0);
         EXPECT_EQ(c.getVeltoLogTransferConfig()->getCiclo(), 0);
       }},
      {"proxyConfig parcial", "<proxyConfig><hostname>proxy</hostname><password></password></proxyConfig>",
       [](IVeltoConfiguracao& c) {
         const auto p = c.getVeltoProxyConfig();
         EXPECT_FALSE(p->getativo());
         EXPECT_EQ(p->gethostname(), "proxy");
         EXPECT_EQ(p->getport(), 0);
         EXPECT_EQ(p->getusername(), "");
         EXPECT_EQ(p->getpassword(), "");
       }},
      {"banco so com dataBase", "<bancos><banco><dataBase>/dados/E.FDB</dataBase></banco></bancos>",
       [](IVeltoConfiguracao& c) {
         ASSERT_EQ(c.getBancos().size(), 1u);
         const auto b = c.getBancos()[0];
         EXPECT_EQ(b->getHostName(), "");
         // The user name and password of an entry fall back to built-in values even when other
         // elements of the entry are present.
         EXPECT_EQ(b->getUserName(), "velmaster");
         EXPECT_EQ(b->getPassword(), "3x#_kiv57-");
         EXPECT_EQ(b->getCharset(), "");
         EXPECT_EQ(b->getRole(), "");
         EXPECT_EQ(b->getPort(), 0);
         // With an empty host and port 0 the URL is just ":" and the database path. Compare
         // "localhost/3050:/srv/..." in the reference example.
         EXPECT_EQ(b->getUrl(), ":/dados/E.FDB");
         EXPECT_FALSE(b->getPadrao());
         EXPECT_EQ(b->getLog()->getHostName(), "localhost");  // no log element: the model's defaults
         EXPECT_EQ(b->getLog()->getPort(), 3050);
       }},
      {"banco com userName em branco e password vazio",
       "<bancos><banco><userName>  </userName><password/></banco></bancos>",
       [](IVeltoConfiguracao& c) {
         // A user name of blanks and an empty password count as missing, so both take the built-in
         // values.
         EXPECT_EQ(c.getBancos()[0]->getUserName(), "velmaster");
         EXPECT_EQ(c.getBancos()[0]->getPassword(), "3x#_kiv57-");
       }},
      {"horario sem dias nunca se aplica",
       "<backupTool><horarios><horario><hora>07:30</hora></horario></horarios></backupTool>",
       [](IVeltoConfiguracao& c) {
         const auto& hs = c.getVeltoBackupToolConf()->getHorarios();
         ASSERT_EQ(hs.size(), 1u);
         // "07:30" is read as hours and minutes. The saved form has seconds, as the shape test
         // shows.
         EXPECT_EQ(hs[0]->gethora(), 7h + 30min);
         EXPECT_TRUE(hs[0]->getdias().vazio());
         EXPECT_FALSE(hs[0]->getcompactar());
       }},
      {"dias parciais",
       "<backupTool><horarios><horario><dias><sabado>1</sabado><domingo>true</domingo></dias></horario></horarios></"
       "backupTool>",
       [](IVeltoConfiguracao& c) {
         const auto& h = c.getVeltoBackupToolConf()->getHorarios().at(0);
         // Only Saturday is set: "1" turns a day on, while "true" does not. The days that are
         // absent are off.
         EXPECT_EQ(h->getdias(), TSetDias{TDias::Sabado});
         EXPECT_EQ(h->gethora(), 0ms);
       }},
      {"updateTool sem horarios", "<updateTool><portaMonitor>x</portaMonitor></updateTool>",
       [](IVeltoConfiguracao& c) {
         // A non-numeric port reads as 0 without failing the load.
         EXPECT_EQ(c.getVeltoUpdateToolConf()->getportaMonitor(), 0);
         EXPECT_TRUE(c.getVeltoUpdateToolConf()->gethorarios().empty());
       }},
      {"caminhoLog em branco", "<caminhoLog> \t </caminhoLog><urlLogBackup>  </urlLogBackup>",
       [](IVeltoConfiguracao& c) {
         // A value made only of blanks and tabs counts as missing, so both elements take their
         // defaults.
         EXPECT_EQ(c.getCaminhoLog(), pastaLogPadrao());
         EXPECT_EQ(c.getUrlLogBackup(), urlLogBackupPadrao());
       }},
      {"textos invalidos para inteiros e booleanos",
       "<bancos><banco><port>30x</port><padrao>sim</padrao></banco></bancos><logTransfer><ciclo>12</ciclo></"
       "logTransfer>",
       [](IVeltoConfiguracao& c) {
         // "30x" is not a number as a whole, so it reads as 0 and not 30. "sim" is not true
         // either. ciclo still reads normally.
         EXPECT_EQ(c.getBancos()[0]->getPort(), 0);
         EXPECT_FALSE(c.getBancos()[0]->getPadrao());
         EXPECT_EQ(c.getVeltoLogTransferConfig()->getCiclo(), 12);
       }},
      {"primeira ocorrencia vale", "<cnpjEmpresa>1</cnpjEmpresa><cnpjEmpresa>2</cnpjEmpresa>",
       [](IVeltoConfiguracao& c) { EXPECT_EQ(c.getCnpjEmpresa(), "1"); }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const auto c = carregar("<configuracao>" + caso.xml + "</configuracao>");
    ASSERT_NE(c, nullptr);
    caso.verificar(*c);
  }
}

// A list begins at the first child with the expected name, and every sibling after it counts
// whatever its name. Siblings before it are skipped. That gives three entries here (banco, outro,
// the empty banco) and two backup times. The update times read "hora" and the later "y", but not
// the earlier "x". Times in hours:minutes and hours:minutes:seconds are both accepted.
TEST_F(VeltoConfiguracaoDao, ListsReadEverySiblingAfterTheFirstMatchingElement) {
  const auto c = carregar(kDeclaracao + R"(<configuracao>
  <bancos>
    <antes><descricao>ignorado</descricao></antes>
    <banco><descricao>um</descricao><padrao>1</padrao></banco>
    <outro><descricao>dois</descricao></outro>
    <banco/>
  </bancos>
  <backupTool>
    <horarios>
      <comentario/>
      <horario><hora>01:00</hora></horario>
      <extra><hora>02:00</hora></extra>
    </horarios>
  </backupTool>
  <updateTool>
    <horarios><x>09:00</x><hora>03:00</hora><y>04:00:00</y></horarios>
  </updateTool>
</configuracao>
)");
  ASSERT_NE(c, nullptr);
  const auto& bancos = c->getBancos();
  ASSERT_EQ(bancos.size(), 3u);
  EXPECT_EQ(bancos[0]->getDescricao(), "um");
  EXPECT_EQ(bancos[1]->getDescricao(), "dois");
  EXPECT_EQ(bancos[2]->getDescricao(), "");
  EXPECT_EQ(bancos[2]->getUserName(), "velmaster");
  const auto& horarios = c->getVeltoBackupToolConf()->getHorarios();
  ASSERT_EQ(horarios.size(), 2u);
  EXPECT_EQ(horarios[0]->gethora(), 1h);
  EXPECT_EQ(horarios[1]->gethora(), 2h);
  EXPECT_EQ(c->getVeltoUpdateToolConf()->gethorarios(), (TListaHoras{3h, 4h}));
}

// A time that cannot be parsed fails the whole load with EConvertError quoting the bad text. In
// updateTool this happens even after a valid first entry, so no partial list is returned.
TEST_F(VeltoConfiguracaoDao, ABadHoraFailsTheWholeLoad) {
  for (const std::string xml : {"<configuracao><backupTool><horarios><horario><hora>7h30</hora></horario></horarios></"
                                "backupTool></configuracao>",
                                "<configuracao><updateTool><horarios><hora>01:00</hora><hora>7h30</hora></horarios></"
                                "updateTool></configuracao>"}) {
    try {
      carregar(xml);
      ADD_FAILURE() << "loaded: " << xml;
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("7h30"), std::string::npos) << e.what();
    }
  }
}

// Child elements inside a plain value, a number or a time are refused as an XML error, not read as
// empty text.
TEST_F(VeltoConfiguracaoDao, AnElementHoldingElementsWhereAValueBelongsFailsTheLoad) {
  for (const std::string xml : {"<configuracao><cnpjEmpresa><x/></cnpjEmpresa></configuracao>",
                                "<configuracao><bancos><banco><port><n>1</n></port></banco></bancos></configuracao>",
                                "<configuracao><backupTool><horarios><horario><hora><h/></hora></horario></horarios>"
                                "</backupTool></configuracao>"}) {
    EXPECT_THROW(carregar(xml), EXmlError) << xml;
  }
}

// The log element is read whenever it is present, even with usaLog off. Inside it, a missing port
// reads as 0, not as the 3050 a missing log element gives. The password is stored in Base64, and a
// missing user name takes the built-in one. On saving, the log is written only when usaLog is on.
TEST_F(VeltoConfiguracaoDao, LogIsReadWheneverPresentButWrittenOnlyWithUsaLog) {
  const auto c = carregar(
      "<configuracao><bancos><banco><padrao>1</padrao><usaLog>0</usaLog>"
      "<log><hostName>loghost</hostName><dataBase>LOG.FDB</dataBase><password>YQ==</password></log>"
      "</banco></bancos></configuracao>");
  const auto b = c->getBancos().at(0);
  EXPECT_FALSE(b->getUsaLog());
  EXPECT_EQ(b->getLog()->getHostName(), "loghost");
  EXPECT_EQ(b->getLog()->getDataBase(), "LOG.FDB");
  EXPECT_EQ(b->getLog()->getPassword(), "a");
  EXPECT_EQ(b->getLog()->getUserName(), "velmaster");
  EXPECT_EQ(b->getLog()->getPort(), 0);

  TVeltoConfiguracaoDao::gravar(c, arquivo());
  EXPECT_EQ(test::readFile(arquivo()).find("<log>"), std::string::npos);

  b->setUsaLog(true);
  const auto relido = regravar(c);
  EXPECT_NE(test::readFile(arquivo()).find("<log>"), std::string::npos);
  EXPECT_EQ(relido->getBancos().at(0)->getLog()->getHostName(), "loghost");
}

// Passwords are written as Base64 of one byte per character. A character that fits in one byte,
// such as é, survives. One that does not, such as € or a CJK character, is written as "?", so the
// text read back differs from what was set.
TEST_F(VeltoConfiguracaoDao, PasswordsAreBase64OfOneBytePerCharacter) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  auto b = bancoPadrao();
  b->setPassword("s\xC3\xA9nha\xE2\x82\xAC");  // "sénha€": é is Latin-1, € is not
  c->getBancos().push_back(b);
  auto vazio = std::make_shared<TVeltoBanco>();
  c->getBancos().push_back(vazio);
  c->getVeltoProxyConfig()->setpassword("\xE4\xB8\xAD!");  // a CJK character, then "!"

  const auto relido = regravar(c);
  const std::string arquivoTexto = test::readFile(arquivo());
  EXPECT_NE(arquivoTexto.find("<password>" + texto::codificarSenha("s\xC3\xA9nha?") + "</password>"),
            std::string::npos);
  // The plain password must not appear anywhere in the file; only its encoded form does.
  EXPECT_EQ(arquivoTexto.find("nha"), std::string::npos);  // never in plain text
  EXPECT_EQ(relido->getBancos()[0]->getPassword(), "s\xC3\xA9nha?");
  EXPECT_EQ(relido->getVeltoProxyConfig()->getpassword(), "?!");

  // An empty password of an entry reads back as the default one, that of the proxy stays empty.
  const auto semSenha = carregar(
      "<configuracao><bancos><banco><password/></banco></bancos><proxyConfig><password/></proxyConfig></configuracao>");
  // An empty password element works differently in the two places: an entry falls back to its
  // built-in password, while the proxy keeps an empty one.
  EXPECT_EQ(semSenha->getBancos()[0]->getPassword(), "3x#_kiv57-");
  EXPECT_EQ(semSenha->getVeltoProxyConfig()->getpassword(), "");

  // Text that is no valid Base64 never fails the load.
  const auto invalida = carregar(
      "<configuracao><bancos><banco><password>%%%YQ</password></banco></bancos>"
      "<proxyConfig><password>YWJj*ZA==!</password></proxyConfig></configuracao>");
  // Text that is not valid Base64 never fails the load. The entry falls back to its built-in
  // password, while the proxy keeps a decoded value.
  EXPECT_EQ(invalida->getBancos()[0]->getPassword(), "3x#_kiv57-");
  EXPECT_EQ(invalida->getVeltoProxyConfig()->getpassword(), "abcd");
}

// The maintenance credentials and the status URL are left out of the file while they hold their
// built-in values. Once changed they are written, with the password in Base64. A blank or empty
// element reads back as the built-in value.
TEST_F(VeltoConfiguracaoDao, MaintenanceCredentialsAndStatusAddressAreWrittenOnlyWhenChanged) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  std::string texto = test::readFile(arquivo());
  EXPECT_EQ(texto.find("usuarioManutencao"), std::string::npos);
  EXPECT_EQ(texto.find("senhaManutencao"), std::string::npos);
  EXPECT_EQ(texto.find("urlLogBackup"), std::string::npos);

  const auto bt = c->getVeltoBackupToolConf();
  bt->setUsuarioManutencao("backup_user");
  bt->setSenhaManutencao("n0va-s\xC3\xA9nha");
  c->setUrlLogBackup("https://status.example.invalid/abc/addLogBackup.php");
  const auto relido = regravar(c);
  texto = test::readFile(arquivo());
  EXPECT_NE(texto.find("<usuarioManutencao>backup_user</usuarioManutencao>"), std::string::npos);
  EXPECT_NE(texto.find("<senhaManutencao>" + texto::codificarSenha("n0va-s\xC3\xA9nha") + "</senhaManutencao>"),
            std::string::npos);
  EXPECT_EQ(texto.find("n0va"), std::string::npos);
  EXPECT_EQ(relido->getVeltoBackupToolConf()->getUsuarioManutencao(), "backup_user");
  EXPECT_EQ(relido->getVeltoBackupToolConf()->getSenhaManutencao(), "n0va-s\xC3\xA9nha");
  EXPECT_EQ(relido->getUrlLogBackup(), "https://status.example.invalid/abc/addLogBackup.php");

  const auto emBranco = carregar(
      "<configuracao><backupTool><usuarioManutencao> "
      "</usuarioManutencao><senhaManutencao/></backupTool></configuracao>");
  EXPECT_EQ(emBranco->getVeltoBackupToolConf()->getUsuarioManutencao(), "zuqtev8mlrcwbsy");
  EXPECT_EQ(emBranco->getVeltoBackupToolConf()->getSenhaManutencao(), "q7w%hs/ek|");
}

// The time limits: built-in when missing, blank or not positive (no value turns a bound off); written only
// when they differ from the built-in values (the compression choice only when set), so the shared file keeps its shape
// for the other programs.
TEST_F(VeltoConfiguracaoDao, TimeLimitsReadTheirDefaultsAndAreWrittenOnlyWhenChanged) {
  struct TCaso {
    std::string elementos;
    std::int32_t ferramenta;
    std::int32_t parada;
  };
  // Missing, blank, zero, negative and non-numeric values all give the built-in limits, 21600 and
  // 600 seconds. Only a positive number such as 90 or 5 replaces them.
  const std::vector<TCaso> casos = {
      {"", 21600, 600},
      {"<limiteFerramentaSegundos>90</limiteFerramentaSegundos><limiteParadaSegundos>5</limiteParadaSegundos>", 90, 5},
      {"<limiteFerramentaSegundos/><limiteParadaSegundos> </limiteParadaSegundos>", 21600, 600},
      {"<limiteFerramentaSegundos>0</limiteFerramentaSegundos><limiteParadaSegundos>-1</limiteParadaSegundos>", 21600,
       600},
      {"<limiteFerramentaSegundos>2h</limiteFerramentaSegundos>", 21600, 600},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.elementos);
    const auto c = carregar("<configuracao><backupTool>" + caso.elementos + "</backupTool></configuracao>");
    EXPECT_EQ(c->getVeltoBackupToolConf()->getLimiteFerramentaSegundos(), caso.ferramenta);
    EXPECT_EQ(c->getVeltoBackupToolConf()->getLimiteParadaSegundos(), caso.parada);
  }

  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  // A fresh configuration is saved with no limit elements and no compression element, because all
  // of them still hold built-in or unset values.
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  std::string texto = test::readFile(arquivo());
  EXPECT_EQ(texto.find("limiteFerramentaSegundos"), std::string::npos);
  EXPECT_EQ(texto.find("limiteParadaSegundos"), std::string::npos);
  EXPECT_EQ(texto.find("compressao"), std::string::npos);

  c->getVeltoBackupToolConf()->setLimiteFerramentaSegundos(7200);
  c->getVeltoBackupToolConf()->setLimiteParadaSegundos(30);
  // Setting a compression choice is enough for it to be written, and it survives the reload.
  c->getVeltoBackupToolConf()->setCompressao("menor");
  const auto relido = regravar(c);
  EXPECT_EQ(relido->getVeltoBackupToolConf()->getCompressao(), "menor");
  texto = test::readFile(arquivo());
  EXPECT_NE(texto.find("<limiteFerramentaSegundos>7200</limiteFerramentaSegundos>"), std::string::npos);
  EXPECT_NE(texto.find("<limiteParadaSegundos>30</limiteParadaSegundos>"), std::string::npos);
  EXPECT_EQ(relido->getVeltoBackupToolConf()->getLimiteFerramentaSegundos(), 7200);
  EXPECT_EQ(relido->getVeltoBackupToolConf()->getLimiteParadaSegundos(), 30);
}

// The copy off the server is a section the other programs of the suite do not know: a file without it is
// written back without it; a file with it keeps every child, the secret key only in Base64.
TEST_F(VeltoConfiguracaoDao, OffServerCopySectionRoundTripsOnlyWhenPresent) {
  // A configuration without the off-server copy section is saved without it, and it reads back as
  // null rather than as an empty section.
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  EXPECT_EQ(test::readFile(arquivo()).find("copiaExterna"), std::string::npos);
  EXPECT_EQ(TVeltoConfiguracaoDao::buscar(arquivo())->getVeltoBackupToolConf()->getCopiaExterna(), nullptr);

  const std::string segredo = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
  const auto lido = carregar(
      "<configuracao><bancos><banco><dataBase>/d/E.FDB</dataBase><padrao>1</padrao></banco></bancos><backupTool>"
      "<copiaExterna><ativo>1</ativo><url>https://s3.example.invalid</url><regiao>sa-east-1</regiao>"
      "<bucket>copias</bucket><prefixo>velto/backups</prefixo><chaveAcesso>AKIAEXAMPLE</chaveAcesso>"
      "<chaveSecreta>" +
      texto::codificarSenha(segredo) +
      "</chaveSecreta><estiloEndereco>virtual</estiloEndereco>"
      "<diasBloqueio>30</diasBloqueio></copiaExterna></backupTool></configuracao>");
  // Each value is checked both as loaded and after a save and reload, so a value lost on writing
  // would show up in the second pass.
  for (const auto& c2 : {lido, regravar(lido)}) {
    const auto copia = c2->getVeltoBackupToolConf()->getCopiaExterna();
    ASSERT_NE(copia, nullptr);
    EXPECT_TRUE(copia->getativo());
    EXPECT_EQ(copia->geturl(), "https://s3.example.invalid");
    EXPECT_EQ(copia->getregiao(), "sa-east-1");
    EXPECT_EQ(copia->getbucket(), "copias");
    EXPECT_EQ(copia->getprefixo(), "velto/backups");
    EXPECT_EQ(copia->getchaveAcesso(), "AKIAEXAMPLE");
    EXPECT_EQ(copia->getchaveSecreta(), segredo);
    EXPECT_EQ(copia->getestiloEndereco(), "virtual");
    EXPECT_EQ(copia->getdiasBloqueio(), 30);
  }
  const std::string texto = test::readFile(arquivo());
  // After regravar the secret appears only in its encoded form, never as plain text.
  EXPECT_EQ(texto.find(segredo), std::string::npos);
  EXPECT_NE(texto.find("<chaveSecreta>" + texto::codificarSenha(segredo) + "</chaveSecreta>"), std::string::npos);

  // An empty section stays a section, inactive, with every value empty.
  const auto vazia = carregar("<configuracao><backupTool><copiaExterna/></backupTool></configuracao>");
  // An empty element still creates the section. It is inactive, its text is empty and its numbers
  // are zero, except the operation limit, which takes its built-in 21600.
  const auto copia = vazia->getVeltoBackupToolConf()->getCopiaExterna();
  ASSERT_NE(copia, nullptr);
  EXPECT_FALSE(copia->getativo());
  EXPECT_EQ(copia->geturl(), "");
  EXPECT_EQ(copia->getdiasBloqueio(), 0);
  EXPECT_EQ(copia->getlimiteOperacaoSegundos(), 21600);
}

// The time limit of the store's operations: the built-in one unless a positive number is given, and written
// back only when it differs from it.
TEST_F(VeltoConfiguracaoDao, OffServerCopyTimeLimitHasADefaultAndNoWayToTurnItOff) {
  struct TCaso {
    std::string elemento;
    std::int32_t limite;
  };
  // Zero, negative, non-numeric and empty values all give the built-in 21600. Only 900 replaces
  // it, so there is no value that turns the limit off.
  for (const TCaso& caso : {TCaso{"", 21600}, TCaso{"<limiteOperacaoSegundos>900</limiteOperacaoSegundos>", 900},
                            TCaso{"<limiteOperacaoSegundos>0</limiteOperacaoSegundos>", 21600},
                            TCaso{"<limiteOperacaoSegundos>-5</limiteOperacaoSegundos>", 21600},
                            TCaso{"<limiteOperacaoSegundos>muito</limiteOperacaoSegundos>", 21600},
                            TCaso{"<limiteOperacaoSegundos/>", 21600}}) {
    SCOPED_TRACE(caso.elemento);
    const auto lido = carregar(
        "<configuracao><bancos><banco><dataBase>/d/E.FDB</dataBase><padrao>1</padrao></banco></bancos>"
        "<backupTool><copiaExterna><ativo>1</ativo>" +
        caso.elemento + "</copiaExterna></backupTool></configuracao>");
    // regravar saves to arquivo(), and the check below reads that file back.
    for (const auto& c : {lido, regravar(lido)})
      EXPECT_EQ(c->getVeltoBackupToolConf()->getCopiaExterna()->getlimiteOperacaoSegundos(), caso.limite);
    // The element appears in the saved file only when the limit differs from 21600. Of these
    // cases, that means only the 900 one.
    EXPECT_EQ(test::readFile(arquivo()).find("limiteOperacaoSegundos") != std::string::npos, caso.limite != 21600);
  }
}

// Every field is set to an awkward value and must come back unchanged. The values include XML
// special characters, spaces around a user name (kept, unlike a blank one), quotes in a password,
// newlines, a negative port and interval, the largest 32-bit ciclo, a time with no days, and
// update times out of order.
TEST_F(VeltoConfiguracaoDao, SaveAndReloadKeepsEveryValue) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->setCaminhoAplicativos("C:\\Apps\\");
  c->setCaminhoServidor("\\\\servidor\\share");
  c->setCaminhoLog("/var/log/velto/");
  c->setCnpjEmpresa("12.345.678/0001-90");
  c->setUrlLogBackup("http://status.example.invalid/x/addLogBackup.php");

  auto b1 = std::make_shared<TVeltoBanco>();
  b1->setHostName("db.local");
  b1->setDataBase("/dados/EMPRESA & FILIAL <1>.FDB");
  b1->setUserName(" usu\xC3\xA1rio ");
  b1->setPassword("p@ss \"w\xC3\xB6rd\" <&>");
  b1->setCharset("UTF8");
  b1->setRole("");
  b1->setPort(3051);
  b1->setcaminho("/c");
  b1->setDescricao("Empresa \xE2\x80\x94 matriz\nlinha 2");
  b1->setPadrao(true);
  b1->setUsaLog(true);
  b1->getLog()->setHostName("loghost");
  b1->getLog()->setDataBase("/dados/LOG.FDB");
  b1->getLog()->setUserName("loguser");
  b1->getLog()->setPassword("logpass");
  b1->getLog()->setCharset("NONE");
  b1->getLog()->setRole("LOGROLE");
  // A negative port is written and read back as it is, not replaced by a default.
  b1->getLog()->setPort(-1);
  b1->getLog()->setcaminho("/log");
  auto b2 = std::make_shared<TVeltoBanco>();
  b2->setDescricao(
      "a\rb"
      "c\td");            // a carriage return and a tab survive as they are
  b2->setcaminho("   ");  // a value of blanks is kept
  b2->setPort(0);
  c->setBancos({b1, b2});

  c->getVeltoLogTransferConfig()->setIntervalo(-15);
  // 2147483647 is the largest 32-bit value, so writing and parsing must not overflow it.
  c->getVeltoLogTransferConfig()->setCiclo(2147483647);
  const auto p = c->getVeltoProxyConfig();
  p->setativo(true);
  p->sethostname("proxy.local");
  p->setport(8080);
  p->setusername("proxyuser");
  p->setpassword("proxy:pass");

  const auto bt = c->getVeltoBackupToolConf();
  bt->setPrefixo("  BKP_ ");
  bt->setExtensao("");
  bt->setQuantidade(0);
  bt->setCaminho("/backups");
  bt->setCaminhoLog("/backups/log");
  bt->setUsuarioManutencao("manut");
  bt->setSenhaManutencao("manutpass");
  auto h1 = std::make_shared<TVeltoBackupToolHorario>();
  // The seconds must survive, since the saved time keeps hours, minutes and seconds.
  h1->sethora(23h + 59min + 59s);
  h1->setcompactar(true);
  h1->setrestaurar(true);
  h1->setsubstituir(true);
  h1->setdias(TSetDias{TDias::Domingo, TDias::Quarta});
  auto h2 = std::make_shared<TVeltoBackupToolHorario>();
  h2->setdias(TSetDias{});
  auto h3 = std::make_shared<TVeltoBackupToolHorario>();
  h3->sethora(2h);
  h3->setrestaurar(true);
  h3->setdias(TSetDias::fromByte(0x7F));
  bt->setHorarios({h1, h2, h3});

  const auto u = c->getVeltoUpdateToolConf();
  u->seturlServico("http://svc");
  u->seturlDownload("http://dl");
  u->setServidor("srv");
  u->setportaMonitor(9000);
  // The update times stay in the order given; they are not sorted.
  u->sethorarios({12h, 0h, 6h + 30min});

  const auto r = regravar(c);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getCaminhoAplicativos(), c->getCaminhoAplicativos());
  EXPECT_EQ(r->getCaminhoServidor(), c->getCaminhoServidor());
  EXPECT_EQ(r->getCaminhoLog(), c->getCaminhoLog());
  EXPECT_EQ(r->getCnpjEmpresa(), c->getCnpjEmpresa());
  EXPECT_EQ(r->getUrlLogBackup(), c->getUrlLogBackup());
  ASSERT_EQ(r->getBancos().size(), 2u);
  // The same comparison serves both an entry and its log, since both are IBanco.
  const auto compararBanco = [](const IBanco& a, const IBanco& b) {
    EXPECT_EQ(a.getHostName(), b.getHostName());
    EXPECT_EQ(a.getDataBase(), b.getDataBase());
    EXPECT_EQ(a.getUserName(), b.getUserName());
    EXPECT_EQ(a.getPassword(), b.getPassword());
    EXPECT_EQ(a.getCharset(), b.getCharset());
    EXPECT_EQ(a.getRole(), b.getRole());
    EXPECT_EQ(a.getPort(), b.getPort());
    EXPECT_EQ(a.getcaminho(), b.getcaminho());
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& a = *r->getBancos()[i];
    const auto& e = *c->getBancos()[i];
    compararBanco(a, e);
    EXPECT_EQ(a.getDescricao(), e.getDescricao());
    EXPECT_EQ(a.getPadrao(), e.getPadrao());
    EXPECT_EQ(a.getUsaLog(), e.getUsaLog());
  }
  // Only the first entry has usaLog on, so only its log is written and worth comparing.
  compararBanco(*r->getBancos()[0]->getLog(), *b1->getLog());
  EXPECT_EQ(r->getVeltoLogTransferConfig()->getIntervalo(), -15);
  EXPECT_EQ(r->getVeltoLogTransferConfig()->getCiclo(), 2147483647);
  const auto rp = r->getVeltoProxyConfig();
  EXPECT_TRUE(rp->getativo());
  EXPECT_EQ(rp->gethostname(), "proxy.local");
  EXPECT_EQ(rp->getport(), 8080);
  EXPECT_EQ(rp->getusername(), "proxyuser");
  EXPECT_EQ(rp->getpassword(), "proxy:pass");
  const auto rbt = r->getVeltoBackupToolConf();
  EXPECT_EQ(rbt->getPrefixo(), "  BKP_ ");
  EXPECT_EQ(rbt->getExtensao(), "");
  EXPECT_EQ(rbt->getQuantidade(), 0);
  EXPECT_EQ(rbt->getCaminho(), "/backups");
  EXPECT_EQ(rbt->getCaminhoLog(), "/backups/log");
  EXPECT_EQ(rbt->getUsuarioManutencao(), "manut");
  EXPECT_EQ(rbt->getSenhaManutencao(), "manutpass");
  ASSERT_EQ(rbt->getHorarios().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& a = *rbt->getHorarios()[i];
    const auto& e = *bt->getHorarios()[i];
    EXPECT_EQ(a.gethora(), e.gethora());
    EXPECT_EQ(a.getdias(), e.getdias());
    EXPECT_EQ(a.getcompactar(), e.getcompactar());
    EXPECT_EQ(a.getrestaurar(), e.getrestaurar());
    EXPECT_EQ(a.getsubstituir(), e.getsubstituir());
  }
  const auto ru = r->getVeltoUpdateToolConf();
  EXPECT_EQ(ru->geturlServico(), "http://svc");
  EXPECT_EQ(ru->geturlDownload(), "http://dl");
  EXPECT_EQ(ru->getServidor(), "srv");
  EXPECT_EQ(ru->getportaMonitor(), 9000);
  EXPECT_EQ(ru->gethorarios(), (TListaHoras{12h, 0h, 6h + 30min}));

  // Saving what was loaded writes the same bytes.
  const std::string primeiro = test::readFile(arquivo());
  // Saving a configuration that was just loaded must give the same bytes, so writing is
  // deterministic and loading loses nothing.
  TVeltoConfiguracaoDao::gravar(r, arquivo());
  EXPECT_EQ(test::readFile(arquivo()), primeiro);
}

// The exact bytes of a saved file. Indentation is two spaces and empty values use "<x />".
// Booleans are written as 1/0 and times as hours:minutes:seconds. Every weekday is written out,
// and a time created without setting days gets Monday to Friday. The log, the maintenance
// credentials, the status URL, the limits and the off-server copy are all left out while unused or
// at their built-in values.
TEST_F(VeltoConfiguracaoDao, SavedFileHasTheDocumentedShape) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->setCaminhoLog("/var/log/velto/");
  auto b = bancoPadrao();
  b->setDataBase("/dados/E.FDB");
  c->getBancos().push_back(b);
  auto h = std::make_shared<TVeltoBackupToolHorario>();
  h->sethora(2h);
  h->setcompactar(true);
  c->getVeltoBackupToolConf()->getHorarios().push_back(h);
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  EXPECT_EQ(test::readFile(arquivo()), kDeclaracao + R"(<configuracao>
  <caminhoAplicativos />
  <caminhoServidor />
  <caminhoLog>/var/log/velto/</caminhoLog>
  <cnpjEmpresa />
  <bancos>
    <banco>
      <hostName>localhost</hostName>
      <dataBase>/dados/E.FDB</dataBase>
      <userName>velmaster</userName>
      <password>M3gjX2tpdjU3LQ==</password>
      <charset>WIN1252</charset>
      <role>uwnrduotek</role>
      <port>3050</port>
      <caminho />
      <descricao />
      <padrao>1</padrao>
      <usaLog>0</usaLog>
    </banco>
  </bancos>
  <logTransfer>
    <intervalo>60</intervalo>
    <ciclo>1000</ciclo>
  </logTransfer>
  <proxyConfig>
    <ativo>0</ativo>
    <hostname />
    <port>0</port>
    <username />
    <password />
  </proxyConfig>
  <backupTool>
    <prefixo />
    <extensao>FDB</extensao>
    <quantidade>5</quantidade>
    <caminho />
    <caminhoLog />
    <horarios>
      <horario>
        <hora>02:00:00</hora>
        <compactar>1</compactar>
        <restaurar>0</restaurar>
        <substituir>0</substituir>
        <dias>
          <segunda>1</segunda>
          <terca>1</terca>
          <quarta>1</quarta>
          <quinta>1</quinta>
          <sexta>1</sexta>
          <sabado>0</sabado>
          <domingo>0</domingo>
        </dias>
      </horario>
    </horarios>
  </backupTool>
  <updateTool>
    <urlServico />
    <urlDownload />
    <servidor />
    <portaMonitor>0</portaMonitor>
    <horarios />
  </updateTool>
</configuracao>
)");
}

TEST_F(VeltoConfiguracaoDao, ControlCharactersThatXmlCannotHoldAreLeftOutOfTheFile) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  // The string is split so that each hex escape ends where intended; written as one literal,
  // "\x01b" would be read as a single escape. The tab, unlike the two control characters, is
  // allowed in XML.
  c->getBancos()[0]->setDescricao(std::string("a\x01") + "b\x1f" + "c\td");
  TVeltoConfiguracaoDao::gravar(c, arquivo());

  const std::string texto = test::readFile(arquivo());
  // The characters are dropped, not written as character references. XML 1.0 cannot hold them even
  // as a reference, so a reference would make the file fail to load.
  EXPECT_EQ(texto.find("&#"), std::string::npos) << texto;
  EXPECT_EQ(TVeltoConfiguracaoDao::buscar(arquivo())->getBancos()[0]->getDescricao(), "abc\td");
}

TEST_F(VeltoConfiguracaoDao, MalformedXmlFailsWithTheFileAndThePosition) {
  struct Caso {
    std::string nome;
    std::string conteudo;
    std::string linha;
  };
  // Each case gives the line where the error must be reported. The binary case passes its length
  // because it starts with a NUL byte.
  const std::vector<Caso> casos = {
      {"vazio", "", "linha 1"},
      {"truncado", kDeclaracao + "<configuracao>\n  <bancos>\n    <banco>", "linha 4"},
      {"marcas trocadas", "<configuracao>\n<a></b>\n</configuracao>", "linha 2"},
      {"duas raizes", "<configuracao/>\n<configuracao/>", "linha 2"},
      {"texto depois da raiz", "<configuracao/>\nlixo", "linha 2"},
      {"texto antes da raiz", "lixo<configuracao/>", "linha 1"},
      {"atributo sem aspas", "<configuracao a=1/>", "linha 1"},
      {"binario", std::string("\x00\xFF\xFE<\x01\x02>", 7), "linha 1"},
  };
  for (const Caso& caso : casos) {
    try {
      carregar(caso.conteudo);
      ADD_FAILURE() << caso.nome << " loaded";
    } catch (const EXmlError& e) {
      const std::string msg = e.what();
      // Every message must name the file and the line, whichever way the text is broken.
      EXPECT_NE(msg.find(platform::utf8FromPath(arquivo())), std::string::npos) << caso.nome << ": " << msg;
      EXPECT_NE(msg.find(caso.linha), std::string::npos) << caso.nome << ": " << msg;
    }
  }
  // A folder where the file should be is an error too, not "no configuration".
  fs::create_directory(FTemp / "d");
  // A folder at the file's path is an error, unlike a missing file, which gives null.
  EXPECT_THROW(TVeltoConfiguracaoDao::buscar(FTemp / "d"), EXmlError);
}

TEST_F(VeltoConfiguracaoDao, NotWellFormedXmlFailsNamingTheFileLineAndColumn) {
  const std::string raiz = "<configuracao>\n  <cnpjEmpresa>";
  const std::string fim = "</cnpjEmpresa>\n</configuracao>\n";
  // Each case holds a name, the text, the message expected and the position expected. The column
  // counts characters from 1, and the position is a zero-based byte offset in the file. In
  // "entidade interna no texto", the first line is 42 bytes with its newline and "<configuracao>"
  // is 14, so "&e;" is at column 15 and position 56.
  const std::vector<TFalhaEsperada> casos = {
      {"& solto", raiz + "a & b" + fim, "\"&\" sem referência válida (escreva &amp;)", "linha 2, coluna 18"},
      {"& sem ;", raiz + "a &amp b" + fim, "\"&\" sem referência válida", "linha 2, coluna 18"},
      {"entidade não definida", raiz + "a&nbsp;b" + fim, "entidade desconhecida: &nbsp;", "linha 2, coluna 17"},
      {"entidade no atributo", "<configuracao a=\"&eacute;\"/>", "entidade desconhecida: &eacute;",
       "linha 1, coluna 18"},
      {"caractere nulo por referência", raiz + "&#0;" + fim, "referência a caractere inválida: &#0;",
       "linha 2, coluna 16"},
      {"surrogate por referência", raiz + "&#xD800;" + fim, "referência a caractere inválida", "linha 2, coluna 16"},
      {"-- no comentário", "<configuracao>\n<!-- a -- b -->\n</configuracao>", "\"--\" dentro de um comentário",
       "linha 2, coluna 8"},
      {"comentário terminado em --->", "<!-- a ---><configuracao/>", "\"--\" dentro de um comentário",
       "linha 1, coluna 8"},
      {"]]> no texto", raiz + "a]]>b" + fim, "\"]]>\" fora de uma seção CDATA", "linha 2, coluna 17"},
      {"< no atributo", "<configuracao a=\"<\"/>", "\"<\" no valor de um atributo", "linha 1, coluna 18"},
      {"atributo repetido", "<configuracao a=\"1\" a=\"2\"/>", "atributo repetido: a", "linha 1, coluna 21"},
      {"declaração fora do início", "\n<?xml version=\"1.0\"?><configuracao/>",
       "declaração XML fora do início do arquivo", "linha 2, coluna 1"},
      {"declaração sem versão", "<?xml encoding=\"UTF-8\"?><configuracao/>", "declaração XML inválida",
       "linha 1, coluna 7"},
      {"versão 2.0", "<?xml version=\"2.0\"?><configuracao/>", "declaração XML inválida", "linha 1, coluna 16"},
      {"standalone inválido", "<?xml version=\"1.0\" standalone=\"talvez\"?><configuracao/>", "declaração XML inválida",
       "linha 1, coluna 33"},
      {"declaração em maiúsculas", "<?XML version=\"1.0\"?><configuracao/>",
       "nome reservado de instrução de processamento: XML", "linha 1, coluna 3"},
      {"DOCTYPE depois da raiz", "<configuracao/>\n<!DOCTYPE configuracao>",
       "DOCTYPE repetido ou depois do elemento raiz", "linha 2"},
      {"caractere de controle", raiz + "a\x01" + fim, "caractere não permitido em XML (U+0001)", "linha 2, coluna 17"},
      {"U+FFFE", raiz + "\xEF\xBF\xBE" + fim, "caractere não permitido em XML (U+FFFE)", "linha 2, coluna 16"},
      // The column counts characters, not bytes.
      {"coluna depois de acentos", raiz + "ação & x" + fim, "\"&\" sem referência válida", "linha 2, coluna 21"},
      // A declared entity is never expanded, neither in the text nor in an attribute, nor one that an
      // external DTD might declare.
      {"entidade interna no texto", "<!DOCTYPE configuracao [<!ENTITY e \"x\">]>\n<configuracao>&e;</configuracao>",
       "entidade desconhecida: &e;", "linha 2, coluna 15, posição 56"},
      {"entidade interna no atributo", "<!DOCTYPE configuracao [<!ENTITY e \"x\">]>\n<configuracao a=\"&e;\"/>",
       "entidade desconhecida: &e;", "linha 2, coluna 18, posição 59"},
      {"entidade com DTD externo", "<!DOCTYPE configuracao SYSTEM \"c.dtd\">\n<configuracao a=\"&u;\"/>",
       "entidade desconhecida: &u;", "linha 2, coluna 18"},
      {"referência inválida no atributo", "<configuracao a=\"x&#1;\"/>", "referência a caractere inválida: &#1;",
       "linha 1, coluna 19"},
  };
  // esperarFalhas takes each case through the load and compares the reported message and position.
  esperarFalhas(casos);

  // What is well-formed still loads: references, CDATA, comments, instructions, a single "-" or "]".
  const auto c = carregar(
      "<?xml version='1.0' encoding='utf-8' standalone='no'?>\n<!-- a - b -->\n"
      "<?outro programa?>\n<configuracao>\n  <cnpjEmpresa>&lt;a&amp;b&gt; &#233;&#xE9; ] ]]"
      "&apos;&quot;</cnpjEmpresa>\n  <caminhoServidor><![CDATA[x & y ]]]]></caminhoServidor>\n"
      "</configuracao>\n");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getCnpjEmpresa(), "<a&b> \xC3\xA9\xC3\xA9 ] ]]'\"");
  EXPECT_EQ(c->getCaminhoServidor(), "x & y ]]");
  // In a CDATA section a reference is text.
  EXPECT_EQ(carregar("<!DOCTYPE configuracao [<!ENTITY e \"x\">]><configuracao><cnpjEmpresa><![CDATA[&e; <a b='&c;'>]]>"
                     "</cnpjEmpresa></configuracao>")
                ->getCnpjEmpresa(),
            "&e; <a b='&c;'>");
}

// A UTF-16 file with its byte-order mark.
std::string emUtf16(std::u16string_view texto, bool bigEndian) {
  // A byte-order mark, then each UTF-16 code unit as two bytes in the chosen order. A character
  // outside the BMP is already two units in the view, so its surrogate pair comes out in the right
  // byte order.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t u : texto) {
    const char alto = static_cast<char>(u >> 8);
    const char baixo = static_cast<char>(u & 0xFF);
    bytes += bigEndian ? alto : baixo;
    bytes += bigEndian ? baixo : alto;
  }
  return bytes;
}

// Files in single-byte encodings, under the various spellings and cases of their names, are
// converted to UTF-8 on load, as are UTF-16 files with a byte-order mark. Whatever they were read
// from, they are saved back as UTF-8 with that encoding declared. The windows-1252 and ISO-8859-15
// cases show that the same byte 0xA4 gives different characters, so the declared name picks the
// table.
TEST_F(VeltoConfiguracaoDao, DeclaredEncodingIsReadAndSavedBackAsUtf8) {
  struct Caso {
    std::string nome;
    std::string conteudo;
    std::string utf8;  // the value loaded
  };
  const auto declarado = [](const std::string& codificacao, const std::string& bytes) {
    return "<?xml version=\"1.0\" encoding=\"" + codificacao + "\"?>\n<configuracao><cnpjEmpresa>" + bytes +
           "</cnpjEmpresa></configuracao>\n";
  };
  // The emoji lies outside the BMP, so it checks surrogate pairs in both byte orders.
  const std::u16string_view utf16 = u"<configuracao><cnpjEmpresa>Jo\u00e3o \U0001F600</cnpjEmpresa></configuracao>";
  const std::vector<Caso> casos = {
      {"windows-1252", declarado("windows-1252", "Jo\xE3o \x80 \x93"), "Jo\xC3\xA3o \xE2\x82\xAC \xE2\x80\x9C"},
      {"windows-1252: 0xA4 é ¤", declarado("windows-1252", "\xA4"), "\xC2\xA4"},
      {"ISO-8859-15: 0xA4 é €", declarado("ISO-8859-15", "Pre\xE7o \xA4 \xBD"), "Pre\xC3\xA7o \xE2\x82\xAC \xC5\x93"},
      {"latin9", declarado("latin9", "\xA4"), "\xE2\x82\xAC"},
      {"windows-1251", declarado("windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"),
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"UTF8", declarado("UTF8", "Jo\xC3\xA3o"), "Jo\xC3\xA3o"},
      {"WINDOWS-1252", declarado("WINDOWS-1252", "\xE7"), "\xC3\xA7"},
      {"ISO-8859-1", declarado("ISO-8859-1", "Jo\xE3o \x80"), "Jo\xC3\xA3o \xC2\x80"},
      {"latin1", declarado("latin1", "\xFF"), "\xC3\xBF"},
      {"US-ASCII", declarado("US-ASCII", "Joao"), "Joao"},
      {"UTF-8", declarado("UTF-8", "Jo\xC3\xA3o"), "Jo\xC3\xA3o"},
      {"UTF-16LE com marca", emUtf16(utf16, false), "Jo\xC3\xA3o \xF0\x9F\x98\x80"},
      {"UTF-16BE com marca", emUtf16(utf16, true), "Jo\xC3\xA3o \xF0\x9F\x98\x80"},
  };
  for (const Caso& caso : casos) {
    auto c = carregar(caso.conteudo);
    ASSERT_NE(c, nullptr) << caso.nome;
    EXPECT_EQ(c->getCnpjEmpresa(), caso.utf8) << caso.nome;

    // Saved, the file is UTF-8 and says so.
    c->getBancos().push_back(bancoPadrao());
    c = regravar(c);
    const std::string salvo = test::readFile(arquivo());
    // rfind with position 0 returning 0 means the saved file starts with the UTF-8 declaration.
    EXPECT_EQ(salvo.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << caso.nome;
    EXPECT_NE(salvo.find("<cnpjEmpresa>" + caso.utf8 + "</cnpjEmpresa>"), std::string::npos) << caso.nome;
    EXPECT_EQ(c->getCnpjEmpresa(), caso.utf8) << caso.nome;
  }
}

TEST_F(VeltoConfiguracaoDao, EncodingErrorsNameTheEncodingOrThePlace) {
  const std::string raiz = "<configuracao>\n<cnpjEmpresa>";
  const std::vector<TFalhaEsperada> casos = {
      {"sem declaração, byte latin-1", raiz + "Jo\xE3o</cnpjEmpresa></configuracao>",
       "sequência UTF-8 inválida (sem codificação declarada o arquivo é lido como UTF-8)", "linha 2, coluna 16"},
      {"UTF-8 declarado, byte latin-1",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + raiz + "Jo\xE3o</cnpjEmpresa></configuracao>",
       "sequência UTF-8 inválida (linha", "linha 3, coluna 16"},
      {"forma longa", raiz + "\xC0\xAF</cnpjEmpresa></configuracao>", "sequência UTF-8 inválida", "linha 2, coluna 14"},
      {"surrogate em UTF-8", raiz + "\xED\xA0\x80</cnpjEmpresa></configuracao>", "sequência UTF-8 inválida",
       "linha 2, coluna 14"},
      {"truncado no fim", raiz + "\xC3", "sequência UTF-8 inválida", "linha 2, coluna 14"},
      {"desconhecida", "<?xml version=\"1.0\" encoding=\"EBCDIC-XYZ\"?><configuracao/>",
       "codificação desconhecida: \"EBCDIC-XYZ\"", "linha 1, coluna 31"},
      {"byte fora de US-ASCII",
       "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n" + raiz + "Jo\xE3o</cnpjEmpresa></configuracao>",
       "byte 0xE3 fora de US-ASCII", "linha 3, coluna 16, posição 72"},
      {"marca UTF-8 e windows-1252", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><configuracao/>",
       "a codificação declarada \"windows-1252\" contradiz a marca de ordem de bytes (UTF-8)", "linha 1"},
      {"UTF-16 sem marca", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><configuracao/>",
       "\"UTF-16\" declarado sem a marca de ordem de bytes", "linha 1, coluna 31"},
      {"UTF-16 com surrogate solto", std::string("\xFF\xFE<\0c\0>\0\x00\xD8<\0/\0c\0>\0", 18), "UTF-16 inválido",
       "linha 1, coluna 4, posição 8"},
      // Positions are the file's, whatever the encoding: one byte for "€" in ISO-8859-15, four for a
      // character outside the BMP in UTF-16.
      {"ISO-8859-15 sem declaração", raiz + "Pre\xE7o \xA4</cnpjEmpresa></configuracao>",
       "sequência UTF-8 inválida (sem codificação declarada o arquivo é lido como UTF-8)",
       "linha 2, coluna 17, posição 31"},
      {"ISO-8859-15 mal formado",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n" + raiz + "\xA4\xA4 & x</cnpjEmpresa></configuracao>",
       "\"&\" sem referência válida", "linha 3, coluna 17, posição 76"},
      {"UTF-16 mal formado depois de um par", emUtf16(u"<c>\U0001F600&</c>", false), "\"&\" sem referência válida",
       "linha 1, coluna 5, posição 12"},
      {"de vários bytes", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><configuracao/>",
       "codificação de mais de um byte por caractere não suportada: \"Shift_JIS\"", "linha 1, coluna 31, posição 30"},
      {"marca UTF-8 e ISO-8859-1", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><configuracao/>",
       "a codificação declarada \"ISO-8859-1\" contradiz a marca de ordem de bytes (UTF-8)",
       "linha 1, coluna 31, posição 33"},
      {"marca UTF-16LE e UTF-16BE", emUtf16(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><c/>", false),
       "a codificação declarada \"UTF-16BE\" contradiz a marca de ordem de bytes (UTF-16)",
       "linha 1, coluna 31, posição 62"},
      {"UTF-16 sem marca nos bytes", std::string("<\0c\0/\0>\0", 8), "caractere não permitido em XML (U+0000)",
       "linha 1, coluna 2, posição 1"},
      {"UTF-16 com número ímpar de bytes", emUtf16(u"<c/>", false) + "\x01", "UTF-16 inválido: número ímpar de bytes",
       "linha 1, coluna 5, posição 10"},
  };
  // A position is given even for errors in the declaration itself, such as an unknown or
  // multi-byte encoding, or one that contradicts the byte-order mark.
  esperarFalhas(casos);
}

TEST_F(VeltoConfiguracaoDao, AcceptsByteOrderMarkCrLfAndDoctypeButNeverExpandsAnEntity) {
  // The file holds a marker text. The check after the failed load shows it never reached the error
  // message or the configuration.
  test::writeFile(FTemp / "segredo.txt", "SEGREDO");
  const std::string segredo = platform::utf8FromPath(FTemp / "segredo.txt");
  const auto documento = [&](const std::string& cnpj) {
    // The document opens with a UTF-8 byte-order mark, uses CRLF line ends, and has a DOCTYPE
    // whose internal subset declares an external entity pointing at the marker file. The DOCTYPE
    // alone is accepted.
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE configuracao [\r\n"
           "<!ENTITY x SYSTEM \"file://" +
           segredo +
           "\">\r\n]>\r\n"
           "<configuracao>\r\n  <cnpjEmpresa>" +
           cnpj +
           "</cnpjEmpresa>\r\n  <caminhoServidor>s\xC3\xA9</caminhoServidor>\r\n"
           "</configuracao>\r\n";
  };
  const auto c = carregar(documento("123"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getCnpjEmpresa(), "123");
  EXPECT_EQ(c->getCaminhoServidor(), "s\xC3\xA9");

  // A declared entity is refused like an undefined one: naming it, never reading what it points to.
  try {
    carregar(documento("&x;"));
    ADD_FAILURE() << "the entity loaded";
  } catch (const EXmlError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("entidade desconhecida: &x; (linha 6, coluna 16"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("SEGREDO"), std::string::npos) << msg;
  }
}

TEST_F(VeltoConfiguracaoDao, NeverCrashesOnTruncatedOrDamagedFiles) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  auto h = std::make_shared<TVeltoBackupToolHorario>();
  c->getVeltoBackupToolConf()->getHorarios().push_back(h);
  c->getVeltoUpdateToolConf()->gethorarios().push_back(1h);
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  const std::string valido = test::readFile(arquivo());
  // A valid file with one entry of each list to cut from. The loop below takes every prefix
  // shorter than fimRaiz + 14. The longest one lacks only the final ">" of the 15-character
  // closing tag, so each cut must fail.
  const std::size_t fimRaiz = valido.rfind("</configuracao>");

  // Every cut before the end of the root is an error, never a partial configuration.
  for (std::size_t n = 0; n < fimRaiz + 14; ++n) {
    EXPECT_THROW(carregar(valido.substr(0, n)), EXmlError) << "cut at " << n;
  }

  // Random damage: either a configuration or one of the store's errors.
  std::mt19937 gen(20170724);
  // The seed is fixed, so every run tries the same damaged files. Each one gets 1 to 8 random
  // bytes overwritten, and every fourth one is also truncated at a random point. A result other
  // than a configuration or an EConfigError fails the test, whether it is a crash or another kind
  // of exception.
  for (int i = 0; i < 400; ++i) {
    std::string dano = valido;
    const int trocas = 1 + static_cast<int>(gen() % 8);
    for (int k = 0; k < trocas; ++k) dano[gen() % dano.size()] = static_cast<char>(gen() % 256);
    if (i % 4 == 0) dano.resize(gen() % dano.size());
    try {
      carregar(dano);
    } catch (const EConfigError&) {
    }
  }
  for (int i = 0; i < 100; ++i) {
    // Up to 4095 random bytes with no XML structure at all.
    std::string lixo(gen() % 4096, '\0');
    for (char& ch : lixo) ch = static_cast<char>(gen() % 256);
    try {
      carregar(lixo);
    } catch (const EConfigError&) {
    }
  }

  // Very deep nesting.
  std::string fundo;
  // 200000 nested opening tags that are never closed, 600000 bytes in all. The load may refuse
  // them with EConfigError but must not crash.
  for (int i = 0; i < 200000; ++i) fundo += "<a>";
  try {
    carregar("<configuracao>" + fundo + "</configuracao>");
  } catch (const EConfigError&) {
  }
}

namespace {

// The first XML block after `titulo` in a document of the tree: what an administrator copies from it.
std::string xmlDoDocumento(const std::string& documento, const std::string& titulo) {
  // The document is read from the source tree. If the title or the fence is missing, the
  // expectation records a failure and an empty string is returned, which then fails to load in the
  // caller.
  const std::string texto = test::readFile(test::sourceDir() / platform::pathFromUtf8(documento));
  const std::size_t secao = texto.find(titulo);
  EXPECT_NE(secao, std::string::npos) << documento << ": " << titulo;
  if (secao == std::string::npos) return {};
  const std::size_t inicio = texto.find("```xml\n", secao);
  EXPECT_NE(inicio, std::string::npos) << documento << ": " << titulo;
  if (inicio == std::string::npos) return {};
  // The content starts 7 bytes after the fence, the length of "```xml\n", and runs to the next
  // fence.
  const std::size_t fim = texto.find("```", inicio + 7);
  return texto.substr(inicio + 7, fim - inicio - 7);
}

}  // namespace

TEST_F(VeltoConfiguracaoDao, TheReferenceExampleLoads) {
  // The example an administrator copies from the reference document must load. The checks include
  // the URL built as host, port and path, the default entry and the off-server copy section.
  const auto c = carregar(xmlDoDocumento("docs/configuration.md", "\n## Example"));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->getBancos().size(), 1u);
  EXPECT_EQ(c->getBancos()[0]->getUrl(), "localhost/3050:/srv/firebird/EMPRESA.FDB");
  EXPECT_EQ(c->getBancos()[0]->getPassword(), "3x#_kiv57-");
  EXPECT_EQ(c->getBancoPadrao(), c->getBancos()[0]);
  const auto bt = c->getVeltoBackupToolConf();
  EXPECT_EQ(bt->getUsuarioManutencao(), "backup_user");
  EXPECT_EQ(bt->getSenhaManutencao(), "s3cr3t-pass");
  EXPECT_EQ(bt->getQuantidade(), 7);
  ASSERT_EQ(bt->getHorarios().size(), 1u);
  EXPECT_EQ(bt->getHorarios()[0]->gethora(), 2h);
  EXPECT_EQ(bt->getHorarios()[0]->getdias(), kSegundaASexta);
  EXPECT_EQ(c->getUrlLogBackup(), urlLogBackupPadrao());
  const auto copia = bt->getCopiaExterna();
  ASSERT_NE(copia, nullptr);
  EXPECT_TRUE(copia->getativo());
  EXPECT_EQ(copia->getchaveSecreta(), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  EXPECT_EQ(copia->getestiloEndereco(), "virtual");
  EXPECT_EQ(copia->getdiasBloqueio(), 30);
}

TEST_F(VeltoConfiguracaoDao, TheReadmeMinimalConfigurationLoads) {
  // The minimal configuration from the README must load with its values. A time given without days
  // must still resolve to Monday to Friday.
  const auto c = carregar(xmlDoDocumento("README.md", "\n## Configuration"));
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->getBancos().size(), 1u);
  EXPECT_EQ(c->getBancos()[0]->getHostName(), "localhost");
  EXPECT_EQ(c->getBancos()[0]->getDataBase(), "/srv/firebird/EMPRESA.FDB");
  EXPECT_EQ(c->getBancoPadrao(), c->getBancos()[0]);
  const auto bt = c->getVeltoBackupToolConf();
  EXPECT_EQ(bt->getPrefixo(), "BKP_");
  EXPECT_EQ(bt->getExtensao(), "FBK");
  EXPECT_EQ(bt->getQuantidade(), 7);
  EXPECT_EQ(bt->getCaminho(), "/srv/backup/");
  EXPECT_EQ(bt->getCaminhoLog(), "/srv/backup/log/");
  EXPECT_EQ(bt->getUsuarioManutencao(), "backup_user");
  EXPECT_EQ(bt->getSenhaManutencao(), "s3cr3t-pass");
  ASSERT_EQ(bt->getHorarios().size(), 1u);
  const auto& horario = bt->getHorarios()[0];
  EXPECT_EQ(horario->gethora(), 2h);
  EXPECT_EQ(horario->getdias(), kSegundaASexta);
  EXPECT_TRUE(horario->getcompactar());
  EXPECT_TRUE(horario->getrestaurar());
  EXPECT_FALSE(horario->getsubstituir());
  // No CNPJ: no status reports.
  EXPECT_EQ(c->getCnpjEmpresa(), "");
}
