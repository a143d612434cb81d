#include "service/ComandosOperador.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "backup/AddLogBackup.h"
#include "backup/ArquivosBackup.h"
#include "backup/CopiaExterna.h"
#include "config/ConfigDefaults.h"
#include "config/VeltoBackupToolHorario.h"
#include "config/VeltoConfiguracaoDao.h"
#include "log/LogFile.h"
#include "platform/Arquivos.h"
#include "platform/Console.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "service/AcompanhamentoPassagem.h"
#include "service/AgendaBackups.h"
#include "service/EstadoBackups.h"
#include "service/ExecutarTarefa.h"
#include "service/TravaInstancia.h"
#include "service/VerificacaoConfiguracao.h"
#include "util/Texto.h"

namespace velto {

namespace {

namespace fs = std::filesystem;

// The service's log folder of a configuration, with its final separator.
std::string pastaLog(const IVeltoConfiguracaoPtr& configuracao) {
  return textoPastaConfigurada(configuracao->getCaminhoLog());
}

std::string especificacao(const IVeltoBancoPtr& banco) { return banco->getHostName() + ":" + banco->getDataBase(); }

// "dd/mm/yyyy hh:nn", as the service log writes dates.
std::string dataHoraCurta(TDataHora h) {
  const std::string iso = dataHoraIso(h);  // yyyy-mm-ddThh:nn:ss
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4) + " " + iso.substr(11, 5);
}

std::string tamanhoLegivel(std::uintmax_t bytes) {
  const char* unidades[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double valor = static_cast<double>(bytes);
  size_t u = 0;
  while (valor >= 1024 && u + 1 < std::size(unidades)) {
    valor /= 1024;
    ++u;
  }
  if (u == 0) return fmt::format("{} B", bytes);
  return fmt::format("{:.1f} {}", valor, unidades[u]);
}

std::string arquivoExibido(const std::optional<TArquivoEstado>& a) {
  if (!a) return "";
  std::string t = platform::utf8FromPath(platform::pathFromUtf8(a->arquivo).filename());
  if (a->tamanho) t += " (" + tamanhoLegivel(*a->tamanho) + ")";
  return t;
}

// How old a verified backup may be before STATUS calls it late, and why that much.
std::string limiteAtraso(const IVeltoBackupToolConfPtr& conf, std::chrono::minutes idadeMaxima) {
  const long horas = static_cast<long>(std::chrono::duration_cast<std::chrono::hours>(idadeMaxima).count());
  const std::string limite = horas % 24 == 0 ? std::to_string(horas / 24) + " dias" : std::to_string(horas) + " horas";
  const auto& horarios = conf->getHorarios();
  const bool algumRestaura = std::any_of(horarios.begin(), horarios.end(), [](const IVeltoBackupToolHorarioPtr& h) {
    return h->getrestaurar() && !h->getdias().vazio();
  });
  if (algumRestaura) return limite + " (o maior intervalo entre dois horários com restauração, mais um dia)";
  return limite +
         " (o maior intervalo entre dois horários, mais um dia) e nenhum horário restaura: ligue restaurar "
         "em um horário";
}

TDataHora agoraLocal(const IRelogioPtr& relogio) {
  if (relogio) return relogio->agora();
  return TRelogioLocal().agora();
}

// The configuration a command works on; the reason on `erros` and nothing when there is none.
IVeltoConfiguracaoPtr carregar(const fs::path& arquivo, std::ostream& erros) {
  try {
    auto configuracao = TVeltoConfiguracaoDao::buscar(arquivo);
    if (!configuracao) erros << "Arquivo de configuração não encontrado: " << caminhoExibido(arquivo) << "\n";
    return configuracao;
  } catch (const std::exception& e) {
    erros << "Erro ao carregar a configuração: " << e.what() << "\n";
    return nullptr;
  }
}

// ---- STATUS -------------------------------------------------------------------------------------

int executarStatus(const fs::path& arquivoConfiguracao, bool json, std::ostream& saida, std::ostream& erros,
                   TDataHora agora) {
  const auto configuracao = carregar(arquivoConfiguracao, erros);
  if (!configuracao) return 1;
  const fs::path arquivo = arquivoEstado(pastaConfigurada(configuracao->getCaminhoLog()));
  try {
    const TEstadoBackups estado = lerEstado(arquivo);
    if (json) {
      // The file as it stands, checked; before the first pass, the same form without databases.
      std::error_code ec;
      if (!fs::exists(arquivo, ec)) {
        saida << estadoParaJson(estado);
        return 0;
      }
      // What is printed is what was checked: a file swapped meanwhile is read as JSON again first, and
      // JSON carries no raw control character.
      const std::string conteudo = platform::readRegularFile(arquivo, 4u << 20, ec).content;
      (void)estadoDeJson(conteudo);
      saida << conteudo;
      return 0;
    }
    saida << tabelaStatus(arquivoConfiguracao, agora);
    return 0;
  } catch (const std::exception& e) {
    erros << textoDeUmaLinha(e.what()) << "\n";
    return 1;
  }
}

// ---- RUN ----------------------------------------------------------------------------------------

// Log lines and progress of a pass on standard output: on a terminal the progress is one line redrawn
// under the log lines; elsewhere (a file, a pipe, a journal) plain lines, the progress only every 10%.
class TExibicaoConsole final : public IExibicaoPassagem {
 public:
  TExibicaoConsole(std::ostream& saida, bool terminal) : FSaida(saida), FTerminal(terminal) {}

  void linha(const std::string& mensagem) override {
    std::lock_guard lock(FMutex);
    if (FTerminal) FSaida << "\r\033[K";
    FSaida << mensagem << "\n";
    if (FTerminal && !FUltimo.empty()) FSaida << FUltimo;
    FSaida.flush();
  }

  void progresso(const TProgressoPassagem& p) override {
    std::lock_guard lock(FMutex);
    if (FTerminal) {
      FUltimo = cortar(textoDeUmaLinha(p.texto()), static_cast<size_t>(std::max(20, platform::terminalColumns() - 1)));
      FSaida << "\r\033[K" << FUltimo;
      FSaida.flush();
      return;
    }
    const auto percentual = p.percentual();
    const std::string chave = std::to_string(p.numero) + p.etapa;
    if (chave != FChave) {
      FChave = chave;
      FDecil = -1;
    }
    if (!percentual || p.tabela.empty() || *percentual / 10 == FDecil) return;
    FDecil = *percentual / 10;
    FSaida << textoDeUmaLinha(p.texto()) << "\n";
    FSaida.flush();
  }

  void terminar() {
    std::lock_guard lock(FMutex);
    if (FTerminal && !FUltimo.empty()) FSaida << "\r\033[K";
    FUltimo.clear();
    FSaida.flush();
  }

 private:
  static std::string cortar(const std::string& texto, size_t colunas) {
    if (larguraTexto(texto) <= colunas) return texto;
    std::string r;
    size_t largura = 0;
    for (size_t i = 0; i < texto.size() && largura + 1 < colunas; ++i) {
      const auto c = static_cast<unsigned char>(texto[i]);
      if ((c & 0xC0) != 0x80) ++largura;
      r += texto[i];
    }
    while (!r.empty() && (static_cast<unsigned char>(r.back()) & 0xC0) == 0x80) r.pop_back();
    if (!r.empty() && static_cast<unsigned char>(r.back()) >= 0xC0) r.pop_back();
    return r + "…";
  }

  std::mutex FMutex;
  std::ostream& FSaida;
  bool FTerminal;
  std::string FUltimo;
  std::string FChave;
  int FDecil = -1;
};

// Every line of the service log also on the console.
class TLogConsole final : public ILog {
 public:
  explicit TLogConsole(std::shared_ptr<TExibicaoConsole> aExibicao) : FExibicao(std::move(aExibicao)) {}
  void info(const std::string& msg) override { FExibicao->linha(msg); }
  void error(const std::string& msg) override { FExibicao->linha(msg); }

 private:
  std::shared_ptr<TExibicaoConsole> FExibicao;
};

bool bancoCorresponde(const IVeltoBancoPtr& banco, const std::string& nome) {
  if (banco->getDataBase() == nome || especificacao(banco) == nome) return true;
  // The file name alone, in any letter case: "EMPRESA.FDB", "empresa.fdb".
  return texto::maiusculasAscii(nomeArquivoBanco(banco->getDataBase())) == texto::maiusculasAscii(nome);
}

// RESTORE-COPY: the copy of a file off the server back into the backup folder, beside what is there.
int executarRestaurarCopia(const fs::path& arquivoConfiguracao, const std::string& nome, std::ostream& saida,
                           std::ostream& erros) {
  platform::restrictNewFilesToOwner();
  const auto configuracao = carregar(arquivoConfiguracao, erros);
  if (!configuracao) return 1;
  const TConfiguracaoCopiaExternaPtr copia = configuracaoCopiaExterna(*configuracao, nullptr);
  if (!copia) {
    erros << "A cópia externa não está ativa em " << caminhoExibido(arquivoConfiguracao)
          << " (backupTool/copiaExterna/ativo)\n";
    return 1;
  }
  // A pass cleans half-written files of the backup folder up: never while this one writes its own.
  std::unique_ptr<TTravaPassagem> trava;
  try {
    trava = TTravaPassagem::tentar(arquivoConfiguracao);
  } catch (const std::exception& e) {
    erros << e.what() << "\n";
    return 1;
  }
  if (!trava) {
    erros << "Uma passagem de backup está em execução para esta configuração; RESTORE-COPY não foi executado\n";
    return 1;
  }
  const fs::path pasta = pastaConfigurada(configuracao->getVeltoBackupToolConf()->getCaminho());
  try {
    TAddLogBackup::inicializarHttp();
    const TCopiaRestaurada restaurada = restaurarCopiaExterna(*copia, nome, pasta);
    saida << "Cópia externa restaurada: " << caminhoExibido(restaurada.arquivo) << " (" << restaurada.tamanho
          << (restaurada.conferidaSha256 ? " bytes, conferidos com o SHA-256 registrado no envio)\n"
                                         : " bytes, conferidos com o armazenamento)\n");
    return 0;
  } catch (const std::exception& e) {
    erros << "Falha ao restaurar a cópia externa " << textoDeUmaLinha(nome) << ": " << textoDeUmaLinha(e.what())
          << "\n";
    return 1;
  }
}

int executarRun(const fs::path& arquivoConfiguracao, const std::optional<std::string>& nomeBanco, std::ostream& saida,
                std::ostream& erros, const TAmbienteComandos& ambiente) {
  // Before the first file is made, as the service: backups and logs are for this user only.
  platform::restrictNewFilesToOwner();
  const auto configuracao = carregar(arquivoConfiguracao, erros);
  if (!configuracao) return 1;

  if (nomeBanco) {
    TListaBancos escolhidos;
    for (const auto& banco : configuracao->getBancos())
      if (bancoCorresponde(banco, *nomeBanco)) escolhidos.push_back(banco);
    if (escolhidos.empty()) {
      erros << "Nenhum banco configurado corresponde a \"" << *nomeBanco << "\". Bancos configurados:\n";
      for (const auto& banco : configuracao->getBancos())
        erros << "  " << textoDeUmaLinha(banco->getDataBase()) << "\n";
      return 2;
    }
    configuracao->setBancos(escolhidos);
  }
  if (configuracao->getBancos().empty()) {
    erros << "Nenhum banco configurado em " << caminhoExibido(arquivoConfiguracao) << "\n";
    return 1;
  }

  std::unique_ptr<TTravaPassagem> trava;
  try {
    trava = TTravaPassagem::tentar(arquivoConfiguracao);
  } catch (const std::exception& e) {
    erros << e.what() << "\n";
    return 1;
  }
  if (!trava) {
    const std::string dono = TTravaPassagem::ocupadaPor(arquivoConfiguracao);
    erros << "Uma passagem de backup já está em execução para esta configuração"
          << (dono.empty() ? std::string() : " (" + dono + ")")
          << "; RUN não foi executado. Trava: " << caminhoExibido(TTravaPassagem::arquivoTrava(arquivoConfiguracao))
          << "\n";
    return 1;
  }

  // The options of the time that would run next; without any time, a backup alone.
  const auto conf = configuracao->getVeltoBackupToolConf();
  const auto proximo = proximoHorario(conf, agoraLocal(ambiente.relogio));
  const IVeltoBackupToolHorarioPtr horario = proximo ? proximo->horario : std::make_shared<TVeltoBackupToolHorario>();
  const auto simNao = [](bool v) { return v ? "sim" : "não"; };
  saida << "Opções " << (proximo ? "do próximo horário (" + dataHoraCurta(proximo->quando) + ")" : "sem horário")
        << ": compactar " << simNao(horario->getcompactar()) << ", restaurar " << simNao(horario->getrestaurar())
        << ", substituir " << simNao(horario->getsubstituir()) << "\n";

  const bool terminal = ambiente.terminal.value_or(platform::standardOutputIsTerminal());
  auto exibicao = std::make_shared<TExibicaoConsole>(saida, terminal);
  const std::string pasta = pastaLog(configuracao);
  const ILogPtr log =
      std::make_shared<TLogFile>(pasta + "VeltoBackupTool.log", std::make_shared<TLogConsole>(exibicao), true);

  TAmbienteAcompanhamento ambienteAcompanhamento;
  ambienteAcompanhamento.contarTabelas = [usuario = conf->getUsuarioManutencao(),
                                          senha = conf->getSenhaManutencao()](const std::string& banco) {
    return contarTabelasComDados(banco, usuario, senha);
  };
  auto acompanhamento =
      std::make_shared<TAcompanhamentoPassagem>(arquivoEstado(pastaConfigurada(configuracao->getCaminhoLog())), "RUN",
                                                exibicao, log, std::move(ambienteAcompanhamento));

  // Reports are posted by each job while it waits (bounded per report): the queue and its file of reports
  // that wait belong to the service.
  TAddLogBackup::inicializarHttp();
  platform::ignoreBrokenPipes();
  TExecutarTarefa tarefa(
      configuracao, horario, log, executarProcessBackup, localizarProgramasJob, [](const std::string&) {}, nullptr,
      acompanhamento);
  {
    // Ctrl-C ends the running tool as a stop of the service does; the job still writes its closing lines.
    platform::TShutdownSignals sinais([&tarefa] { tarefa.interromper(); });
    log->info("Execução manual (RUN)");
    tarefa.iniciar({});
    while (!tarefa.aguardar(std::chrono::milliseconds(500))) {
    }
  }
  exibicao->terminar();

  const TEstadoBackups estado = acompanhamento->estado();
  saida << "\n";
  std::vector<std::vector<std::string>> linhas{{"Banco", "Resultado", "Backup", "Compactado", "Motivo"}};
  for (const auto& banco : configuracao->getBancos()) {
    const TEstadoBanco* b = estado.buscar(especificacao(banco));
    if (!b || !b->inicio) linhas.push_back({especificacao(banco), "não executado", "", "", ""});
    else
      linhas.push_back({b->banco, b->resultado, arquivoExibido(b->backup), arquivoExibido(b->compactado), b->motivo});
  }
  // Too wide: the database above its row, the reason under it, then the files' names shortened.
  saida << formatarTabela(linhas, TAjusteTabela{kLarguraTabela, {0, 4}, {2, 3}});
  saida.flush();
  return acompanhamento->sucesso() && acompanhamento->estado().bancos.size() >= configuracao->getBancos().size() ? 0
                                                                                                                 : 1;
}

// The state as STATUS shows it. A pass holds the pass lock from before its first entry in the state file
// until after its last: an entry "em andamento" while nobody holds the lock was cut off (its process was
// killed, or the machine stopped) and shows as "interrompida". The file is read again after the look at
// the lock, so that a pass that ended meanwhile shows as it ended, and one that began meanwhile (another
// start) as in progress.
TEstadoBackups estadoParaStatus(const fs::path& arquivoConfiguracao, const fs::path& arquivo) {
  const TEstadoBackups estado = lerEstado(arquivo);
  const auto emAndamento = [](const TEstadoBanco& b) { return b.inicio && b.resultado == "em andamento"; };
  if (std::none_of(estado.bancos.begin(), estado.bancos.end(), emAndamento)) return estado;
  if (TTravaPassagem::emUso(arquivoConfiguracao).value_or(true)) return estado;
  TEstadoBackups releitura = lerEstado(arquivo);
  for (TEstadoBanco& b : releitura.bancos) {
    const TEstadoBanco* antes = estado.buscar(b.banco);
    if (!emAndamento(b) || !antes || !emAndamento(*antes) || antes->inicio != b.inicio) continue;
    b.resultado = "interrompida";
    std::string etapa;
    for (TEtapaEstado& e : b.etapas)
      if (e.resultado == "em andamento") {
        e.resultado = "interrompida";
        etapa = e.etapa;
      }
    if (b.motivo.empty())
      b.motivo = (etapa.empty() ? std::string() : nomeExibido(etapa) + ": ") +
                 "interrompida (o processo da passagem terminou antes do fim)";
  }
  return releitura;
}

}  // namespace

std::string caminhoExibido(std::filesystem::path caminho) { return platform::utf8FromPath(caminho.make_preferred()); }

size_t larguraTexto(const std::string& texto) {
  return static_cast<size_t>(
      std::count_if(texto.begin(), texto.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string textoDeUmaLinha(std::string texto) {
  // A client's error text comes in several lines; anything else that could steer the terminal (an escape
  // sequence in a file another program can write) is shown as the service log shows it.
  std::replace(texto.begin(), texto.end(), '\n', ' ');
  std::erase(texto, '\r');
  return escaparControles(texto);
}

std::string formatarTabela(const std::vector<std::vector<std::string>>& linhasOriginais) {
  std::vector<std::vector<std::string>> linhas = linhasOriginais;
  for (auto& linha : linhas)
    for (auto& celula : linha) celula = textoDeUmaLinha(std::move(celula));
  std::vector<size_t> larguras;
  for (const auto& linha : linhas)
    for (size_t i = 0; i < linha.size(); ++i) {
      if (larguras.size() <= i) larguras.push_back(0);
      larguras[i] = std::max(larguras[i], larguraTexto(linha[i]));
    }
  std::string r;
  for (const auto& linha : linhas) {
    std::string texto;
    for (size_t i = 0; i < linha.size(); ++i) {
      texto += linha[i];
      if (i + 1 < linha.size()) texto += std::string(larguras[i] - larguraTexto(linha[i]) + 2, ' ');
    }
    while (!texto.empty() && texto.back() == ' ') texto.pop_back();
    r += texto + "\n";
  }
  return r;
}

namespace {

// `texto` in at most `colunas` columns: its beginning and, twice as long, its end around "…" (a file's
// end says most: its date, kind and size).
std::string encurtarNoMeio(const std::string& texto, size_t colunas) {
  if (larguraTexto(texto) <= colunas) return texto;
  std::vector<std::string> caracteres;
  for (size_t i = 0; i < texto.size();) {
    size_t fim = i + 1;
    while (fim < texto.size() && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) ++fim;
    caracteres.push_back(texto.substr(i, fim - i));
    i = fim;
  }
  const size_t restam = colunas > 1 ? colunas - 1 : 0;
  const size_t inicio = restam / 3;
  const size_t fim = restam - inicio;
  std::string r;
  for (size_t i = 0; i < inicio; ++i) r += caracteres[i];
  r += "…";
  for (size_t i = caracteres.size() - fim; i < caracteres.size(); ++i) r += caracteres[i];
  return r;
}

}  // namespace

std::string formatarTabela(const std::vector<std::vector<std::string>>& linhasOriginais, const TAjusteTabela& ajuste) {
  std::vector<std::vector<std::string>> linhas = linhasOriginais;
  size_t colunas = 0;
  for (auto& linha : linhas) {
    for (auto& celula : linha) celula = textoDeUmaLinha(std::move(celula));
    colunas = std::max(colunas, linha.size());
  }
  if (colunas == 0) return "";
  for (auto& linha : linhas) linha.resize(colunas);
  std::vector<size_t> maiores(colunas, 0);
  for (const auto& linha : linhas)
    for (size_t c = 0; c < colunas; ++c) maiores[c] = std::max(maiores[c], larguraTexto(linha[c]));

  std::vector<bool> fora(colunas, false);
  std::vector<size_t> larguras = maiores;
  const auto larguraGrade = [&] {
    size_t total = 0, dentro = 0;
    for (size_t c = 0; c < colunas; ++c)
      if (!fora[c]) total += larguras[c] + (dentro++ ? 2 : 0);
    return total + (std::find(fora.begin(), fora.end(), true) != fora.end() ? 2 : 0);
  };
  if (larguraGrade() <= ajuste.largura) return formatarTabela(linhas);
  for (const size_t c : ajuste.linhaPropria) {
    if (c >= colunas || larguraGrade() <= ajuste.largura) break;
    fora[c] = true;
  }
  constexpr size_t kMenorEncurtada = 12;
  while (larguraGrade() > ajuste.largura) {
    // The widest of the columns that may shrink gives up one column at a time.
    size_t* maior = nullptr;
    for (const size_t c : ajuste.encurtaveis)
      if (c < colunas && !fora[c] && larguras[c] > kMenorEncurtada && (!maior || larguras[c] > *maior))
        maior = &larguras[c];
    if (!maior) break;
    --*maior;
  }

  const bool recuada = std::find(fora.begin(), fora.end(), true) != fora.end();
  std::string r;
  for (size_t l = 0; l < linhas.size(); ++l) {
    const auto& linha = linhas[l];
    if (fora[0]) r += linha[0] + "\n";
    std::string texto = recuada ? "  " : "";
    bool primeira = true;
    for (size_t c = 0; c < colunas; ++c) {
      if (fora[c]) continue;
      if (!primeira) texto += "  ";
      primeira = false;
      const std::string celula = encurtarNoMeio(linha[c], larguras[c]);
      texto += celula + std::string(larguras[c] - larguraTexto(celula), ' ');
    }
    while (!texto.empty() && texto.back() == ' ') texto.pop_back();
    r += texto + "\n";
    if (l == 0) continue;
    for (size_t c = 1; c < colunas; ++c)
      if (fora[c] && !linha[c].empty()) r += "  " + linhas[0][c] + ": " + linha[c] + "\n";
  }
  return r;
}

std::string tabelaStatus(const fs::path& arquivoConfiguracao, TDataHora agora) {
  const auto configuracao = TVeltoConfiguracaoDao::buscar(arquivoConfiguracao);
  if (!configuracao)
    throw std::runtime_error("Arquivo de configuração não encontrado: " + caminhoExibido(arquivoConfiguracao));
  const TEstadoBackups estado =
      estadoParaStatus(arquivoConfiguracao, arquivoEstado(pastaConfigurada(configuracao->getCaminhoLog())));
  const auto conf = configuracao->getVeltoBackupToolConf();
  const auto proximo = proximoHorario(conf, agora);
  const auto idadeMaxima = idadeMaximaVerificacao(conf);

  std::vector<std::vector<std::string>> linhas{
      {"Banco", "Última passagem", "Resultado", "Backup", "Restauração verificada", "Situação"}};
  // The copy off the server has a column of its own while its section is active.
  const auto secaoCopia = conf ? conf->getCopiaExterna() : nullptr;
  const bool copiaAtiva = secaoCopia && secaoCopia->getativo();
  if (copiaAtiva) linhas[0].insert(linhas[0].end() - 1, "Cópia externa");
  std::vector<std::string> detalhes;
  std::vector<std::string> atrasados;
  for (const auto& banco : configuracao->getBancos()) {
    const std::string nome = especificacao(banco);
    const TEstadoBanco* b = estado.buscar(nome);
    const bool passou = b && b->inicio;
    std::string situacao;
    if (!idadeMaxima) situacao = "SEM HORÁRIO";
    else if (!passou) situacao = "SEM PASSAGEM";
    else if (!b->ultimaRestauracaoVerificada) situacao = "NUNCA VERIFICADO";
    else if (agora - *b->ultimaRestauracaoVerificada > *idadeMaxima) situacao = "ATRASADO";
    else situacao = "OK";
    if (passou && (b->resultado == "falha" || b->resultado == "interrompida") && situacao == "OK")
      situacao = "OK (última passagem falhou)";
    linhas.push_back({nome, passou ? dataHoraCurta(*b->inicio) : "-", passou ? b->resultado : "-",
                      passou ? arquivoExibido(b->compactado ? b->compactado : b->backup) : "-",
                      b && b->ultimaRestauracaoVerificada ? dataHoraCurta(*b->ultimaRestauracaoVerificada) : "nunca",
                      situacao});
    if (copiaAtiva)
      linhas.back().insert(linhas.back().end() - 1,
                           b && b->ultimaCopiaExterna ? dataHoraCurta(*b->ultimaCopiaExterna) : "nunca");
    if (situacao == "ATRASADO")
      atrasados.push_back(textoDeUmaLinha(nome) + ": a última restauração verificada, de " +
                          dataHoraCurta(*b->ultimaRestauracaoVerificada) + ", tem mais de " +
                          limiteAtraso(conf, *idadeMaxima));
    if (passou && !b->motivo.empty()) detalhes.push_back(textoDeUmaLinha(nome + ": " + b->motivo));
  }
  // The same for every database: above the table, which then fits 120 columns more often.
  std::string r = "Próximo horário: " + (proximo ? dataHoraCurta(proximo->quando) : std::string("nenhum")) + "\n\n";
  // Too wide: the database above its row, then the backup's name shortened in its middle.
  r += formatarTabela(linhas, TAjusteTabela{kLarguraTabela, {0}, {3}});
  if (!atrasados.empty()) {
    r += "\nATRASADO:\n";
    for (const auto& a : atrasados) r += "  " + a + "\n";
  }
  if (!detalhes.empty()) {
    r += "\nFalhas da última passagem:\n";
    for (const auto& d : detalhes) r += "  " + d + "\n";
  }
  return r;
}

std::optional<int> executarComandoOperador(const std::vector<std::string>& argumentos, std::ostream& saida,
                                           std::ostream& erros, TAmbienteComandos ambiente) {
  if (argumentos.empty()) return std::nullopt;
  const std::string comando = texto::maiusculasAscii(argumentos[0]);
  if (comando != "CHECK" && comando != "RUN" && comando != "STATUS" && comando != "RESTORE-COPY") return std::nullopt;

  const char* uso =
      "Uso: velto-backup-tool CHECK [--config ARQUIVO]\n"
      "     velto-backup-tool RUN [BANCO] [--config ARQUIVO]\n"
      "     velto-backup-tool STATUS [--json] [--config ARQUIVO]\n"
      "     velto-backup-tool RESTORE-COPY NOME_DO_ARQUIVO [--config ARQUIVO]\n";
  fs::path arquivo = ambiente.arquivoConfiguracao;
  bool json = false;
  std::optional<std::string> banco;
  std::optional<std::string> nomeArquivo;  // of RESTORE-COPY
  for (size_t i = 1; i < argumentos.size(); ++i) {
    const std::string& a = argumentos[i];
    if (a == "--config" && i + 1 < argumentos.size()) arquivo = platform::pathFromUtf8(argumentos[++i]);
    else if (a.rfind("--config=", 0) == 0) arquivo = platform::pathFromUtf8(a.substr(9));
    else if (a == "--json" && comando == "STATUS") json = true;
    else if (comando == "RUN" && !banco && (a.empty() || a[0] != '-')) banco = a;
    else if (comando == "RESTORE-COPY" && !nomeArquivo && (a.empty() || a[0] != '-')) nomeArquivo = a;
    else {
      erros << "Argumento desconhecido: " << a << "\n" << uso;
      return 2;
    }
  }
  if (arquivo.empty()) arquivo = TVeltoConfiguracaoDao::getFileName();
  arquivo = fs::absolute(arquivo);

  if (comando == "STATUS") return executarStatus(arquivo, json, saida, erros, agoraLocal(ambiente.relogio));
  if (comando == "RUN") return executarRun(arquivo, banco, saida, erros, ambiente);
  if (comando == "RESTORE-COPY") {
    if (!nomeArquivo) {
      erros << "RESTORE-COPY precisa do nome do arquivo a restaurar\n" << uso;
      return 2;
    }
    return executarRestaurarCopia(arquivo, *nomeArquivo, saida, erros);
  }
  return executarCheck(arquivo, saida, erros);
}

}  // namespace velto
