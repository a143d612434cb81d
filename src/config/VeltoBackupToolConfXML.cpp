#include "config/VeltoBackupToolConfXML.h"

#include "config/ConfigDefaults.h"
#include "config/ListaXML.h"
#include "config/TextoUtil.h"
#include "config/VeltoBackupToolHorarioXML.h"
#include "config/VeltoCopiaExternaConfXML.h"
#include "config/XmlUtil.h"
#include "util/Texto.h"

namespace velto {

void TVeltoBackupToolConfXML::objectToXml(const IVeltoBackupToolConfPtr& veltoBackupToolConf, pugi::xml_node node) {
  TXmlUtil::write(node, "prefixo", veltoBackupToolConf->getPrefixo());
  TXmlUtil::write(node, "extensao", veltoBackupToolConf->getExtensao());
  TXmlUtil::write(node, "quantidade", veltoBackupToolConf->getQuantidade());
  TXmlUtil::write(node, "caminho", veltoBackupToolConf->getCaminho());
  TXmlUtil::write(node, "caminhoLog", veltoBackupToolConf->getCaminhoLog());
  pugi::xml_node horarios = node.append_child("horarios");
  for (const IVeltoBackupToolHorarioPtr& horario : veltoBackupToolConf->getHorarios())
    if (horario) TVeltoBackupToolHorarioXML::objectToXml(horario, horarios.append_child("horario"));
  // Written only when set to something else than the built-in credentials, so that the files of the
  // other programs of the suite keep their shape.
  const std::string usuario = veltoBackupToolConf->getUsuarioManutencao();
  if (!texto::vazio(usuario) && usuario != kUsuarioManutencaoPadrao)
    TXmlUtil::write(node, "usuarioManutencao", usuario);
  const std::string senha = veltoBackupToolConf->getSenhaManutencao();
  if (!texto::vazio(senha) && senha != kSenhaManutencaoPadrao)
    TXmlUtil::write(node, "senhaManutencao", texto::codificarSenha(senha));
  if (veltoBackupToolConf->getLimiteFerramentaSegundos() != kLimiteFerramentaSegundosPadrao)
    TXmlUtil::write(node, "limiteFerramentaSegundos", veltoBackupToolConf->getLimiteFerramentaSegundos());
  if (veltoBackupToolConf->getLimiteParadaSegundos() != kLimiteParadaSegundosPadrao)
    TXmlUtil::write(node, "limiteParadaSegundos", veltoBackupToolConf->getLimiteParadaSegundos());
  if (!texto::vazio(veltoBackupToolConf->getCompressao()))
    TXmlUtil::write(node, "compressao", veltoBackupToolConf->getCompressao());
  // Unknown to the other programs of the suite: written only when the file had it or someone set it.
  if (const IVeltoCopiaExternaConfPtr copia = veltoBackupToolConf->getCopiaExterna())
    TVeltoCopiaExternaConfXML::objectToXml(copia, node.append_child("copiaExterna"));
}

namespace {

// A limit that is missing, blank or not a positive number is the built-in one: no setting turns a bound off.
std::int32_t lerLimite(const pugi::xml_node& node, const char* nome, std::int32_t padrao) {
  const std::int32_t valor = TXmlUtil::readInteger(node, nome);
  return valor > 0 ? valor : padrao;
}

}  // namespace

// Inside a present section a missing element reads as empty or 0; the model's defaults apply only
// when the whole section is missing.
void TVeltoBackupToolConfXML::xmlToObject(const pugi::xml_node& node,
                                          const IVeltoBackupToolConfPtr& veltoBackupToolConf) {
  veltoBackupToolConf->setPrefixo(TXmlUtil::readString(node, "prefixo"));
  veltoBackupToolConf->setExtensao(TXmlUtil::readString(node, "extensao"));
  veltoBackupToolConf->setQuantidade(TXmlUtil::readInteger(node, "quantidade"));
  veltoBackupToolConf->setCaminho(TXmlUtil::readString(node, "caminho"));
  veltoBackupToolConf->setCaminhoLog(TXmlUtil::readString(node, "caminhoLog"));
  TListaHorarios& lista = veltoBackupToolConf->getHorarios();
  lista.clear();
  if (const pugi::xml_node horarios = node.child("horarios")) {
    paraCadaItem(horarios, "horario", [&](const pugi::xml_node& item) {
      auto horario = std::make_shared<TVeltoBackupToolHorario>();
      TVeltoBackupToolHorarioXML::xmlToObject(item, horario);
      lista.push_back(horario);
    });
  }
  const std::string usuario = TXmlUtil::readString(node, "usuarioManutencao");
  veltoBackupToolConf->setUsuarioManutencao(texto::vazio(usuario) ? std::string(kUsuarioManutencaoPadrao) : usuario);
  const std::string senha = texto::decodificarSenha(TXmlUtil::readString(node, "senhaManutencao"));
  veltoBackupToolConf->setSenhaManutencao(texto::vazio(senha) ? std::string(kSenhaManutencaoPadrao) : senha);
  veltoBackupToolConf->setLimiteFerramentaSegundos(
      lerLimite(node, "limiteFerramentaSegundos", kLimiteFerramentaSegundosPadrao));
  veltoBackupToolConf->setLimiteParadaSegundos(lerLimite(node, "limiteParadaSegundos", kLimiteParadaSegundosPadrao));
  veltoBackupToolConf->setCompressao(TXmlUtil::readString(node, "compressao"));
  IVeltoCopiaExternaConfPtr copia;
  if (const pugi::xml_node s = node.child("copiaExterna")) {
    copia = std::make_shared<TVeltoCopiaExternaConf>();
    TVeltoCopiaExternaConfXML::xmlToObject(s, copia);
  }
  veltoBackupToolConf->setCopiaExterna(copia);
}

}  // namespace velto
