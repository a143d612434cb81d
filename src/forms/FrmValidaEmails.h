#pragma once
// The e-mail list dialog in Qt Widgets: an edit with "Adicionar" and "Remover", a read-only list of the
// addresses with a green or red mark, "Confirmar" and "Cancelar", and a status bar with the counts.
// Its behaviour lives in TValidaEmails; the dialog shows that state and forwards the user's actions.

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <iosfwd>
#include <string>

#include "forms/ValidaEmails.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTableView;

namespace velto {

class TModeloEmails;

// The controls carry the object names edtTexto, btnAdicionar, btnRemover, grdGrade, btnConfirmar,
// btnCancelar, stbBarraStatus and, inside it, the panel stbBarraStatusPainel.
class TfrmValidaEmails : public QDialog {
 public:
  explicit TfrmValidaEmails(QWidget* parent = nullptr);
  ~TfrmValidaEmails() override;

  int inMinimoValidacao() const { return FNucleo.inMinimoValidacao(); }
  void setInMinimoValidacao(int valor) { FNucleo.setInMinimoValidacao(valor); }

  // The valid addresses in list order, joined by ";".
  std::string Emails();

  // Image 0: the green mark of a valid address; image 1: the red mark of an invalid one (16 by 16).
  const QList<QPixmap>& imgVerifica() const { return FimgVerifica; }

  // The text the list shows while it has no rows.
  static QString textoSemDados();

 protected:
  void showEvent(QShowEvent* evento) override;

 private:
  void edtTextoPropertiesChange(const QString& texto);
  void btnAdicionarClick();
  void btnRemoverClick();
  void linhaEscolhida(int linha);
  void sincronizar();

  TValidaEmails FNucleo;
  QList<QPixmap> FimgVerifica;
  QLineEdit* edtTexto = nullptr;
  QPushButton* btnAdicionar = nullptr;
  QPushButton* btnRemover = nullptr;
  QTableView* grdGrade = nullptr;
  TModeloEmails* FModelo = nullptr;
  QPushButton* btnConfirmar = nullptr;
  QPushButton* btnCancelar = nullptr;
  QStatusBar* stbBarraStatus = nullptr;
  QLabel* FPainelStatus = nullptr;
  bool FSincronizando = false;
  bool FCentralizado = false;
};

// Shows the dialog modally. "Confirmar": writes Emails() and a line feed to `saida` and returns 0 (2 when
// that write fails); "Cancelar" or closing the window: returns 1.
int executarValidaEmails(TfrmValidaEmails& form, std::ostream& saida);

}  // namespace velto
