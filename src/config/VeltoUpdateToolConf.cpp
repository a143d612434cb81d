/*
 * Accessors for the update tool's settings; the hour list is exposed by reference so callers can
 * edit it in place, and ordenarHorarios sorts it on request.
 */
#include "config/VeltoUpdateToolConf.h"

#include <algorithm>

namespace velto {

TListaHoras& TVeltoUpdateToolConf::gethorarios() { return Fhorarios; }
const TListaHoras& TVeltoUpdateToolConf::gethorarios() const { return Fhorarios; }
std::int32_t TVeltoUpdateToolConf::getportaMonitor() const { return FportaMonitor; }
std::string TVeltoUpdateToolConf::geturlDownload() const { return FurlDownload; }
std::string TVeltoUpdateToolConf::geturlServico() const { return FurlServico; }

void TVeltoUpdateToolConf::sethorarios(const TListaHoras& Value) {
  // Assigning a vector from its own range breaks the precondition of assign, so passing the
  // object's own list returns without change.
  if (&Value == &Fhorarios) return;
  Fhorarios.assign(Value.begin(), Value.end());
}

void TVeltoUpdateToolConf::setportaMonitor(std::int32_t Value) { FportaMonitor = Value; }
void TVeltoUpdateToolConf::seturlDownload(const std::string& Value) { FurlDownload = Value; }
void TVeltoUpdateToolConf::seturlServico(const std::string& Value) { FurlServico = Value; }
std::string TVeltoUpdateToolConf::getServidor() const { return Fservidor; }
void TVeltoUpdateToolConf::setServidor(const std::string& Value) { Fservidor = Value; }

// stable_sort orders THora values earlier first and keeps equal times in their previous order; the
// XML reader does not call it, so a loaded list stays in file order.
void TVeltoUpdateToolConf::ordenarHorarios() { std::stable_sort(Fhorarios.begin(), Fhorarios.end()); }

}  // namespace velto
