// velto-valida-emails.exe: asks a person for a list of e-mail addresses. "Confirmar" prints the valid ones,
// joined by ";", on standard output and exits 0 (2 when that output cannot be written); "Cancelar",
// Escape or closing the window exits 1; 3 when the dialog cannot be shown. A windowed program: started
// from a console or a script, its standard output is whatever the caller redirected it to.

#include <iostream>

#include "forms/FrmValidaEmailsWin32.h"

int main() {
  velto::TfrmValidaEmails form;
  return velto::executarValidaEmails(form, std::cout);
}
