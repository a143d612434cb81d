// The store's tests that need Linux: file modes, links, FIFOs and devices, and a child process that a
// hang cannot stop.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "config/VeltoConfiguracaoDaoFixture.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

// Each of the three candidates must be refused with the same EConfigError: a configuration whose
// only entry has no default flag, an empty configuration, and null. Afterwards the file's bytes,
// its 0644 mode and the folder listing are checked, so a refused save neither touches the file nor
// leaves a temporary file beside it.
TEST_F(VeltoConfiguracaoDao, GravarWithoutADefaultDatabaseLeavesTheFileUntouched) {
  const std::string original = kDeclaracao + "<configuracao><cnpjEmpresa>original</cnpjEmpresa></configuracao>\r\n";
  test::writeFile(arquivo(), original);
  ::chmod(arquivo().c_str(), 0644);

  // This entry is built without the default flag, so the first candidate has an entry but still no
  // default.
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(std::make_shared<TVeltoBanco>());
  for (const IVeltoConfiguracaoPtr& semPadrao :
       std::vector<IVeltoConfiguracaoPtr>{c, std::make_shared<TVeltoConfiguracao>(), nullptr}) {
    try {
      TVeltoConfiguracaoDao::gravar(semPadrao, arquivo());
      ADD_FAILURE() << "saved without a default database";
    } catch (const EConfigError& e) {
      EXPECT_STREQ(e.what(), "Nenhum banco foi configurado como padrão");
    }
  }
  EXPECT_EQ(test::readFile(arquivo()), original);
  // The mode is compared with the permission bits only, so a refused save must not reset the 0644
  // given above.
  struct stat st {};
  ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(arquivosDaPasta(), std::vector<std::string>{"VeltoConfiguracao.xml"});

  // Two flagged entries save normally.
  c->getBancos().push_back(bancoPadrao());
  // The configuration now holds three entries, two of them flagged as default. gravar accepts more
  // than one flagged entry; its rule is only that at least one exists.
  c->getBancos().push_back(bancoPadrao());
  EXPECT_NO_THROW(TVeltoConfiguracaoDao::gravar(c, arquivo()));
  EXPECT_NE(test::readFile(arquivo()), original);
}

// Other programs of the suite share the file, possibly as another user: a save keeps who may read it.
TEST_F(VeltoConfiguracaoDao, GravarReplacesTheFileAtomicallyKeepingItsOwnerAndMode) {
  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  c->setCnpjEmpresa("novo");
  // A new file is for the service's user alone: it holds passwords in Base64 only.
  TVeltoConfiguracaoDao::gravar(c, arquivo());
  // The mask 07777 also takes in the setuid, setgid and sticky bits, so the new file must have
  // exactly 0600 and nothing more.
  struct stat novo {};
  ASSERT_EQ(::stat(arquivo().c_str(), &novo), 0);
  EXPECT_EQ(novo.st_mode & 07777, 0600u);

  // One existing file per case: the mode it is given before the save, and whether it is first
  // given to another owner.
  struct TCaso {
    mode_t modo;
    bool outroDono;  // owned by another user and group (only root may give a file another owner)
  };
  // A read-only 0400 file is still replaced, because the save renames a new file into place rather
  // than opening the old one for writing. The 0640 case also changes the owner.
  for (const TCaso caso : {TCaso{0644, false}, TCaso{0640, true}, TCaso{0400, false}}) {
    SCOPED_TRACE(std::to_string(caso.modo) + (caso.outroDono ? " outro dono" : ""));
    // Without root the chown below would fail, so only that case is skipped, not the whole loop.
    if (caso.outroDono && ::geteuid() != 0) continue;
    test::writeFile(arquivo(), "<configuracao/>");
    ASSERT_EQ(::chmod(arquivo().c_str(), caso.modo), 0);
    if (caso.outroDono) {
      // The uid and gid are arbitrary values; chown does not require them to exist. The checks
      // below then expect the saved file to carry them over.
      ASSERT_EQ(::chown(arquivo().c_str(), 12345, 54321), 0);
    }
    struct stat antes {};
    ASSERT_EQ(::stat(arquivo().c_str(), &antes), 0);

    TVeltoConfiguracaoDao::gravar(c, arquivo());

    struct stat depois {};
    ASSERT_EQ(::stat(arquivo().c_str(), &depois), 0);
    EXPECT_EQ(depois.st_mode & 07777, caso.modo);
    EXPECT_EQ(depois.st_uid, antes.st_uid);
    EXPECT_EQ(depois.st_gid, antes.st_gid);
    EXPECT_NE(depois.st_ino, antes.st_ino);  // a new file renamed into place, not rewritten in place
    EXPECT_EQ(arquivosDaPasta(), std::vector<std::string>{"VeltoConfiguracao.xml"});
    // Reloading confirms that the renamed file holds the new content and not the "<configuracao/>"
    // written above.
    EXPECT_EQ(TVeltoConfiguracaoDao::buscar(arquivo())->getCnpjEmpresa(), "novo");
  }

  // A file that cannot be written: an error naming it, nothing left behind.
  fs::create_directory(FTemp / "pasta.xml");
  // The folder is not empty, so a save whose target path names a folder must fail. The listing
  // that follows shows that the temporary file made on the way was removed.
  test::writeFile(FTemp / "pasta.xml" / "dentro", "x");
  try {
    TVeltoConfiguracaoDao::gravar(c, FTemp / "pasta.xml");
    ADD_FAILURE() << "saved over a folder";
  } catch (const EXmlError& e) {
    EXPECT_NE(std::string(e.what()).find("pasta.xml"), std::string::npos) << e.what();
  }
  EXPECT_EQ(arquivosDaPasta(), (std::vector<std::string>{"VeltoConfiguracao.xml", "pasta.xml"}));
  // A path whose parent folder does not exist fails with the same exception type, not with a
  // filesystem error.
  EXPECT_THROW(TVeltoConfiguracaoDao::gravar(c, FTemp / "falta" / "VeltoConfiguracao.xml"), EXmlError);
}

// A user who may replace the file but not give the new one its owner saves nothing: the other program
// would lose the file.
TEST_F(VeltoConfiguracaoDao, GravarThatCannotKeepTheOwnerLeavesTheFileUntouched) {
  // Only root can create a file owned by another user and then drop to an unprivileged one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  // The root folder is opened for traversal and FTemp for writing by anyone. That way the
  // unprivileged child can create its temporary file, and the only thing it cannot do is keep the
  // original owner.
  ASSERT_EQ(::chmod(FRaiz.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(FTemp.c_str(), 0777), 0);
  const std::string original = kDeclaracao + "<configuracao><cnpjEmpresa>original</cnpjEmpresa></configuracao>\n";
  test::writeFile(arquivo(), original);
  ASSERT_EQ(::chmod(arquivo().c_str(), 0644), 0);
  // The user change happens in a child process. setuid from root cannot be undone, and running it
  // in the test process would leave the rest of the suite without privileges. The lambda's string
  // is what comes back to the test.
  const std::string erro = inChildThatCannotHang([this] {
    // nobody, who may write the folder but is not the file's owner.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid falhou");
    auto c = std::make_shared<TVeltoConfiguracao>();
    c->getBancos().push_back(bancoPadrao());
    try {
      TVeltoConfiguracaoDao::gravar(c, arquivo());
      return std::string("gravou");
    } catch (const EXmlError& e) {
      return std::string(e.what());
    }
  });
  // The error names the full path and gives the reason. The two checks after it show that the
  // refusal happens before the original file is replaced, and that the temporary file is cleaned
  // up.
  EXPECT_NE(erro.find("Não foi possível gravar o arquivo " + arquivo().string() +
                      ": o dono e o grupo do arquivo não podem ser mantidos por este usuário"),
            std::string::npos)
      << erro;
  EXPECT_EQ(test::readFile(arquivo()), original);
  EXPECT_EQ(arquivosDaPasta(), std::vector<std::string>{"VeltoConfiguracao.xml"});
}

// The save goes through a link to a file in another folder. The link must still be a link
// afterwards, and the new content must be found at the target. So the new file is renamed over the
// target and not over the link.
TEST_F(VeltoConfiguracaoDao, GravarThroughASymbolicLinkReplacesTheTargetAndKeepsTheLink) {
  fs::create_directory(FTemp / "real");
  const fs::path alvo = FTemp / "real" / "VeltoConfiguracao.xml";
  test::writeFile(alvo, "<configuracao/>");
  const fs::path link = FTemp / "link.xml";
  fs::create_symlink(alvo, link);

  auto c = std::make_shared<TVeltoConfiguracao>();
  c->getBancos().push_back(bancoPadrao());
  c->setCnpjEmpresa("pelo link");
  TVeltoConfiguracaoDao::gravar(c, link);

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(TVeltoConfiguracaoDao::buscar(alvo)->getCnpjEmpresa(), "pelo link");
}

// Each case puts something at the configuration path that must not be read: a FIFO, a folder, a
// link to a character device, or a regular file one byte over the limit. The error text must name
// the path and give the reason.
TEST_F(VeltoConfiguracaoDao, OnlyARegularFileOfBoundedSizeIsReadAndNothingBlocks) {
  struct Caso {
    std::string nome;
    std::function<void(const fs::path&)> criar;
    std::string motivo;
  };
  const std::vector<Caso> casos = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "não é um arquivo comum (FIFO)"},
      {"pasta", [](const fs::path& p) { fs::create_directory(p); }, "não é um arquivo comum (pasta)"},
      {"link para /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "não é um arquivo comum (dispositivo de caracteres)"},
      {"esparso acima do limite",
       [](const fs::path& p) {
         test::writeFile(p, "<configuracao/>");
         // resize_file grows the file to one byte past the limit without writing the data. Only
         // the reported size can trip the check; reading the content would not.
         fs::resize_file(p, kTamanhoMaximoConfiguracao + 1);
       },
       "maior que o limite de 4 MiB"},
  };
  for (const Caso& caso : casos) {
    fs::remove_all(arquivo());
    caso.criar(arquivo());
    // Opening a FIFO for reading blocks until a writer appears, and /dev/zero never ends. The load
    // therefore runs in a child that a hang cannot stop, and the test expects an error message and
    // not a timeout.
    const std::string msg = inChildThatCannotHang([&] { return erroAoCarregar(arquivo()); });
    EXPECT_EQ(msg, "Arquivo de configuração " + platform::utf8FromPath(arquivo()) + " inválido: " + caso.motivo)
        << caso.nome;
  }

  // A file of exactly the limit is read.
  fs::remove_all(arquivo());
  const std::string inicio = "<configuracao><cnpjEmpresa>1</cnpjEmpresa>";
  const std::string fim = "</configuracao>";
  // The padding makes the whole text exactly kTamanhoMaximoConfiguracao bytes. The opening part is
  // 42 bytes, the closing tag 15, and the spaces fill the rest, so the limit itself is inclusive.
  const auto c = carregar(inicio + std::string(kTamanhoMaximoConfiguracao - inicio.size() - fim.size(), ' ') + fim);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getCnpjEmpresa(), "1");
}

// The store checks the path before it opens it; a file swapped in between is judged by what was opened.
TEST_F(VeltoConfiguracaoDao, TheReadJudgesTheOpenedFileAndStopsPastTheLimit) {
  // tipo is the type readRegularFile must report for the opened file, and grandeDemais is whether
  // it must flag it as over the limit.
  struct Caso {
    std::string nome;
    std::function<void(const fs::path&)> criar;
    fs::file_type tipo;
    bool grandeDemais;
  };
  // All cases use a limit of 10 bytes. The last one writes 11, one past the limit.
  const std::vector<Caso> casos = {
      {"FIFO sem escritor", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo,
       false},
      {"pasta", [](const fs::path& p) { fs::create_directory(p); }, fs::file_type::directory, false},
      {"link para /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, fs::file_type::character,
       false},
      {"um byte acima", [](const fs::path& p) { test::writeFile(p, std::string(11, 'x')); }, fs::file_type::regular,
       true},
  };
  for (const Caso& caso : casos) {
    fs::remove_all(arquivo());
    caso.criar(arquivo());
    // The child encodes the whole result as a string. The expected text has only the type number
    // and " grande", so no case may return content or set an error code. That includes the FIFO
    // without a writer, whose open must not block.
    const std::string resultado = inChildThatCannotHang([&] {
      std::error_code ec;
      const platform::TRegularFileRead lido = platform::readRegularFile(arquivo(), 10, ec);
      return std::to_string(static_cast<int>(lido.type)) + (lido.tooLarge ? " grande" : "") +
             (lido.content.empty() ? "" : " lido") + (ec ? " " + ec.message() : "");
    });
    EXPECT_EQ(resultado, std::to_string(static_cast<int>(caso.tipo)) + (caso.grandeDemais ? " grande" : ""))
        << caso.nome;
  }

  fs::remove_all(arquivo());
  // Exactly 10 bytes with a limit of 10 are read in full with no error: the bound is inclusive
  // here too.
  test::writeFile(arquivo(), std::string(10, 'x'));
  std::error_code ec;
  EXPECT_EQ(platform::readRegularFile(arquivo(), 10, ec).content, std::string(10, 'x'));
  EXPECT_FALSE(ec);
  fs::remove_all(arquivo());
  // A missing file is reported as type none with ENOENT in the error code, not as an exception.
  EXPECT_EQ(platform::readRegularFile(arquivo(), 10, ec).type, fs::file_type::none);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}
