#include "backup/FilaRelatorios.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>
#include <utility>

#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "util/ArquivoAtomico.h"

namespace velto {

namespace fs = std::filesystem;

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

TFilaRelatorios::TFilaRelatorios(fs::path pasta, ILogPtr aLog, TAmbienteFilaRelatorios aAmbiente)
    : FArquivo(std::move(pasta) / platform::pathFromUtf8(kNomeArquivo)),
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
  // Only this process writes the file (the instance lock), so a temporary file of it is a write cut off.
  for (const auto& sobra : platform::removeAtomicWriteLeftovers(FArquivo))
    FLog->info("Removido o arquivo temporário de uma gravação interrompida: " + platform::utf8FromPath(sobra));
  size_t descartados = 0;
  lerArquivo(descartados);
  descartados += aplicarLimites();
  registrarDescarte(descartados);
}

void TFilaRelatorios::lerArquivo(size_t& descartados) {
  struct TFormatoDesconhecido {};
  std::string atual;
  bool longa = false;  // the current line has passed the limit and is skipped to its end
  bool cabecalhoLido = false;
  const auto fimDeLinha = [&] {
    if (!cabecalhoLido) {
      if (longa || atual != kCabecalho) throw TFormatoDesconhecido{};
      cabecalhoLido = true;
      return;
    }
    std::optional<TRelatorio> r;
    if (!longa) r = lerLinha(atual);
    if (!r) {
      ++descartados;
      return;
    }
    FFila.push_back({FProximoNumero++, std::move(*r)});
    // Read in bounded memory however long the file: beyond the count, the oldest go at once.
    if (FFila.size() > FAmbiente.limiteQuantidade) {
      FFila.pop_front();
      ++descartados;
    }
  };
  const auto bloco = [&](std::string_view texto) {
    while (!texto.empty()) {
      const size_t fim = texto.find('\n');
      const std::string_view pedaco = texto.substr(0, fim);
      if (!longa && atual.size() + pedaco.size() > kTamanhoMaximoLinha) {
        longa = true;
        std::string().swap(atual);
      }
      if (!longa) atual.append(pedaco);
      if (fim == std::string_view::npos) return;
      fimDeLinha();
      atual.clear();
      longa = false;
      texto.remove_prefix(fim + 1);
    }
  };

  const std::string nome = platform::utf8FromPath(FArquivo);
  std::error_code ec;
  fs::file_type tipo = fs::file_type::none;
  try {
    tipo = platform::streamRegularFile(FArquivo, bloco, ec);
    // A last line without its line break: a write cut off, read for what it holds.
    if (!ec && tipo == fs::file_type::regular && (!atual.empty() || longa)) fimDeLinha();
    if (!ec && tipo == fs::file_type::regular && !cabecalhoLido) throw TFormatoDesconhecido{};
  } catch (const TFormatoDesconhecido&) {
    FFila.clear();
    FLog->error("Arquivo de relatórios pendentes ignorado (formato desconhecido): " + nome);
    return;
  }
  if (ec == std::errc::no_such_file_or_directory) return;
  if (ec) {
    FLog->error("Arquivo de relatórios pendentes ignorado (" + ec.message() + "): " + nome);
    return;
  }
  if (tipo != fs::file_type::regular) {
    // Never read: a FIFO would hold the start for good, a device never ends. The next write replaces it.
    FLog->error("Arquivo de relatórios pendentes ignorado (não é um arquivo comum: " + platform::fileTypeName(tipo) +
                "): " + nome);
    return;
  }
  FArquivoExiste = true;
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
    // Kept on disk before its first try, which may take the whole time-out: a service killed meanwhile
    // still sends it at its next start.
    FArquivoDesatualizado = true;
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
      fs::remove(FArquivo, ec);
    } else {
      std::string conteudo = std::string(kCabecalho) + '\n';
      for (const auto& r : relatorios) {
        std::string l = linha(r);
        // Longer than the reader takes (only from values far beyond any real path): sent, not kept.
        if (l.size() <= kTamanhoMaximoLinha) conteudo += l;
      }
      gravarArquivoAtomico(FArquivo, conteudo);
    }
    FErroGravacaoRegistrado = false;
    std::lock_guard lock(FMutex);
    FArquivoExiste = !relatorios.empty();
  } catch (const std::exception& e) {
    // Every report writes the file: a full disk is said once, not once per report.
    if (!FErroGravacaoRegistrado) FLog->error(std::string("Erro ao guardar os relatórios pendentes: ") + e.what());
    FErroGravacaoRegistrado = true;
  }
}

TResultadoEnvio TFilaRelatorios::enviar(const TRelatorio& relatorio, const TDestinoRelatorios& destino) {
  if (FAmbiente.enviar) return FAmbiente.enviar(relatorio, destino, FCancelar);
  return enviarRelatorio(relatorio, destino, FAmbiente.tempoLimiteConexao, FAmbiente.tempoLimiteTotal, &FCancelar);
}

const TFilaRelatorios::TItem* TFilaRelatorios::escolher(std::chrono::steady_clock::time_point agora) const {
  if (FFila.empty() || !FDestino || (FEmFalha && agora < FProximaTentativa)) return nullptr;
  return &FFila.front();
}

std::optional<std::chrono::steady_clock::time_point> TFilaRelatorios::proximoEnvio() const {
  if (FFila.empty() || !FDestino || !FEmFalha) return std::nullopt;
  return FProximaTentativa;
}

void TFilaRelatorios::endpointRespondeu() {
  FEmFalha = false;
  FEspera = FAmbiente.esperaInicial;
  // Out of the file before the next report goes: a service killed later does not send it again.
  if (FArquivoExiste) FArquivoDesatualizado = true;
}

void TFilaRelatorios::executar() {
  std::unique_lock lock(FMutex);
  while (true) {
    const auto agoraSteady = std::chrono::steady_clock::now();
    const TItem* escolhido = escolher(agoraSteady);
    const bool parar = FEncerrando && (!escolhido || agoraSteady >= FPrazo);
    // A new report goes into the file before it is tried, and one delivered leaves it before the next is.
    if (FArquivoDesatualizado) {
      FArquivoDesatualizado = false;
      lock.unlock();
      gravar(copiarFila());
      lock.lock();
      continue;
    }
    if (parar) break;
    if (!escolhido) {
      // Asleep until a report comes or the next try is due: an idle service does not wake for the queue.
      if (const auto quando = proximoEnvio()) FSinal.wait_until(lock, *quando);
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
    const std::uint64_t numero = escolhido->numero;
    const TRelatorio relatorio = escolhido->relatorio;
    const TDestinoRelatorios destino = *FDestino;
    lock.unlock();
    const TResultadoEnvio resultado = enviar(relatorio, destino);
    lock.lock();
    // The bounds may have dropped it meanwhile.
    const auto item = std::find_if(FFila.begin(), FFila.end(), [&](const TItem& i) { return i.numero == numero; });
    if (resultado.entrega == TEntregaRelatorio::falhou) {
      // It stays first: the reports behind it wait for it, so that they reach the endpoint in their order.
      FEmFalha = true;
      FProximaTentativa = std::chrono::steady_clock::now() + FEspera;
      FEspera = std::min(FEspera * 2, FAmbiente.esperaMaxima);
      // Written again: the write before its first try may have failed (a full disk that has room now).
      FArquivoDesatualizado = true;
      FSinal.notify_all();  // for aguardarEntrega
      continue;
    }
    // Taken, or refused for good (4xx): the same report would only be refused again.
    if (item != FFila.end()) FFila.erase(item);
    endpointRespondeu();
    if (FFila.empty()) FSinal.notify_all();  // for aguardarEntrega
    if (resultado.entrega == TEntregaRelatorio::recusado) {
      lock.unlock();
      FLog->error("Relatório recusado pelo servidor (HTTP " + std::to_string(resultado.codigoHttp) +
                  "): " + relatorio.status);
      lock.lock();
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
