// velto-valida-emails: asks a person for a list of e-mail addresses. "Confirmar" prints the valid ones,
// joined by ";", on standard output and exits 0; "Cancelar" or closing the window exits 1.

#include <QApplication>
#include <iostream>

#include "forms/FrmValidaEmails.h"

int main(int argc, char** argv) {
  QApplication aplicacao(argc, argv);
  velto::TfrmValidaEmails form;
  return velto::executarValidaEmails(form, std::cout);
}
