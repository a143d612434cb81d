/*
 * Holds the backup settings as plain fields behind the IVeltoBackupToolConf interface. Scalar
 * getters return copies, while getHorarios hands out the object's own list so a loader can fill or
 * edit it in place. ordenarHorarios then puts those entries in a fixed order. Schedule entries and
 * the external-copy section are shared pointers, so objects obtained from or given to this class
 * stay shared with the caller.
 */
#include "config/VeltoBackupToolConf.h"

#include <algorithm>

#include "config/ConfigDefaults.h"

namespace velto {

namespace {

// "1" per day in the set, Monday to Sunday: Monday to Friday gives "1111100".
std::string textoDias(TSetDias dias) {
  // Index d of the string is day d of TDias, so comparing two strings compares the sets day by day
  // from the first.
  std::string s(7, '0');
  for (int d = 0; d < 7; ++d)
    if (dias.contem(static_cast<TDias>(d))) s[static_cast<std::size_t>(d)] = '1';
  return s;
}

}  // namespace

// Fields not listed start empty: no prefix, folders or compression name, no schedule and a null
// copiaExterna, so that section is absent until it is set.
TVeltoBackupToolConf::TVeltoBackupToolConf()
    : Fextensao(kExtensaoPadrao),
      Fquantidade(kQuantidadePadrao),
      FusuarioManutencao(kUsuarioManutencaoPadrao),
      FsenhaManutencao(kSenhaManutencaoPadrao),
      FlimiteFerramentaSegundos(kLimiteFerramentaSegundosPadrao),
      FlimiteParadaSegundos(kLimiteParadaSegundosPadrao) {}

// The list is returned by reference: entries added or removed through it change this object, and
// the reference lives as long as the object.
TListaHorarios& TVeltoBackupToolConf::getHorarios() { return Fhorarios; }
const TListaHorarios& TVeltoBackupToolConf::getHorarios() const { return Fhorarios; }

void TVeltoBackupToolConf::setHorarios(const TListaHorarios& Value) {
  if (&Value == &Fhorarios) return;  // own list: emptying it first would lose the entries
  Fhorarios.assign(Value.begin(), Value.end());
}

std::string TVeltoBackupToolConf::getPrefixo() const { return Fprefixo; }
void TVeltoBackupToolConf::setPrefixo(const std::string& Value) { Fprefixo = Value; }
std::string TVeltoBackupToolConf::getExtensao() const { return Fextensao; }
void TVeltoBackupToolConf::setExtensao(const std::string& Value) { Fextensao = Value; }
std::int32_t TVeltoBackupToolConf::getQuantidade() const { return Fquantidade; }
void TVeltoBackupToolConf::setQuantidade(std::int32_t Value) { Fquantidade = Value; }
std::string TVeltoBackupToolConf::getCaminho() const { return Fcaminho; }
void TVeltoBackupToolConf::setCaminho(const std::string& Value) { Fcaminho = Value; }
std::string TVeltoBackupToolConf::getCaminhoLog() const { return FcaminhoLog; }
void TVeltoBackupToolConf::setCaminhoLog(const std::string& Value) { FcaminhoLog = Value; }
std::string TVeltoBackupToolConf::getUsuarioManutencao() const { return FusuarioManutencao; }
void TVeltoBackupToolConf::setUsuarioManutencao(const std::string& Value) { FusuarioManutencao = Value; }
std::string TVeltoBackupToolConf::getSenhaManutencao() const { return FsenhaManutencao; }
void TVeltoBackupToolConf::setSenhaManutencao(const std::string& Value) { FsenhaManutencao = Value; }
std::int32_t TVeltoBackupToolConf::getLimiteFerramentaSegundos() const { return FlimiteFerramentaSegundos; }
void TVeltoBackupToolConf::setLimiteFerramentaSegundos(std::int32_t Value) { FlimiteFerramentaSegundos = Value; }
std::int32_t TVeltoBackupToolConf::getLimiteParadaSegundos() const { return FlimiteParadaSegundos; }
void TVeltoBackupToolConf::setLimiteParadaSegundos(std::int32_t Value) { FlimiteParadaSegundos = Value; }
std::string TVeltoBackupToolConf::getCompressao() const { return Fcompressao; }
void TVeltoBackupToolConf::setCompressao(const std::string& Value) { Fcompressao = Value; }
// The shared pointer itself is returned, so changes made through it reach the section held here.
IVeltoCopiaExternaConfPtr TVeltoBackupToolConf::getCopiaExterna() const { return FcopiaExterna; }
void TVeltoBackupToolConf::setCopiaExterna(const IVeltoCopiaExternaConfPtr& Value) { FcopiaExterna = Value; }

void TVeltoBackupToolConf::ordenarHorarios() {
  std::stable_sort(Fhorarios.begin(), Fhorarios.end(),
                   [](const IVeltoBackupToolHorarioPtr& a, const IVeltoBackupToolHorarioPtr& b) {
                     // Non-null sorts before null and two nulls are equal, so the order stays
                     // strict and stable_sort keeps null references at the end in their former
                     // order.
                     if (!a || !b) return a != nullptr && b == nullptr;  // empty references last
                     if (a->gethora() != b->gethora()) return a->gethora() < b->gethora();
                     // Descending text puts first the set with a "1" at the first differing day:
                     // "1000000" (Monday) comes before "0100000" (Tuesday), and "1100000" before
                     // "1000000".
                     return textoDias(a->getdias()) > textoDias(b->getdias());
                   });
}

}  // namespace velto
