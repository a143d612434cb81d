#include "backup/FilaRelatorios.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/Platform.h"
#include "config/ArquivoAtomico.h"

namespace velto {

namespace {

// First line of the file: names what it is and the form of the lines after it.
constexpr const char* kCabecalho = "VeltoBackupTool relatorios pendentes 1";

// A report is one line of tab-separated fields; the message may hold any byte, so tab, line breaks and
// the backslash are written as escapes.
std::string escapar(const std::string& s) {
  std::string saida;
  saida.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': saida += "\\\\"; break;
      case '\t': saida += "\\t"; break;
      case '\n': saida += "\\n"; break;
      case '\r': saida += "\\r"; break;
      default: saida += c;
    }
  }
  return saida;
}

std::string desescapar(const std::string& s) {
  std::string saida;
  saida.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      saida += s[i];
      continue;
    }
    switch (s[++i]) {
      case 't': saida += '\t'; break;
      case 'n': saida += '\n'; break;
      case 'r': saida += '\r'; break;
      default: saida += s[i];
    }
  }
  return saida;
}

std::string linha(const TRelatorio& r) {
  return std::to_string(r.criadoEm) + '\t' + escapar(r.codigoLicenca) + '\t' + escapar(r.cnpjCliente) + '\t' +
         escapar(r.data) + '\t' + escapar(r.hora) + '\t' + escapar(r.status) + '\t' + escapar(r.mensagem) + '\n';
}

std::optional<TRelatorio> lerLinha(const std::string& texto) {
  std::vector<std::string> campos;
  size_t inicio = 0;
  while (true) {
    const size_t fim = texto.find('\t', inicio);
    campos.push_back(texto.substr(inicio, fim == std::string::npos ? std::string::npos : fim - inicio));
    if (fim == std::string::npos) break;
    inicio = fim + 1;
  }
  if (campos.size() != 7) return std::nullopt;
  TRelatorio r;
  const auto [fim, erro] = std::from_chars(campos[0].data(), campos[0].data() + campos[0].size(), r.criadoEm);
  if (erro != std::errc{} || fim != campos[0].data() + campos[0].size()) return std::nullopt;
  r.codigoLicenca = desescapar(campos[1]);
  r.cnpjCliente = desescapar(campos[2]);
  r.data = desescapar(campos[3]);
  r.hora = desescapar(campos[4]);
  r.status = desescapar(campos[5]);
  r.mensagem = desescapar(campos[6]);
  return r;
}

}  // namespace

TFilaRelatorios::TFilaRelatorios(std::filesystem::path pasta, ILogPtr aLog, TAmbienteFilaRelatorios aAmbiente)
    : FArquivo(std::move(pasta) / kNomeArquivo),
      FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      FAmbiente(std::move(aAmbiente)),
      FEspera(FAmbiente.esperaInicial) {
  carregar();
  // The sender may start before the service takes the shutdown signals over; it must never take one.
  platform::TSinaisBloqueados semSinais;
  FThread = std::thread([this] { executar(); });
}

TFilaRelatorios::~TFilaRelatorios() { encerrar(); }

std::chrono::system_clock::time_point TFilaRelatorios::agora() const {
  return FAmbiente.relogio ? FAmbiente.relogio() : std::chrono::system_clock::now();
}

void TFilaRelatorios::carregar() {
  std::ifstream entrada(FArquivo, std::ios::binary);
  if (!entrada) return;
  std::string texto;
  if (!std::getline(entrada, texto) || texto != kCabecalho) {
    FLog->error("Arquivo de relatórios pendentes ignorado (formato desconhecido): " + platform::utf8FromPath(FArquivo));
    return;
  }
  size_t descartados = 0;
  while (std::getline(entrada, texto)) {
    if (auto r = lerLinha(texto)) FFila.push_back({FProximoNumero++, std::move(*r)});
    else ++descartados;
  }
  FArquivoExiste = true;
  descartados += aplicarLimites();
  registrarDescarte(descartados);
}

size_t TFilaRelatorios::aplicarLimites() {
  const std::int64_t limite =
      std::chrono::duration_cast<std::chrono::seconds>((agora() - FAmbiente.idadeMaxima).time_since_epoch()).count();
  size_t descartados = 0;
  // The oldest stand first; a report made before the limit goes, and so does any beyond the count.
  while (!FFila.empty() && (FFila.size() > FAmbiente.limiteQuantidade || FFila.front().relatorio.criadoEm < limite)) {
    FFila.pop_front();
    ++descartados;
  }
  if (descartados > 0) FArquivoDesatualizado = FArquivoDesatualizado || FArquivoExiste;
  return descartados;
}

void TFilaRelatorios::registrarDescarte(size_t quantos) {
  if (quantos == 0) return;
  FLog->error("Relatórios de status descartados sem envio: " + std::to_string(quantos) + " (guardam-se no máximo " +
              std::to_string(FAmbiente.limiteQuantidade) + " relatórios de até " +
              std::to_string(std::chrono::duration_cast<std::chrono::hours>(FAmbiente.idadeMaxima).count() / 24) +
              " dias)");
}

void TFilaRelatorios::adicionar(TRelatorio relatorio, TDestinoRelatorios destino) {
  size_t descartados = 0;
  bool gravarAgora = false;
  {
    std::lock_guard lock(FMutex);
    FDestino = std::move(destino);
    FFila.push_back({FProximoNumero++, std::move(relatorio)});
    descartados = aplicarLimites();
    // While the endpoint fails, what waits is kept on disk at once.
    if (FEmFalha || FArquivoExiste) FArquivoDesatualizado = true;
    gravarAgora = FEncerrada;
  }
  registrarDescarte(descartados);
  if (gravarAgora) {
    gravar(copiarFila());
    return;
  }
  FSinal.notify_all();
}

void TFilaRelatorios::definirDestino(TDestinoRelatorios destino) {
  {
    std::lock_guard lock(FMutex);
    FDestino = std::move(destino);
  }
  FSinal.notify_all();
}

size_t TFilaRelatorios::pendentes() const {
  std::lock_guard lock(FMutex);
  return FFila.size();
}

size_t TFilaRelatorios::aguardarEntrega(std::chrono::milliseconds prazo) {
  std::unique_lock lock(FMutex);
  FSinal.wait_for(lock, prazo, [&] { return FFila.empty() || FEmFalha || FThreadTerminou; });
  return FFila.size();
}

std::vector<TRelatorio> TFilaRelatorios::copiarFila() const {
  std::vector<TRelatorio> copia;
  std::lock_guard lock(FMutex);
  copia.reserve(FFila.size());
  for (const auto& item : FFila) copia.push_back(item.relatorio);
  return copia;
}

void TFilaRelatorios::gravar(const std::vector<TRelatorio>& relatorios) {
  std::lock_guard lockArquivo(FMutexArquivo);
  try {
    if (relatorios.empty()) {
      std::error_code ec;
      std::filesystem::remove(FArquivo, ec);
    } else {
      std::string conteudo = std::string(kCabecalho) + '\n';
      for (const auto& r : relatorios) conteudo += linha(r);
      gravarArquivoAtomico(FArquivo, conteudo);
    }
    std::lock_guard lock(FMutex);
    FArquivoExiste = !relatorios.empty();
  } catch (const std::exception& e) {
    FLog->error(std::string("Erro ao guardar os relatórios pendentes: ") + e.what());
  }
}

bool TFilaRelatorios::enviar(const TRelatorio& relatorio, const TDestinoRelatorios& destino) {
  if (FAmbiente.enviar) return FAmbiente.enviar(relatorio, destino, FCancelar);
  return enviarRelatorio(relatorio, destino, FAmbiente.tempoLimiteConexao, FAmbiente.tempoLimiteTotal, &FCancelar);
}

void TFilaRelatorios::executar() {
  std::unique_lock lock(FMutex);
  while (true) {
    if (FArquivoDesatualizado) {
      FArquivoDesatualizado = false;
      lock.unlock();
      gravar(copiarFila());
      lock.lock();
      continue;
    }
    const auto agoraSteady = std::chrono::steady_clock::now();
    const bool pronta = !FFila.empty() && FDestino && (!FEmFalha || agoraSteady >= FProximaTentativa);
    if (FEncerrando && (!pronta || agoraSteady >= FPrazo)) break;
    if (!pronta) {
      // Asleep until a report comes or the next try is due: an idle service does not wake for the queue.
      if (FEmFalha && !FFila.empty() && FDestino) FSinal.wait_until(lock, FProximaTentativa);
      else FSinal.wait(lock);
      continue;
    }
    const size_t descartados = aplicarLimites();
    if (descartados > 0) {
      lock.unlock();
      registrarDescarte(descartados);
      lock.lock();
      continue;
    }
    const TItem item = FFila.front();
    const TDestinoRelatorios destino = *FDestino;
    lock.unlock();
    const bool entregue = enviar(item.relatorio, destino);
    lock.lock();
    if (entregue) {
      // The count limit may have dropped it meanwhile.
      if (!FFila.empty() && FFila.front().numero == item.numero) FFila.pop_front();
      FEmFalha = false;
      FEspera = FAmbiente.esperaInicial;
      if (FArquivoExiste) FArquivoDesatualizado = true;
      if (FFila.empty()) FSinal.notify_all();  // for aguardarEntrega
    } else {
      FEmFalha = true;
      FProximaTentativa = std::chrono::steady_clock::now() + FEspera;
      FEspera = std::min(FEspera * 2, FAmbiente.esperaMaxima);
      FArquivoDesatualizado = true;
      FSinal.notify_all();  // for aguardarEntrega
    }
  }
  FThreadTerminou = true;
  lock.unlock();
  FSinal.notify_all();
}

void TFilaRelatorios::encerrar() {
  {
    std::unique_lock lock(FMutex);
    if (FEncerrada) return;
    FEncerrando = true;
    FPrazo = std::chrono::steady_clock::now() + FAmbiente.prazoEncerramento;
    FSinal.notify_all();
    // Past the deadline an exchange still under way is ended, so the stop never waits for a silent endpoint.
    if (!FSinal.wait_until(lock, FPrazo, [this] { return FThreadTerminou; })) FCancelar = true;
  }
  if (FThread.joinable()) FThread.join();
  {
    std::lock_guard lock(FMutex);
    FEncerrada = true;
  }
  gravar(copiarFila());
}

}  // namespace velto
