/*
 * Tests the e-mail list dialog TfrmValidaEmails and the executarValidaEmails run through Qt. The
 * fixture shows the form, waits until it is exposed and active, finds its children by object name
 * and puts the focus in the edit. Each test then types and clicks with QTest and reads the results
 * back from the model, the status panel and the buttons' states. The executarValidaEmails tests
 * queue their key presses and clicks on a zero-delay timer, which can only fire once events are
 * processed inside that call. They then check its return code (0, 1 or 2) and what it wrote to the
 * stream.
 */
#include "forms/FrmValidaEmails.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <sstream>
#include <vector>

#include <unistd.h>
#include <ext/stdio_filebuf.h>

namespace velto {
namespace {

// Where the picture of a filled dialog goes, for a person to look at.
#ifndef VELTO_CAPTURA_VALIDA_EMAILS
#error "VELTO_CAPTURA_VALIDA_EMAILS names the path of the picture"
#endif

// Keeping a third outcome means a mark that is neither clearly green nor clearly red fails the
// equality checks instead of passing as one of them.
enum class TCor { Verde, Vermelha, Outra };

// The colour of a mark, read above its centre (the centre holds the white tick or cross).
TCor corDaMarca(const QPixmap& marca) {
  // On a 16x16 mark, x 8 is the middle column and y 3 sits above the centre. For example,
  // (40,160,60) gives Verde, (200,50,50) gives Vermelha and a grey (128,128,128) gives Outra.
  const QColor c = marca.toImage().pixelColor(8, 3);
  if (c.green() > 120 && c.red() < 100) return TCor::Verde;
  if (c.red() > 160 && c.green() < 100) return TCor::Vermelha;
  return TCor::Outra;
}

class FrmValidaEmailsTest : public testing::Test {
 protected:
  // The order matters: the window must be exposed and active before focus and key events behave as
  // they do for a user, and tests such as the hasFocus check depend on that.
  void SetUp() override {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edtTexto = filho<QLineEdit>("edtTexto");
    btnAdicionar = filho<QPushButton>("btnAdicionar");
    btnRemover = filho<QPushButton>("btnRemover");
    btnConfirmar = filho<QPushButton>("btnConfirmar");
    btnCancelar = filho<QPushButton>("btnCancelar");
    grdGrade = filho<QTableView>("grdGrade");
    stbBarraStatus = filho<QStatusBar>("stbBarraStatus");
    painel = filho<QLabel>("stbBarraStatusPainel");
    edtTexto->setFocus();
  }

  // Looks a child up by its objectName. If it is missing, a non-fatal failure naming it is
  // recorded and the test goes on.
  template <typename T>
  T* filho(const char* nome) {
    T* w = form.findChild<T*>(QString::fromUtf8(nome));
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }

  // Types the text and presses Enter, as a person would.
  void digitarEConfirmar(const QString& texto) {
    // keyClicks sends one key event per character, so handlers tied to each text change run as
    // they would during typing.
    QTest::keyClicks(edtTexto, texto);
    QTest::keyClick(edtTexto, Qt::Key_Return);
  }

  QString status() const { return painel->text(); }
  // Column 0 holds the address as display text; column 1 holds the mark as a DecorationRole
  // pixmap, which marcaNaLinha reads.
  QString emailNaLinha(int linha) const { return grdGrade->model()->index(linha, 0).data().toString(); }
  TCor marcaNaLinha(int linha) const {
    return corDaMarca(grdGrade->model()->index(linha, 1).data(Qt::DecorationRole).value<QPixmap>());
  }
  void clicarLinha(int linha) {
    // The click lands at the centre of the row's address cell, in viewport coordinates, which are
    // the ones mouseClick on the viewport expects.
    const QRect r = grdGrade->visualRect(grdGrade->model()->index(linha, 0));
    QTest::mouseClick(grdGrade->viewport(), Qt::LeftButton, {}, r.center());
  }

  // gtest builds a new fixture for each TEST_F, so every test starts from a freshly built dialog.
  TfrmValidaEmails form;
  QLineEdit* edtTexto = nullptr;
  QPushButton* btnAdicionar = nullptr;
  QPushButton* btnRemover = nullptr;
  QPushButton* btnConfirmar = nullptr;
  QPushButton* btnCancelar = nullptr;
  QTableView* grdGrade = nullptr;
  QStatusBar* stbBarraStatus = nullptr;
  QLabel* painel = nullptr;
};

TEST_F(FrmValidaEmailsTest, OpensWithItsControlsTextsAndStates) {
  // No caption text, and not an empty title either, which Qt would replace by the program's name.
  EXPECT_EQ(form.windowTitle(), QStringLiteral(" "));
  // The platform window's title is compared when a native handle exists, because that is the
  // caption actually shown.
  EXPECT_NE(form.windowHandle() ? form.windowHandle()->title() : form.windowTitle(),
            QCoreApplication::applicationName());
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.size(), QSize(569, 300));
  // A tolerance of 2 in summed x and y offsets allows for integer rounding when the centres of odd
  // sizes are computed.
  EXPECT_LE((form.frameGeometry().center() - form.screen()->availableGeometry().center()).manhattanLength(), 2)
      << "centred on the screen";
  EXPECT_EQ(btnAdicionar->text(), "Adicionar");
  EXPECT_EQ(btnRemover->text(), "Remover");
  EXPECT_EQ(btnConfirmar->text(), "Confirmar");
  EXPECT_EQ(btnCancelar->text(), "Cancelar");
  EXPECT_EQ(edtTexto->text(), "");
  EXPECT_FALSE(btnAdicionar->isEnabled());
  EXPECT_FALSE(btnRemover->isEnabled());
  EXPECT_FALSE(btnConfirmar->isEnabled());
  EXPECT_TRUE(btnCancelar->isEnabled());
  EXPECT_TRUE(btnAdicionar->isDefault());
  EXPECT_EQ(status(), "");
  EXPECT_EQ(grdGrade->model()->rowCount(), 0);
  EXPECT_EQ(grdGrade->model()->columnCount(), 2);
  EXPECT_EQ(grdGrade->model()->headerData(0, Qt::Horizontal).toString(), "Email");
  EXPECT_EQ(grdGrade->model()->headerData(1, Qt::Horizontal).toString(), "Verificado");
  EXPECT_EQ(grdGrade->horizontalHeader()->sectionSize(1), 61);
  // The email column takes whatever width the fixed 61 leaves: a 500-pixel viewport gives 439 to
  // column 0.
  EXPECT_EQ(grdGrade->horizontalHeader()->sectionSize(0) + 61, grdGrade->viewport()->width()) << "fitted";
  EXPECT_EQ(grdGrade->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(grdGrade->horizontalHeader()->sectionsMovable());
  EXPECT_FALSE(grdGrade->isSortingEnabled());
  EXPECT_EQ(TfrmValidaEmails::textoSemDados(), "<Sem dados para exibir>");
  EXPECT_EQ(form.inMinimoValidacao(), 0);
  EXPECT_EQ(form.Emails(), "");
}

TEST_F(FrmValidaEmailsTest, TabGoesThroughTheControlsInOrder) {
  const QList<QWidget*> ordem = {edtTexto, btnAdicionar, btnRemover, grdGrade, btnConfirmar, btnCancelar};
  for (qsizetype i = 0; i + 1 < ordem.size(); ++i) {
    QWidget* w = ordem[i]->nextInFocusChain();
    while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
    EXPECT_EQ(w, ordem[i + 1]) << i;
  }
  EXPECT_EQ(stbBarraStatus->focusPolicy(), Qt::NoFocus);
}

TEST_F(FrmValidaEmailsTest, EnterAddsTheTypedAddressAndEverythingIsCurrentAtOnce) {
  QTest::keyClicks(edtTexto, "ana@empresa.com.br");
  EXPECT_TRUE(btnAdicionar->isEnabled());
  QTest::keyClick(edtTexto, Qt::Key_Return);
  EXPECT_EQ(grdGrade->model()->rowCount(), 1);
  EXPECT_EQ(emailNaLinha(0), "ana@empresa.com.br");
  EXPECT_EQ(marcaNaLinha(0), TCor::Verde);
  // The cell carries no display text, only the image and, as another test shows, an accessible
  // text.
  EXPECT_EQ(grdGrade->model()->index(0, 1).data(Qt::DisplayRole), QVariant()) << "only the image shows";
  EXPECT_EQ(status(), "Válidos: 1 / Inválidos: 0");
  EXPECT_TRUE(btnRemover->isEnabled());
  EXPECT_TRUE(btnConfirmar->isEnabled());
  EXPECT_EQ(edtTexto->text(), "");
  EXPECT_FALSE(btnAdicionar->isEnabled());
  EXPECT_TRUE(edtTexto->hasFocus());
  EXPECT_EQ(grdGrade->currentIndex().row(), 0);

  QTest::keyClick(edtTexto, Qt::Key_Return);
  EXPECT_EQ(grdGrade->model()->rowCount(), 1) << "Enter on an empty edit adds nothing";
  EXPECT_TRUE(form.isVisible()) << "nor does it press Confirmar or Cancelar";
  // A result of 0 means the dialog was neither accepted nor rejected.
  EXPECT_EQ(form.result(), 0);
}

TEST_F(FrmValidaEmailsTest, ClickingTheButtonsAddsAndRemoves) {
  digitarEConfirmar("ana@empresa.com");
  QTest::keyClicks(edtTexto, "sem-arroba");
  QTest::mouseClick(btnAdicionar, Qt::LeftButton);
  EXPECT_EQ(marcaNaLinha(1), TCor::Vermelha);
  EXPECT_EQ(grdGrade->model()->index(1, 1).data(Qt::AccessibleTextRole).toString(), "Não");
  EXPECT_EQ(status(), "Válidos: 1 / Inválidos: 1");
  EXPECT_EQ(grdGrade->currentIndex().row(), 1) << "the new row is current";

  QTest::mouseClick(btnRemover, Qt::LeftButton);
  EXPECT_EQ(grdGrade->model()->rowCount(), 1);
  EXPECT_EQ(emailNaLinha(0), "ana@empresa.com");
  EXPECT_EQ(status(), "Válidos: 1 / Inválidos: 0");
  QTest::mouseClick(btnRemover, Qt::LeftButton);
  EXPECT_EQ(grdGrade->model()->rowCount(), 0);
  EXPECT_EQ(status(), "Nenhum email para verificar.");
  EXPECT_FALSE(btnRemover->isEnabled());
  EXPECT_FALSE(btnConfirmar->isEnabled());
}

TEST_F(FrmValidaEmailsTest, ChoosingARowInTheListMakesItTheOneRemoved) {
  for (const char* e : {"a@x.com", "b", "c@x.com"}) digitarEConfirmar(e);
  const QString antes = status();
  clicarLinha(0);
  EXPECT_EQ(grdGrade->currentIndex().row(), 0);
  EXPECT_EQ(status(), antes) << "moving keeps the counts";
  EXPECT_TRUE(btnRemover->isEnabled());
  QTest::mouseClick(btnRemover, Qt::LeftButton);
  EXPECT_EQ(emailNaLinha(0), "b");
  EXPECT_EQ(emailNaLinha(1), "c@x.com");
  // Removing row 0 of three makes the former row 1, "b", the current row 0.
  EXPECT_EQ(grdGrade->currentIndex().row(), 0) << "the next row is current";
  EXPECT_EQ(status(), "Válidos: 1 / Inválidos: 1");
  // Only addresses with a green mark are returned: "b" is left out.
  EXPECT_EQ(form.Emails(), "c@x.com");
  EXPECT_EQ(grdGrade->currentIndex().row(), 0) << "Emails keeps the current row";
}

TEST_F(FrmValidaEmailsTest, MinimumLengthDecidesWhenAdicionarIsEnabled) {
  form.setInMinimoValidacao(5);
  const QString texto = "abcdef";
  // With a minimum of 5, Adicionar turns on only at the sixth character (i == 5), so the text must
  // be longer than the minimum. Backspace back to five characters turns it off again.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(edtTexto, texto[i].toLatin1());
    EXPECT_EQ(btnAdicionar->isEnabled(), i == 5) << "after character " << i + 1;
  }
  QTest::keyClick(edtTexto, Qt::Key_Backspace);
  EXPECT_FALSE(btnAdicionar->isEnabled());
}

TEST_F(FrmValidaEmailsTest, EmptyListShowsItsText) {
  // Something is drawn over the empty list's background: at first, and again once the last row is gone.
  const auto tracosDeTexto = [&] {
    // The background colour is sampled near the bottom-left corner, away from any centred text.
    // The lambda then counts the pixels in the top 40 rows and middle half that differ from it;
    // more than 20 means something was drawn.
    const QImage img = grdGrade->viewport()->grab().toImage();
    const QColor fundo = img.pixelColor(1, img.height() - 2);
    int n = 0;
    for (int y = 0; y < std::min(img.height(), 40); ++y)
      for (int x = img.width() / 4; x < img.width() * 3 / 4; ++x)
        if (img.pixelColor(x, y) != fundo) ++n;
    return n;
  };
  EXPECT_GT(tracosDeTexto(), 20);
  digitarEConfirmar("zz");
  QTest::mouseClick(btnRemover, Qt::LeftButton);
  EXPECT_GT(tracosDeTexto(), 20) << "again after the last row went";
}

TEST_F(FrmValidaEmailsTest, ResizingKeepsTheArrangement) {
  // The distances to the right and bottom edges are taken before the resize so they can be
  // compared with the distances after it.
  const QRect dialogo0 = form.rect();
  const int direita0 = dialogo0.right() - btnCancelar->geometry().right();
  const int baixo0 = dialogo0.bottom() - btnConfirmar->geometry().bottom();
  const QSize grade0 = grdGrade->size();
  form.resize(800, 500);
  // Processing pending events lets the new size reach the layout before the geometries are read.
  QTest::qWait(0);
  EXPECT_EQ(form.rect().right() - btnCancelar->geometry().right(), direita0);
  EXPECT_EQ(form.rect().right() - btnRemover->geometry().right(), direita0);
  EXPECT_EQ(form.rect().bottom() - btnConfirmar->geometry().bottom(), baixo0);
  EXPECT_EQ(btnCancelar->size(), QSize(75, 25));
  // The grid grows by exactly the dialog's growth: 800 - 569 = 231 wide and 500 - 300 = 200 high.
  EXPECT_EQ(grdGrade->size(), grade0 + QSize(231, 200));
  EXPECT_EQ(stbBarraStatus->geometry().bottom(), form.rect().bottom());
  EXPECT_EQ(grdGrade->horizontalHeader()->sectionSize(1), 61);
  EXPECT_EQ(grdGrade->horizontalHeader()->sectionSize(0) + 61, grdGrade->viewport()->width());
}

TEST_F(FrmValidaEmailsTest, PictureOfAFilledDialog) {
  for (const char* e : {"ana.souza@empresa.com.br", "Bruno+vendas@Loja-Online.com", "carlos@empresa"})
    digitarEConfirmar(e);
  EXPECT_EQ(marcaNaLinha(0), TCor::Verde);
  EXPECT_EQ(marcaNaLinha(1), TCor::Verde);
  EXPECT_EQ(marcaNaLinha(2), TCor::Vermelha);
  EXPECT_EQ(status(), "Válidos: 2 / Inválidos: 1");
  EXPECT_EQ(form.Emails(), "ana.souza@empresa.com.br;Bruno+vendas@Loja-Online.com");

  // The path comes from the compile-time definition checked by the #error above.
  const QString caminho = QString::fromUtf8(VELTO_CAPTURA_VALIDA_EMAILS);
  ASSERT_TRUE(QDir().mkpath(QFileInfo(caminho).path()));
  const QPixmap imagem = form.grab();
  ASSERT_TRUE(imagem.save(caminho, "PNG")) << caminho.toStdString();
  // More than 1000 bytes shows that an actual picture was written, not an empty or header-only
  // file.
  EXPECT_GT(QFileInfo(caminho).size(), 1000);
}

TEST(FrmValidaEmailsMarcas, GreenForValidRedForInvalidAt16By16) {
  TfrmValidaEmails form;
  // Index 0 is the green mark for a valid address and index 1 the red one for an invalid address,
  // as corDaMarca checks below.
  ASSERT_EQ(form.imgVerifica().size(), 2);
  EXPECT_EQ(form.imgVerifica()[0].size(), QSize(16, 16));
  EXPECT_EQ(form.imgVerifica()[1].size(), QSize(16, 16));
  EXPECT_EQ(corDaMarca(form.imgVerifica()[0]), TCor::Verde);
  EXPECT_EQ(corDaMarca(form.imgVerifica()[1]), TCor::Vermelha);
}

// Once the dialog runs: types each address with Enter after it, then clicks "Confirmar".
void confirmarQuandoAberto(TfrmValidaEmails& form, std::vector<const char*> enderecos) {
  // The form is captured by reference and the addresses by copy. With &form as the context object,
  // Qt drops the call if the form is destroyed before the timer fires.
  QTimer::singleShot(0, &form, [&form, enderecos] {
    auto* edt = form.findChild<QLineEdit*>("edtTexto");
    for (const char* e : enderecos) {
      QTest::keyClicks(edt, e);
      QTest::keyClick(edt, Qt::Key_Return);
    }
    QTest::mouseClick(form.findChild<QPushButton*>("btnConfirmar"), Qt::LeftButton);
  });
}

// The executable's run: "Confirmar" writes the valid addresses and gives 0; "Cancelar" and closing give 1.
TEST(ExecutarValidaEmails, ConfirmarWritesTheValidAddresses) {
  TfrmValidaEmails form;
  confirmarQuandoAberto(form, {"a@x.com", "ruim", "b@y.com.br"});
  std::ostringstream saida;
  // "ruim" is invalid and is left out; the valid ones are joined by ';' and end with a newline.
  EXPECT_EQ(executarValidaEmails(form, saida), 0);
  EXPECT_EQ(saida.str(), "a@x.com;b@y.com.br\n");
}

TEST(ExecutarValidaEmails, CancelarAndClosingGiveOneAndWriteNothing) {
  for (bool fechar : {false, true}) {
    TfrmValidaEmails form;
    // Capturing by reference is enough here, because the dialog runs and ends within this loop
    // iteration while form and fechar are still alive.
    QTimer::singleShot(0, &form, [&] {
      auto* edt = form.findChild<QLineEdit*>("edtTexto");
      QTest::keyClicks(edt, "a@x.com");
      QTest::keyClick(edt, Qt::Key_Return);
      if (fechar) form.close();
      else QTest::mouseClick(form.findChild<QPushButton*>("btnCancelar"), Qt::LeftButton);
    });
    std::ostringstream saida;
    EXPECT_EQ(executarValidaEmails(form, saida), 1) << fechar;
    EXPECT_EQ(saida.str(), "") << fechar;
  }
}

TEST(ExecutarValidaEmails, AFailedWriteIsNoSuccess) {
  TfrmValidaEmails form;
  confirmarQuandoAberto(form, {"a@x.com"});
  std::ostringstream saida;
  // With badbit set in advance, the write cannot succeed, and the run must report 2 even though
  // Confirmar was pressed.
  saida.setstate(std::ios::badbit);
  EXPECT_EQ(executarValidaEmails(form, saida), 2);
}

// A script that stopped reading: the write fails with 2 instead of the process ending on SIGPIPE. Run in a
// child process, so the signal's disposition does not outlive the test.
TEST(ExecutarValidaEmails, AReaderThatWentAwayIsAFailedWrite) {
  // The threadsafe style starts the test binary again to run only this test in the child, instead
  // of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto executar = [] {
    int tubo[2];
    // Closing the only read end makes any write to tubo[1] fail with a broken pipe. Exit code 3
    // marks a failure in setting up the pipe, which differs from the expected 2.
    if (::pipe(tubo) != 0 || ::close(tubo[0]) != 0) std::_Exit(3);
    // The libstdc++ stdio_filebuf turns the raw file descriptor into a stream buffer that the
    // ostream can write through.
    __gnu_cxx::stdio_filebuf<char> buffer(tubo[1], std::ios::out);
    std::ostream saida(&buffer);
    TfrmValidaEmails form;
    confirmarQuandoAberto(form, {"a@x.com"});
    // _Exit ends the child at once with the run's code, running no destructors or atexit handlers.
    std::_Exit(executarValidaEmails(form, saida));
  };
  // The empty pattern accepts any standard error output; only the exit code 2 is checked.
  EXPECT_EXIT(executar(), testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace velto
