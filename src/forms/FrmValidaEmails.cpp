/*
 * Runs the e-mail list dialog in Qt Widgets over the state held in FNucleo. The constructor builds
 * the controls and connects them to handlers; each handler forwards the action to FNucleo and then
 * calls sincronizar, which copies the core's state back into the list, edit, buttons and status
 * bar. The table's aoNotificarControles callback also calls sincronizar. TModeloEmails reads rows
 * straight from cdsTextos and resets only when the table's versao changes. FSincronizando stops
 * the signals that sincronizar itself causes from coming back as user actions.
 */
#include "forms/FrmValidaEmails.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <ostream>

#include "platform/Processos.h"

namespace velto {
namespace {

// Model column indices; the delegate, header resize modes and data() all branch on these.
constexpr int kColunaEmail = 0;
constexpr int kColunaVerificado = 1;

// Passing the byte count builds the QString from exactly the string's bytes, without relying on a
// terminator.
QString deUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A filled 16 by 16 circle with a white tick (valid) or cross (invalid).
QPixmap desenharMarca(bool valido) {
  QPixmap imagem(16, 16);
  imagem.fill(Qt::transparent);
  QPainter p(&imagem);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(valido ? QColor(0x2E, 0xA0, 0x43) : QColor(0xD9, 0x30, 0x25));
  // Inset by half a pixel so the antialiased edge of the 15-pixel circle stays inside the 16 by 16
  // image.
  p.drawEllipse(QRectF(0.5, 0.5, 15.0, 15.0));
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  if (valido) {
    const QPointF tique[] = {{4.3, 8.3}, {6.9, 10.9}, {11.7, 5.3}};
    p.drawPolyline(tique, 3);
  } else {
    p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
    p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
  }
  return imagem;
}

// The "Verificado" column shows only the mark, centred in its cell.
class TDelegateMarca : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override {
    // The style draws a copy stripped of icon and text, so only background, selection and focus
    // are painted; otherwise the mark would also appear at the cell's left beside the centred one.
    QStyleOptionViewItem opt(opcao);
    initStyleOption(&opt, indice);
    opt.icon = QIcon();
    opt.features &= ~QStyleOptionViewItem::HasDecoration;
    opt.text.clear();
    const QWidget* w = opt.widget;
    (w != nullptr ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
    // A null Verificado gives no DecorationRole value, so the cell keeps just its background.
    const QPixmap marca = indice.data(Qt::DecorationRole).value<QPixmap>();
    if (marca.isNull()) return;
    // The target uses the pixmap's logical size, so a pixmap with a device pixel ratio above 1 is
    // not drawn enlarged.
    QRect alvo(QPoint(0, 0), marca.deviceIndependentSize().toSize());
    alvo.moveCenter(opt.rect.center());
    p->drawPixmap(alvo, marca);
  }
};

// A list that says so when it has no rows.
class TGradeEmails : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  void paintEvent(QPaintEvent* evento) override {
    QTableView::paintEvent(evento);
    // Draws the placeholder over the empty viewport only after the base paint, and only when a
    // model is set and has no rows.
    if (model() == nullptr || model()->rowCount() > 0) return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(viewport()->rect().adjusted(4, 8, -4, -4), Qt::AlignHCenter | Qt::AlignTop,
               TfrmValidaEmails::textoSemDados());
  }
};

}  // namespace

// The rows of the table as the list shows them; reloaded only when rows were stored or deleted.
class TModeloEmails : public QAbstractTableModel {
 public:
  TModeloEmails(const TVeltoClientDataSet& tabela, const QList<QPixmap>& marcas, QObject* pai)
      : QAbstractTableModel(pai), FTabela(tabela), FMarcas(marcas) {}

  // A reset makes the view query rows again and drops its current index, which sincronizar then
  // restores; skipping it while versao is unchanged keeps selection and scroll steady across
  // repeated calls.
  void recarregar() {
    if (FVersao == FTabela.versao()) return;
    beginResetModel();
    FVersao = FTabela.versao();
    endResetModel();
  }

  int rowCount(const QModelIndex& pai = {}) const override {
    // A child index or an inactive table has no rows.
    return pai.isValid() || !FTabela.Active() ? 0 : FTabela.RecordCount();
  }
  int columnCount(const QModelIndex& pai = {}) const override { return pai.isValid() ? 0 : 2; }

  Qt::ItemFlags flags(const QModelIndex& indice) const override {
    return indice.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override {
    if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole) return {};
    return secao == kColunaEmail ? QStringLiteral("Email") : QStringLiteral("Verificado");
  }

  QVariant data(const QModelIndex& indice, int papel) const override {
    // A row past the table's current count gives an empty value rather than reading the table.
    if (!indice.isValid() || indice.row() >= rowCount()) return {};
    if (indice.column() == kColunaEmail) {
      if (papel != Qt::DisplayRole) return {};
      return deUtf8(valorTexto(FTabela.valorLinha(indice.row(), "Email"), {}));
    }
    const TValor v = FTabela.valorLinha(indice.row(), "Verificado");
    // A null Verificado shows neither a mark nor accessible text.
    if (valorNulo(v)) return {};
    const bool valido = valorInteiro(v) == 1;
    // Index 0 is the valid mark and 1 the invalid one, the order set in the constructor.
    if (papel == Qt::DecorationRole) return FMarcas.at(valido ? 0 : 1);
    // Named for screen readers; the list itself shows only the mark.
    if (papel == Qt::AccessibleTextRole) return valido ? QStringLiteral("Sim") : QStringLiteral("Não");
    return {};
  }

 private:
  // Both references point at members of the form, so the model must be destroyed before them; the
  // destructor deletes it explicitly.
  const TVeltoClientDataSet& FTabela;
  const QList<QPixmap>& FMarcas;
  // The table version last shown; recarregar compares against it.
  std::uint64_t FVersao = 0;
};

TfrmValidaEmails::TfrmValidaEmails(QWidget* parent) : QDialog(parent) {
  // The form has no caption. Qt shows the program's name in place of an empty title, so a blank one
  // stands for it.
  setWindowTitle(QStringLiteral(" "));
  // No minimize button among the flags.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
  // Filled before the model is made, since the model keeps a reference to this list.
  FimgVerifica = {desenharMarca(true), desenharMarca(false)};

  edtTexto = new QLineEdit(this);
  edtTexto->setObjectName(QStringLiteral("edtTexto"));

  const auto botao = [this](const char* texto, const char* nome) {
    auto* b = new QPushButton(QString::fromUtf8(texto), this);
    b->setObjectName(QString::fromUtf8(nome));
    b->setFixedSize(75, 25);
    return b;
  };
  btnAdicionar = botao("Adicionar", "btnAdicionar");
  // Makes Enter in the edit press "Adicionar".
  btnAdicionar->setDefault(true);
  btnRemover = botao("Remover", "btnRemover");
  btnConfirmar = botao("Confirmar", "btnConfirmar");
  btnCancelar = botao("Cancelar", "btnCancelar");

  FModelo = new TModeloEmails(FNucleo.cdsTextos(), FimgVerifica, this);
  grdGrade = new TGradeEmails(this);
  grdGrade->setObjectName(QStringLiteral("grdGrade"));
  grdGrade->setModel(FModelo);
  // Parented to the grid, so the delegate is destroyed with it.
  grdGrade->setItemDelegateForColumn(kColunaVerificado, new TDelegateMarca(grdGrade));
  grdGrade->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdGrade->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdGrade->setSelectionMode(QAbstractItemView::SingleSelection);
  grdGrade->setSortingEnabled(false);
  grdGrade->setWordWrap(false);
  grdGrade->verticalHeader()->hide();
  // Row height is the font height plus 6, but never under 20: a 13-pixel font gives 20, a 16-pixel
  // font 22.
  grdGrade->verticalHeader()->setDefaultSectionSize(std::max(20, grdGrade->fontMetrics().height() + 6));
  grdGrade->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QHeaderView* cabecalho = grdGrade->horizontalHeader();
  cabecalho->setSectionsMovable(false);
  cabecalho->setSectionsClickable(false);
  cabecalho->setHighlightSections(false);
  cabecalho->setSectionResizeMode(kColunaEmail, QHeaderView::Stretch);
  cabecalho->setSectionResizeMode(kColunaVerificado, QHeaderView::Fixed);
  // "Verificado" stays 61 pixels wide; "Email" stretches over the rest.
  cabecalho->resizeSection(kColunaVerificado, 61);

  stbBarraStatus = new QStatusBar(this);
  stbBarraStatus->setObjectName(QStringLiteral("stbBarraStatus"));
  stbBarraStatus->setFixedHeight(20);
  FPainelStatus = new QLabel(stbBarraStatus);
  FPainelStatus->setObjectName(QStringLiteral("stbBarraStatusPainel"));
  stbBarraStatus->addWidget(FPainelStatus, 1);

  // The arrangement of the original form: edit and its buttons on top, the list taking every extra
  // pixel, "Confirmar" and "Cancelar" at the bottom right, the status bar along the bottom edge.
  auto* area = new QGridLayout;
  area->setContentsMargins(6, 8, 6, 6);
  area->setHorizontalSpacing(8);
  area->setVerticalSpacing(10);
  area->addWidget(edtTexto, 0, 0);
  area->addWidget(btnAdicionar, 0, 1);
  area->addWidget(btnRemover, 0, 2);
  // The list spans all three columns.
  area->addWidget(grdGrade, 1, 0, 1, 3);
  area->addWidget(btnConfirmar, 2, 1);
  area->addWidget(btnCancelar, 2, 2);
  // Column 0 and row 1 absorb all extra width and height when the dialog grows.
  area->setColumnStretch(0, 1);
  area->setRowStretch(1, 1);
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->setSpacing(0);
  raiz->addLayout(area, 1);
  raiz->addWidget(stbBarraStatus);

  setTabOrder(edtTexto, btnAdicionar);
  setTabOrder(btnAdicionar, btnRemover);
  setTabOrder(btnRemover, grdGrade);
  setTabOrder(grdGrade, btnConfirmar);
  setTabOrder(btnConfirmar, btnCancelar);

  connect(edtTexto, &QLineEdit::textChanged, this, [this](const QString& t) { edtTextoPropertiesChange(t); });
  connect(btnAdicionar, &QPushButton::clicked, this, [this] { btnAdicionarClick(); });
  connect(btnRemover, &QPushButton::clicked, this, [this] { btnRemoverClick(); });
  // The button's enabled state, set by sincronizar, is what governs whether acceptance can be
  // reached.
  connect(btnConfirmar, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancelar, &QPushButton::clicked, this, &QDialog::reject);
  // currentRowChanged also fires when sincronizar moves the current index; linhaEscolhida ignores
  // those while FSincronizando is set.
  connect(grdGrade->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& atual) { linhaEscolhida(atual.row()); });
  // Cleared again in the destructor, before any control is deleted.
  FNucleo.cdsTextos().aoNotificarControles = [this] { sincronizar(); };

  resize(569, 300);
  sincronizar();
}

// The list and its model read the table and the marks, which are members: they go first.
TfrmValidaEmails::~TfrmValidaEmails() {
  // Unhooked first so a table notification during teardown cannot call sincronizar on deleted
  // controls.
  FNucleo.cdsTextos().aoNotificarControles = nullptr;
  // The grid goes before the model so the view never holds a dangling model pointer.
  delete grdGrade;
  delete FModelo;
}

QString TfrmValidaEmails::textoSemDados() { return QStringLiteral("<Sem dados para exibir>"); }

std::string TfrmValidaEmails::Emails() {
  std::string emails = FNucleo.Emails();
  sincronizar();
  return emails;
}

void TfrmValidaEmails::showEvent(QShowEvent* evento) {
  QDialog::showEvent(evento);
  // Centred on the first show only; later shows keep wherever the window was moved.
  if (FCentralizado) return;
  FCentralizado = true;
  if (const QScreen* tela = screen()) {
    QRect quadro = frameGeometry();
    // frameGeometry includes the window frame, and availableGeometry leaves out areas such as a
    // taskbar.
    quadro.moveCenter(tela->availableGeometry().center());
    move(quadro.topLeft());
  }
}

void TfrmValidaEmails::edtTextoPropertiesChange(const QString& texto) {
  // toStdString converts to UTF-8, the encoding deUtf8 reads back.
  FNucleo.edtTextoPropertiesChange(texto.toStdString());
  sincronizar();
}

void TfrmValidaEmails::btnAdicionarClick() {
  FNucleo.btnAdicionarClick();
  sincronizar();
  // Returns focus to the edit for the next address, only when it can take focus.
  if (edtTexto->isEnabled() && edtTexto->isVisible()) edtTexto->setFocus();
}

void TfrmValidaEmails::btnRemoverClick() {
  FNucleo.btnRemoverClick();
  sincronizar();
}

void TfrmValidaEmails::linhaEscolhida(int linha) {
  // A negative row means no current row and is ignored.
  if (FSincronizando || linha < 0) return;
  FNucleo.selecionarLinha(linha);
  sincronizar();
}

// Brings every control in line with the state of the form and of its table.
void TfrmValidaEmails::sincronizar() {
  // Guards against reentry, since the table's notification and the view's signals can call back
  // here mid-update.
  if (FSincronizando) return;
  FSincronizando = true;
  const TVeltoClientDataSet& tabela = FNucleo.cdsTextos();
  FModelo->recarregar();
  // The current row is mirrored only in the navigation state; in any other state the list's
  // selection is left as it is.
  if (tabela.State() == TVeltoClientDataSet::TEstado::Navegacao) {
    // RecNo counts from 1, so 0 gives -1, which clears the current index.
    const int linha = tabela.RecNo() - 1;
    if (linha < 0) {
      grdGrade->setCurrentIndex({});
    } else if (grdGrade->currentIndex().row() != linha) {
      grdGrade->setCurrentIndex(FModelo->index(linha, kColunaEmail));
    }
  }
  const QString texto = deUtf8(FNucleo.texto());
  if (edtTexto->text() != texto) {
    // Blocking signals keeps setText from firing textChanged back into edtTextoPropertiesChange.
    const QSignalBlocker bloqueio(edtTexto);
    edtTexto->setText(texto);
  }
  btnAdicionar->setEnabled(FNucleo.adicionarHabilitado());
  btnRemover->setEnabled(FNucleo.removerHabilitado());
  btnConfirmar->setEnabled(FNucleo.confirmarHabilitado());
  FPainelStatus->setText(deUtf8(FNucleo.textoBarraStatus()));
  FSincronizando = false;
}

int executarValidaEmails(TfrmValidaEmails& form, std::ostream& saida) {
  // Cancelling or closing writes nothing and returns 1.
  if (form.exec() != QDialog::Accepted) return 1;
  // A reader that has gone away must make the write fail, not end the process before it can say so.
  platform::ignoreBrokenPipes();
  // The flush makes any write failure show in the stream state checked next.
  saida << form.Emails() << '\n' << std::flush;
  // A failed stream gives 2, a successful write 0.
  return saida ? 0 : 2;
}

}  // namespace velto
