#include "service/AcompanhamentoPassagem.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "backup/VeltoDataBase.h"
#include "platform/TextoSistema.h"
#include "service/Relogio.h"

namespace velto {

namespace {

namespace fs = std::filesystem;

// The job's own log lines that open and close its steps (ProcessBackupTarefa.cpp and the retention).
struct TMarcaEtapa {
  const char* texto;
  const char* etapa;
  enum { Inicio, Sucesso, Falha } evento;
  bool prefixo;  // the line starts with the text and goes on with the reason
};

const TMarcaEtapa kMarcas[] = {
    {"Executando backup", "backup", TMarcaEtapa::Inicio, false},
    {"Backup finalizado", "backup", TMarcaEtapa::Sucesso, false},
    {"Falha no Backup", "backup", TMarcaEtapa::Falha, false},
    {"Restaurando backup", "restauracao", TMarcaEtapa::Inicio, false},
    {"Restauração concluída", "restauracao", TMarcaEtapa::Sucesso, false},
    {"Falha na restauração", "restauracao", TMarcaEtapa::Falha, false},
    {"Substituindo Banco", "substituicao", TMarcaEtapa::Inicio, false},
    {"Substituição concluída", "substituicao", TMarcaEtapa::Sucesso, false},
    {"Falha ao substituir: ", "substituicao", TMarcaEtapa::Falha, true},
    {"Compactando backup", "compactacao", TMarcaEtapa::Inicio, false},
    {"Compactação concluída", "compactacao", TMarcaEtapa::Sucesso, false},
    {"Copiando para o armazenamento externo", "copia", TMarcaEtapa::Inicio, false},
    {"Cópia externa concluída: ", "copia", TMarcaEtapa::Sucesso, true},
    {"Falha na cópia externa", "copia", TMarcaEtapa::Falha, false},
    {"Verificando existência de backups antigos", "retencao", TMarcaEtapa::Inicio, false},
    {"Verificação concluída", "retencao", TMarcaEtapa::Sucesso, false},
    {"Quantidade de backups a manter inválida", "retencao", TMarcaEtapa::Falha, true},
};

std::optional<std::uintmax_t> tamanhoDe(const std::string& arquivo) {
  std::error_code ec;
  const auto t = fs::file_size(platform::pathFromUtf8(arquivo), ec);
  if (ec) return std::nullopt;
  return t;
}

// "gbak:    writing data for table CLIENTES" / "gbak:restoring data for table CLIENTES": the table's name.
std::optional<std::string> tabelaDaLinha(const std::string& linha) {
  for (const char* marca : {"writing data for table ", "restoring data for table "}) {
    const auto pos = linha.find(marca);
    if (pos == std::string::npos) continue;
    std::string nome = linha.substr(pos + std::char_traits<char>::length(marca));
    while (!nome.empty() && (nome.back() == ' ' || nome.back() == '\r')) nome.pop_back();
    return nome;
  }
  return std::nullopt;
}

bool fimDeTabela(const std::string& linha) {
  return linha.find(" records written") != std::string::npos || linha.find(" records restored") != std::string::npos;
}

}  // namespace

std::string nomeExibido(const std::string& etapa) {
  if (etapa == "backup") return "Backup";
  if (etapa == "restauracao") return "Restauração";
  if (etapa == "substituicao") return "Substituição";
  if (etapa == "compactacao") return "Compactação";
  if (etapa == "copia") return "Cópia externa";
  if (etapa == "retencao") return "Retenção";
  return etapa;
}

std::optional<int> TProgressoPassagem::percentual() const {
  if (!tabelasTotal || *tabelasTotal == 0) return std::nullopt;
  const size_t feitas = std::min(tabelasConcluidas, *tabelasTotal);
  return static_cast<int>(feitas * 100 / *tabelasTotal);
}

std::string TProgressoPassagem::texto() const {
  std::string t = "Banco " + std::to_string(numero) + " de " + std::to_string(total) + " (" + banco + ")";
  if (etapa.empty()) return t;
  t += ": " + etapa;
  if (!tabela.empty()) {
    t += ", tabela " + tabela;
    if (tabelasTotal)
      t += ", " + std::to_string(std::min(tabelasConcluidas, *tabelasTotal)) + " de " + std::to_string(*tabelasTotal) +
           " tabelas (" + std::to_string(*percentual()) + "%)";
    else t += ", " + std::to_string(tabelasConcluidas) + " tabelas concluídas";
  }
  return t;
}

TAcompanhamentoPassagem::TAcompanhamentoPassagem(fs::path arquivoEstado, std::string origem,
                                                 IExibicaoPassagemPtr aExibicao, ILogPtr aLog,
                                                 TAmbienteAcompanhamento aAmbiente)
    : FArquivoEstado(std::move(arquivoEstado)),
      FOrigem(std::move(origem)),
      FExibicao(std::move(aExibicao)),
      FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      FAmbiente(std::move(aAmbiente)) {}

TDataHora TAcompanhamentoPassagem::agora() const {
  if (FAmbiente.relogio) return FAmbiente.relogio();
  return TRelogioLocal().agora();
}

void TAcompanhamentoPassagem::inicioBanco(size_t numero, size_t total, const std::string& especificacao,
                                          std::shared_ptr<TArquivosDaPassagem> arquivos) {
  std::lock_guard lock(FMutex);
  if (!FEstadoLido && !FArquivoEstado.empty()) {
    // Read once per pass: between two passes only this file's writer (the holder of the pass) changes it.
    try {
      FEstado = lerEstado(FArquivoEstado);
    } catch (const std::exception& e) {
      FLog->error(std::string("Estado dos backups ignorado e refeito: ") + e.what());
    }
  }
  FEstadoLido = true;
  ++FBancos;
  FAtual = &FEstado.banco(especificacao);
  // What this pass learns replaces what the last one left, except the last verified restorable backup.
  TEstadoBanco& b = *FAtual;
  b.inicio = agora();
  b.fim.reset();
  b.resultado = "em andamento";
  b.motivo.clear();
  b.origem = FOrigem;
  b.etapas.clear();
  b.backup.reset();
  b.compactado.reset();
  FArquivos = std::move(arquivos);
  FPrimeiroArquivo = FArquivos ? FArquivos->size() : 0;
  FResto.clear();
  FProgresso = TProgressoPassagem{numero, total, especificacao, "", "", 0, std::nullopt};
  gravar();
  exibirProgresso();
}

void TAcompanhamentoPassagem::linhaLog(const std::string& mensagem, bool erro) {
  std::lock_guard lock(FMutex);
  if (!FAtual) return;
  atualizarArquivos();
  for (const TMarcaEtapa& m : kMarcas) {
    const bool casa = m.prefixo ? mensagem.rfind(m.texto, 0) == 0 : mensagem == m.texto;
    if (!casa) continue;
    // Each file that arrives off the server is the database's latest copy there.
    if (m.evento == TMarcaEtapa::Sucesso && std::string_view(m.etapa) == "copia") {
      FAtual->ultimaCopiaExterna = agora();
      FAtual->copiaExterna = mensagem.substr(std::char_traits<char>::length(m.texto));
    }
    if (m.evento == TMarcaEtapa::Inicio) iniciarEtapa(m.etapa);
    else concluirEtapa(m.etapa, m.evento == TMarcaEtapa::Sucesso, m.prefixo ? mensagem : std::string());
    return;
  }
  // "Erro: <reason>" follows the line of a failed step and says why.
  if (erro && mensagem.rfind("Erro: ", 0) == 0 && !FAtual->etapas.empty()) {
    TEtapaEstado& ultima = FAtual->etapas.back();
    if (ultima.resultado == "falha" && ultima.motivo.empty()) {
      ultima.motivo = mensagem.substr(6);
      if (FAtual->motivo.empty()) FAtual->motivo = nomeExibido(ultima.etapa) + ": " + ultima.motivo;
      gravar();
    }
  }
}

void TAcompanhamentoPassagem::iniciarEtapa(const std::string& etapa) {
  FAtual->etapas.push_back(TEtapaEstado{etapa, agora(), std::nullopt, "em andamento", ""});
  FProgresso.etapa = nomeExibido(etapa);
  FProgresso.tabela.clear();
  FProgresso.tabelasConcluidas = 0;
  // The restore goes through the same tables as the backup; only the backup asks the server.
  if (etapa == "backup" && FAmbiente.contarTabelas) {
    try {
      FProgresso.tabelasTotal = FAmbiente.contarTabelas(FProgresso.banco);
    } catch (...) {
      FProgresso.tabelasTotal.reset();
    }
  }
  gravar();
  exibirProgresso();
}

void TAcompanhamentoPassagem::concluirEtapa(const std::string& etapa, bool ok, const std::string& motivo) {
  auto it = std::find_if(FAtual->etapas.rbegin(), FAtual->etapas.rend(),
                         [&](const TEtapaEstado& e) { return e.etapa == etapa; });
  // A step can fail before its start line (a prefix that cannot name files ends the job at once).
  if (it == FAtual->etapas.rend()) {
    FAtual->etapas.push_back(TEtapaEstado{etapa, agora(), std::nullopt, "em andamento", ""});
    it = FAtual->etapas.rbegin();
  }
  // A step that failed stays failed, whatever line comes after (retention goes on after a bad setting).
  if (it->resultado != "falha") {
    it->resultado = ok ? "sucesso" : "falha";
    if (!motivo.empty()) it->motivo = motivo;
  }
  it->fim = agora();
  if (!ok && FAtual->motivo.empty() && !motivo.empty()) FAtual->motivo = nomeExibido(etapa) + ": " + motivo;
  if (etapa == "restauracao" && ok) {
    // The data the restore proved usable is as old as the start of its backup.
    auto backup = std::find_if(FAtual->etapas.begin(), FAtual->etapas.end(),
                               [](const TEtapaEstado& e) { return e.etapa == "backup"; });
    FAtual->ultimaRestauracaoVerificada = backup != FAtual->etapas.end() ? backup->inicio : it->inicio;
    FAtual->backupVerificado = FAtual->backup ? FAtual->backup->arquivo : std::string();
  }
  FProgresso.etapa.clear();
  FProgresso.tabela.clear();
  gravar();
  exibirProgresso();
}

void TAcompanhamentoPassagem::saidaFerramenta(std::string_view bloco) {
  std::lock_guard lock(FMutex);
  if (!FAtual) return;
  FResto.append(bloco);
  size_t inicio = 0;
  for (size_t fim; (fim = FResto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
    linhaFerramenta(FResto.substr(inicio, fim - inicio));
  FResto.erase(0, inicio);
  // A line without end that keeps growing is no line of gbak's verbose output.
  if (FResto.size() > 4096) FResto.clear();
}

void TAcompanhamentoPassagem::linhaFerramenta(const std::string& linha) {
  if (auto tabela = tabelaDaLinha(linha)) {
    FProgresso.tabela = *tabela;
    exibirProgresso();
  } else if (fimDeTabela(linha)) {
    ++FProgresso.tabelasConcluidas;
    exibirProgresso();
  }
}

void TAcompanhamentoPassagem::fimBanco(const std::string& erro) {
  std::lock_guard lock(FMutex);
  if (!FAtual) return;
  atualizarArquivos();
  TEstadoBanco& b = *FAtual;
  for (TEtapaEstado& e : b.etapas)
    if (e.resultado == "em andamento") {
      // The error that escaped the job ended the step that ran.
      e.resultado = "falha";
      e.motivo = erro.empty() ? "interrompida" : erro;
      e.fim = agora();
    }
  const bool falhou =
      !erro.empty() || b.etapas.empty() ||
      std::any_of(b.etapas.begin(), b.etapas.end(), [](const TEtapaEstado& e) { return e.resultado != "sucesso"; });
  if (!erro.empty() && b.motivo.empty()) b.motivo = erro;
  if (falhou && b.motivo.empty()) b.motivo = "nenhuma etapa concluída";
  b.resultado = falhou ? "falha" : "sucesso";
  b.fim = agora();
  if (b.compactado && !b.backupVerificado.empty() && b.backup && b.backupVerificado == b.backup->arquivo &&
      b.compactado->tamanho)
    // The verified backup now lives in its archive.
    b.backupVerificado = b.compactado->arquivo;
  if (falhou) ++FBancosComFalha;
  gravar();
  FProgresso.etapa.clear();
  FAtual = nullptr;
  FArquivos.reset();
}

void TAcompanhamentoPassagem::atualizarArquivos() {
  // The job lists the backup, its archive-to-be and the tool log right after the backup succeeded.
  if (!FArquivos || FArquivos->size() < FPrimeiroArquivo + 2) return;
  TEstadoBanco& b = *FAtual;
  const std::string backup = platform::utf8FromPath((*FArquivos)[FPrimeiroArquivo]);
  const std::string zip = platform::utf8FromPath((*FArquivos)[FPrimeiroArquivo + 1]);
  if (!b.backup || b.backup->arquivo != backup) b.backup = TArquivoEstado{backup, std::nullopt};
  // Measured while it exists: packing deletes it.
  if (auto t = tamanhoDe(backup)) b.backup->tamanho = t;
  if (auto t = tamanhoDe(zip)) b.compactado = TArquivoEstado{zip, t};
}

void TAcompanhamentoPassagem::gravar() {
  if (FArquivoEstado.empty()) return;
  // The service log makes its folder with its first line; where it could not, the log already says why.
  std::error_code ec;
  if (!fs::is_directory(FArquivoEstado.parent_path(), ec)) return;
  try {
    gravarEstado(FArquivoEstado, FEstado);
  } catch (const std::exception& e) {
    // The pass goes on; once per pass is enough to learn that STATUS will not show it.
    if (!FFalhaGravacaoAvisada) FLog->error(std::string("Não foi possível gravar o estado dos backups: ") + e.what());
    FFalhaGravacaoAvisada = true;
  }
}

void TAcompanhamentoPassagem::exibirProgresso() {
  if (FExibicao) FExibicao->progresso(FProgresso);
}

bool TAcompanhamentoPassagem::sucesso() const {
  std::lock_guard lock(FMutex);
  return FBancos > 0 && FBancosComFalha == 0;
}

TEstadoBackups TAcompanhamentoPassagem::estado() const {
  std::lock_guard lock(FMutex);
  return FEstado;
}

size_t TAcompanhamentoPassagem::bancosComFalha() const {
  std::lock_guard lock(FMutex);
  return FBancosComFalha;
}

std::optional<size_t> contarTabelasComDados(const std::string& especificacao, const std::string& usuario,
                                            const std::string& senha) {
  try {
    TVeltoDataBase banco;
    banco.setDBName(especificacao);
    // Only a figure depends on it: a server that does not answer must not hold the backup up for long.
    banco.DBParams() = {"user_name=" + usuario, "password=" + senha, "connect_timeout=5"};
    banco.Open();
    const auto linhas = banco.Consultar(
        "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$VIEW_BLR IS NULL AND COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
        "AND COALESCE(RDB$RELATION_TYPE, 0) = 0");
    banco.Close();
    if (linhas.empty() || linhas[0].empty()) return std::nullopt;
    return static_cast<size_t>(std::stoull(linhas[0][0]));
  } catch (...) {
    // Only the figure is lost; gbak's own run says what is wrong with the database.
    return std::nullopt;
  }
}

TLogAcompanhado::TLogAcompanhado(ILogPtr aLog, std::shared_ptr<TAcompanhamentoPassagem> aAcompanhamento)
    : FLog(std::move(aLog)), FAcompanhamento(std::move(aAcompanhamento)) {}

void TLogAcompanhado::info(const std::string& msg) {
  FLog->info(msg);
  FAcompanhamento->linhaLog(msg, false);
}

void TLogAcompanhado::error(const std::string& msg) {
  FLog->error(msg);
  FAcompanhamento->linhaLog(msg, true);
}

}  // namespace velto
