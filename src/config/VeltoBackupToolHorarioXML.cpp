/*
 * Writes and reads one schedule entry as child elements: the hour, three boolean options, and a
 * dias element holding one boolean child per weekday. Both directions turn a weekday into its name
 * the same way, by casting the index in kNomesDias to TDias.
 */
#include "config/VeltoBackupToolHorarioXML.h"

#include <array>

#include "config/XmlUtil.h"

namespace velto {

namespace {
// Index d of this table names the day static_cast<TDias>(d), so its order has to follow TDias:
// index 0 is segunda and index 6 is domingo.
constexpr std::array<const char*, 7> kNomesDias{"segunda", "terca", "quarta", "quinta", "sexta", "sabado", "domingo"};
}

void TVeltoBackupToolHorarioXML::objectToXml(const IVeltoBackupToolHorarioPtr& veltoBackupToolHorario,
                                             pugi::xml_node node) {
  TXmlUtil::write(node, "hora", veltoBackupToolHorario->gethora());
  TXmlUtil::write(node, "compactar", veltoBackupToolHorario->getcompactar());
  TXmlUtil::write(node, "restaurar", veltoBackupToolHorario->getrestaurar());
  TXmlUtil::write(node, "substituir", veltoBackupToolHorario->getsubstituir());
  pugi::xml_node dias = node.append_child("dias");
  const TSetDias set = veltoBackupToolHorario->getdias();
  // All seven days are written, true or false, so a later read finds an explicit value for each
  // day.
  for (std::size_t d = 0; d < kNomesDias.size(); ++d)
    TXmlUtil::write(dias, kNomesDias[d], set.contem(static_cast<TDias>(d)));
}

// Without `dias` the time has no day at all, so it never applies.
void TVeltoBackupToolHorarioXML::xmlToObject(const pugi::xml_node& node,
                                             const IVeltoBackupToolHorarioPtr& veltoBackupToolHorario) {
  veltoBackupToolHorario->sethora(TXmlUtil::readHora(node, "hora"));
  veltoBackupToolHorario->setcompactar(TXmlUtil::readBoolean(node, "compactar"));
  veltoBackupToolHorario->setrestaurar(TXmlUtil::readBoolean(node, "restaurar"));
  veltoBackupToolHorario->setsubstituir(TXmlUtil::readBoolean(node, "substituir"));
  // Starts from a default-constructed set, not from the object's current days, so the days come
  // only from the file. For example, a dias element with only sexta true gives a set holding just
  // that day.
  TSetDias set;
  if (const pugi::xml_node dias = node.child("dias")) {
    for (std::size_t d = 0; d < kNomesDias.size(); ++d)
      if (TXmlUtil::readBoolean(dias, kNomesDias[d])) set.incluir(static_cast<TDias>(d));
  }
  veltoBackupToolHorario->setdias(set);
}

}  // namespace velto
