/*
 * Writes each field of the external copy as a child element and reads the fields back through the
 * setters. The secret key passes through codificarSenha and decodificarSenha, so only the file
 * holds it encoded. Every element is always written except the operation limit, which is left out
 * when it equals the built-in default.
 */
#include "config/VeltoCopiaExternaConfXML.h"

#include "config/ConfigDefaults.h"
#include "config/TextoUtil.h"
#include "config/XmlUtil.h"

namespace velto {

void TVeltoCopiaExternaConfXML::objectToXml(const IVeltoCopiaExternaConfPtr& copiaExterna, pugi::xml_node node) {
  // Written as "1" or "0"; on reading, only a value of 1 gives true.
  TXmlUtil::write(node, "ativo", copiaExterna->getativo());
  TXmlUtil::write(node, "url", copiaExterna->geturl());
  TXmlUtil::write(node, "regiao", copiaExterna->getregiao());
  TXmlUtil::write(node, "bucket", copiaExterna->getbucket());
  TXmlUtil::write(node, "prefixo", copiaExterna->getprefixo());
  TXmlUtil::write(node, "chaveAcesso", copiaExterna->getchaveAcesso());
  TXmlUtil::write(node, "chaveSecreta", texto::codificarSenha(copiaExterna->getchaveSecreta()));
  TXmlUtil::write(node, "estiloEndereco", copiaExterna->getestiloEndereco());
  TXmlUtil::write(node, "diasBloqueio", copiaExterna->getdiasBloqueio());
  // A missing element reads as 0, which the reader turns back into kLimiteOperacaoSegundosPadrao,
  // so leaving out the default loses nothing.
  if (copiaExterna->getlimiteOperacaoSegundos() != kLimiteOperacaoSegundosPadrao)
    TXmlUtil::write(node, "limiteOperacaoSegundos", copiaExterna->getlimiteOperacaoSegundos());
}

void TVeltoCopiaExternaConfXML::xmlToObject(const pugi::xml_node& node, const IVeltoCopiaExternaConfPtr& copiaExterna) {
  copiaExterna->setativo(TXmlUtil::readBoolean(node, "ativo"));
  copiaExterna->seturl(TXmlUtil::readString(node, "url"));
  copiaExterna->setregiao(TXmlUtil::readString(node, "regiao"));
  copiaExterna->setbucket(TXmlUtil::readString(node, "bucket"));
  copiaExterna->setprefixo(TXmlUtil::readString(node, "prefixo"));
  copiaExterna->setchaveAcesso(TXmlUtil::readString(node, "chaveAcesso"));
  copiaExterna->setchaveSecreta(texto::decodificarSenha(TXmlUtil::readString(node, "chaveSecreta")));
  copiaExterna->setestiloEndereco(TXmlUtil::readString(node, "estiloEndereco"));
  // Text that is no integer, or a missing element, reads as 0, that is, no lock.
  copiaExterna->setdiasBloqueio(TXmlUtil::readInteger(node, "diasBloqueio"));
  // Missing, blank or not a positive number: the built-in limit (no setting turns the bound off).
  const std::int32_t limite = TXmlUtil::readInteger(node, "limiteOperacaoSegundos");
  // For example "-5" and "abc" read as -5 and 0, and both give the default; "600" is kept as 600.
  copiaExterna->setlimiteOperacaoSegundos(limite > 0 ? limite : kLimiteOperacaoSegundosPadrao);
}

}  // namespace velto
