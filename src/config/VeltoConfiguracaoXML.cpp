/*
 * Turns the root configuration object into child elements of a given node and back, handing each
 * nested section to its own mapper class. Writing always emits every section: where the root holds
 * no sub-object, ouPadrao writes a fresh default one without storing it. Reading clears the bank
 * list first and fills sub-objects in place. garantir creates and installs a sub-object only where
 * the section is present and the root holds none. Log path and backup URL fall back to
 * caminhoLogPadrao() and urlLogBackupPadrao() when empty, which lets writing drop a backup URL
 * equal to the default.
 */
#include "config/VeltoConfiguracaoXML.h"

#include "config/ConfigDefaults.h"
#include "config/ListaXML.h"
#include "config/VeltoBackupToolConfXML.h"
#include "config/VeltoBancoXML.h"
#include "config/VeltoLogTransferConfXML.h"
#include "config/VeltoProxyConfigXML.h"
#include "config/VeltoUpdateToolConfXML.h"
#include "config/XmlUtil.h"
#include "util/Texto.h"

namespace velto {

namespace {

// A sub-object held by the root, or a default one where someone emptied the reference.
template <class TImpl, class TPtr>
TPtr ouPadrao(const TPtr& p) {
  // The fresh object is not handed back to the root, so a root with no sub-object writes the
  // defaults again on every save.
  return p ? p : std::make_shared<TImpl>();
}

// The sub-object that a section is read into; created when the root holds none.
template <class TImpl, class TPtr, class TSet>
TPtr garantir(TPtr p, TSet set) {
  // The setter runs only for a new object; an existing sub-object is filled in place, so other
  // holders of the same pointer see the values read.
  if (!p) {
    p = std::make_shared<TImpl>();
    set(p);
  }
  return p;
}

}  // namespace

void TVeltoConfiguracaoXML::objectToXml(const IVeltoConfiguracaoPtr& veltoConfiguracao, pugi::xml_node node) {
  // Clears what a previous write left in the node, so writing twice into the same node does not
  // duplicate elements.
  node.remove_children();
  TXmlUtil::write(node, "caminhoAplicativos", veltoConfiguracao->getCaminhoAplicativos());
  TXmlUtil::write(node, "caminhoServidor", veltoConfiguracao->getCaminhoServidor());
  TXmlUtil::write(node, "caminhoLog", veltoConfiguracao->getCaminhoLog());
  TXmlUtil::write(node, "cnpjEmpresa", veltoConfiguracao->getCnpjEmpresa());
  // The `bancos` element is written even when the list is empty; null entries in the list are
  // skipped.
  pugi::xml_node bancos = node.append_child("bancos");
  for (const IVeltoBancoPtr& banco : veltoConfiguracao->getBancos())
    if (banco) TVeltoBancoXML::objectToXml(banco, bancos.append_child("banco"));
  TVeltoLogTransferConfXML::objectToXml(
      ouPadrao<TVeltoLogTransferConfig>(veltoConfiguracao->getVeltoLogTransferConfig()),
      node.append_child("logTransfer"));
  TVeltoProxyConfigXML::objectToXml(ouPadrao<TVeltoProxyConfig>(veltoConfiguracao->getVeltoProxyConfig()),
                                    node.append_child("proxyConfig"));
  TVeltoBackupToolConfXML::objectToXml(ouPadrao<TVeltoBackupToolConf>(veltoConfiguracao->getVeltoBackupToolConf()),
                                       node.append_child("backupTool"));
  TVeltoUpdateToolConfXML::objectToXml(ouPadrao<TVeltoUpdateToolConf>(veltoConfiguracao->getVeltoUpdateToolConf()),
                                       node.append_child("updateTool"));
  // Only an address other than the compiled-in one is kept in the file.
  const std::string url = veltoConfiguracao->getUrlLogBackup();
  if (!texto::vazio(url) && url != urlLogBackupPadrao()) TXmlUtil::write(node, "urlLogBackup", url);
}

void TVeltoConfiguracaoXML::xmlToObject(const pugi::xml_node& node, const IVeltoConfiguracaoPtr& veltoConfiguracao) {
  IVeltoConfiguracao& cfg = *veltoConfiguracao;
  // Emptied first so loading into an already filled object replaces the banks rather than
  // appending to them; with no `bancos` element the list stays empty.
  cfg.getBancos().clear();
  cfg.setCaminhoAplicativos(TXmlUtil::readString(node, "caminhoAplicativos"));
  cfg.setCaminhoServidor(TXmlUtil::readString(node, "caminhoServidor"));
  const std::string caminhoLog = TXmlUtil::readString(node, "caminhoLog");
  // A missing or empty `caminhoLog` element reads as the empty string, which is replaced by
  // caminhoLogPadrao().
  cfg.setCaminhoLog(texto::vazio(caminhoLog) ? caminhoLogPadrao() : caminhoLog);
  cfg.setCnpjEmpresa(TXmlUtil::readString(node, "cnpjEmpresa"));

  if (const pugi::xml_node bancos = node.child("bancos")) {
    paraCadaItem(bancos, "banco", [&](const pugi::xml_node& item) {
      // The bank joins the list before its fields are read, so if reading them throws, the list
      // keeps the partly filled bank.
      auto banco = std::make_shared<TVeltoBanco>();
      cfg.getBancos().push_back(banco);
      TVeltoBancoXML::xmlToObject(item, banco);
    });
  }

  // A missing section leaves the sub-object with the model's defaults.
  if (const pugi::xml_node s = node.child("logTransfer"))
    TVeltoLogTransferConfXML::xmlToObject(
        s, garantir<TVeltoLogTransferConfig>(cfg.getVeltoLogTransferConfig(),
                                             [&](const auto& p) { cfg.setVeltoLogTransferConfig(p); }));
  if (const pugi::xml_node s = node.child("proxyConfig"))
    TVeltoProxyConfigXML::xmlToObject(
        s, garantir<TVeltoProxyConfig>(cfg.getVeltoProxyConfig(), [&](const auto& p) { cfg.setVeltoProxyConfig(p); }));
  if (const pugi::xml_node s = node.child("backupTool"))
    TVeltoBackupToolConfXML::xmlToObject(
        s, garantir<TVeltoBackupToolConf>(cfg.getVeltoBackupToolConf(),
                                          [&](const auto& p) { cfg.setVeltoBackupToolConf(p); }));
  if (const pugi::xml_node s = node.child("updateTool"))
    TVeltoUpdateToolConfXML::xmlToObject(
        s, garantir<TVeltoUpdateToolConf>(cfg.getVeltoUpdateToolConf(),
                                          [&](const auto& p) { cfg.setVeltoUpdateToolConf(p); }));

  // Pairs with the write: an omitted element reads as empty, so both an empty and a default
  // address come back as urlLogBackupPadrao().
  const std::string url = TXmlUtil::readString(node, "urlLogBackup");
  cfg.setUrlLogBackup(texto::vazio(url) ? urlLogBackupPadrao() : url);
}

}  // namespace velto
