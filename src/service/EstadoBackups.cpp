/*
 * Turns the per-database state of the backup passes into versioned JSON text and back, and keeps
 * it in a file. Writing goes through estadoParaJson and an atomic replace. Reading caps the file
 * size, treats a missing file as an empty state, and wraps every failure in one error that names
 * the file. Parsing is lenient per field: a missing or mistyped value becomes empty, and only a
 * non-object root or a missing "bancos" array rejects the text. levarEstado reads two files and
 * merges one into the other by each database's pass start time.
 */
#include "service/EstadoBackups.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/ArquivoAtomico.h"
#include "util/Formato.h"

namespace velto {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A state file is a few kilobytes; anything far larger is no state file of ours.
constexpr std::uintmax_t kTamanhoMaximoEstado = 4u << 20;

// An absent time is written as JSON null, which horaDe reads back as empty because null is not a
// string.
json horaJson(const std::optional<TDataHora>& h) { return h ? json(dataHoraIso(*h)) : json(nullptr); }

// Empty when the key is missing, holds no string, or holds a string that lerDataHoraIso cannot
// read in full.
std::optional<TDataHora> horaDe(const json& j, const char* chave) {
  if (!j.contains(chave) || !j[chave].is_string()) return std::nullopt;
  return lerDataHoraIso(j[chave].get<std::string>());
}

std::string textoDe(const json& j, const char* chave) {
  return j.contains(chave) && j[chave].is_string() ? j[chave].get<std::string>() : std::string();
}

json arquivoJson(const std::optional<TArquivoEstado>& a) {
  if (!a) return nullptr;
  return {{"arquivo", a->arquivo}, {"tamanho", a->tamanho ? json(*a->tamanho) : json(nullptr)}};
}

// The size is kept only when it is an unsigned integer; null, a negative or a fractional number
// leaves it empty while the file name stays.
std::optional<TArquivoEstado> arquivoDe(const json& j, const char* chave) {
  if (!j.contains(chave) || !j[chave].is_object()) return std::nullopt;
  const json& a = j[chave];
  TArquivoEstado r{textoDe(a, "arquivo"), std::nullopt};
  if (a.contains("tamanho") && a["tamanho"].is_number_unsigned()) r.tamanho = a["tamanho"].get<std::uintmax_t>();
  return r;
}

}  // namespace

// Linear search by exact text; a missing entry is appended with only its name set. Appending to
// bancos may reallocate, so a reference returned earlier must not be kept across a later call that
// adds an entry.
TEstadoBanco& TEstadoBackups::banco(const std::string& especificacao) {
  for (auto& b : bancos)
    if (b.banco == especificacao) return b;
  bancos.push_back(TEstadoBanco{});
  bancos.back().banco = especificacao;
  return bancos.back();
}

// Null when no entry has exactly this name; when names repeat, the first one wins.
const TEstadoBanco* TEstadoBackups::buscar(const std::string& especificacao) const {
  for (const auto& b : bancos)
    if (b.banco == especificacao) return &b;
  return nullptr;
}

fs::path arquivoEstado(const fs::path& pastaLog) { return pastaLog / platform::pathFromUtf8(kArquivoEstado); }

std::string dataHoraIso(TDataHora dataHora) {
  using namespace std::chrono;
  const auto dia = floor<days>(dataHora);
  const year_month_day d{dia};
  const hh_mm_ss<seconds> h{floor<seconds>(dataHora - dia)};
  return texto::dataIso(d) + "T" +
         texto::horaIso(static_cast<long>(h.hours().count()), static_cast<long>(h.minutes().count()),
                        static_cast<long>(h.seconds().count()));
}

std::optional<TDataHora> lerDataHoraIso(const std::string& texto) {
  const std::optional<texto::TDataHoraIso> campos = texto::camposDataHoraIso(texto);
  // Any text left after the date-time rejects the whole string instead of being ignored.
  if (!campos || !campos->resto.empty()) return std::nullopt;
  return TDataHora{std::chrono::local_days{campos->data} + campos->hora};
}

std::string estadoParaJson(const TEstadoBackups& estado) {
  json bancos = json::array();
  for (const TEstadoBanco& b : estado.bancos) {
    json etapas = json::array();
    for (const TEtapaEstado& e : b.etapas)
      etapas.push_back({{"etapa", e.etapa},
                        {"inicio", dataHoraIso(e.inicio)},
                        {"fim", horaJson(e.fim)},
                        {"resultado", e.resultado},
                        {"motivo", e.motivo}});
    // The pass fields nest under "ultimaPassagem", and verification and external-copy fields sit
    // beside it, which is the same layout estadoDeJson reads.
    bancos.push_back({{"banco", b.banco},
                      {"ultimaPassagem",
                       {{"inicio", horaJson(b.inicio)},
                        {"fim", horaJson(b.fim)},
                        {"resultado", b.resultado},
                        {"motivo", b.motivo},
                        {"origem", b.origem},
                        {"etapas", std::move(etapas)},
                        {"backup", arquivoJson(b.backup)},
                        {"compactado", arquivoJson(b.compactado)}}},
                      {"ultimaRestauracaoVerificada", horaJson(b.ultimaRestauracaoVerificada)},
                      {"backupVerificado", b.backupVerificado},
                      {"ultimaCopiaExterna", horaJson(b.ultimaCopiaExterna)},
                      {"copiaExterna", b.copiaExterna}});
  }
  // Invalid UTF-8 in a path (a file name in another code page) is replaced, never an error.
  return json{{"versao", 1}, {"bancos", std::move(bancos)}}.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

TEstadoBackups estadoDeJson(const std::string& texto) {
  // Parsed with exceptions off, so malformed text shows up as a discarded value and turns into the
  // runtime_error below.
  const json j = json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("não é JSON válido");
  if (!j.contains("bancos") || !j["bancos"].is_array()) throw std::runtime_error("falta a lista \"bancos\"");
  TEstadoBackups estado;
  for (const json& jb : j["bancos"]) {
    // A non-object item in "bancos" or "etapas" is skipped silently rather than failing the whole
    // file.
    if (!jb.is_object()) continue;
    TEstadoBanco b;
    b.banco = textoDe(jb, "banco");
    if (jb.contains("ultimaPassagem") && jb["ultimaPassagem"].is_object()) {
      const json& p = jb["ultimaPassagem"];
      b.inicio = horaDe(p, "inicio");
      b.fim = horaDe(p, "fim");
      b.resultado = textoDe(p, "resultado");
      b.motivo = textoDe(p, "motivo");
      b.origem = textoDe(p, "origem");
      if (p.contains("etapas") && p["etapas"].is_array())
        for (const json& je : p["etapas"]) {
          if (!je.is_object()) continue;
          TEtapaEstado e;
          e.etapa = textoDe(je, "etapa");
          // A step whose start does not read keeps the default TDataHora{} instead of being
          // dropped.
          e.inicio = horaDe(je, "inicio").value_or(TDataHora{});
          e.fim = horaDe(je, "fim");
          e.resultado = textoDe(je, "resultado");
          e.motivo = textoDe(je, "motivo");
          b.etapas.push_back(std::move(e));
        }
      b.backup = arquivoDe(p, "backup");
      b.compactado = arquivoDe(p, "compactado");
    }
    b.ultimaRestauracaoVerificada = horaDe(jb, "ultimaRestauracaoVerificada");
    b.backupVerificado = textoDe(jb, "backupVerificado");
    b.ultimaCopiaExterna = horaDe(jb, "ultimaCopiaExterna");
    b.copiaExterna = textoDe(jb, "copiaExterna");
    estado.bancos.push_back(std::move(b));
  }
  return estado;
}

TEstadoBackups lerEstado(const fs::path& arquivo) {
  std::error_code ec;
  const platform::TRegularFileRead lido = platform::readRegularFile(arquivo, kTamanhoMaximoEstado, ec);
  // A missing file is an empty state, so the first pass and a new log folder start without error.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec)
    throw std::runtime_error("Não foi possível ler " + platform::utf8FromPath(arquivo) + ": " +
                             platform::errorMessage(ec));
  // Anything other than a regular file, or a file past the 4 MiB cap, is refused before parsing.
  if (lido.type != fs::file_type::regular || lido.tooLarge)
    throw std::runtime_error("Arquivo de estado " + platform::utf8FromPath(arquivo) +
                             " inválido: não é um arquivo comum pequeno");
  try {
    return estadoDeJson(lido.content);
  } catch (const std::exception& e) {
    throw std::runtime_error("Arquivo de estado " + platform::utf8FromPath(arquivo) + " inválido: " + e.what());
  }
}

void gravarEstado(const fs::path& arquivo, const TEstadoBackups& estado) {
  gravarArquivoAtomico(arquivo, estadoParaJson(estado));
}

bool levarEstado(const fs::path& de, const fs::path& para) {
  const TEstadoBackups origem = lerEstado(de);
  if (origem.bancos.empty()) return false;
  TEstadoBackups destino = lerEstado(para);
  bool mudou = false;
  for (const TEstadoBanco& b : origem.bancos) {
    TEstadoBanco& atual = destino.banco(b.banco);
    // An entry in para is kept when it has a start and the one from de has none, or one no later.
    // Example: para 10:00, de 09:00 keeps para; de 11:00 replaces it; an entry without a start is
    // always replaced.
    if (atual.inicio && (!b.inicio || *b.inicio <= *atual.inicio)) continue;
    atual = b;
    mudou = true;
  }
  // para is written only when an entry changed, so a merge that changes nothing neither rewrites
  // nor creates it.
  if (mudou) gravarEstado(para, destino);
  return mudou;
}

}  // namespace velto
