/*
 * Reports the service's state to systemd through sd_notify and installs or removes a systemd unit
 * for it. Installing puts the quoted executable into the unit template's placeholder, writes the
 * unit beside its final name and renames it in, then reloads systemd and enables the unit;
 * uninstalling disables and stops it, deletes the file and reloads. The registration's
 * managerRunning and runManager hooks, when set, decide instead of sd_booted and systemctl. The
 * calls for a native service host return no result here, and the timeout and error-report calls do
 * nothing.
 */
#include "platform/Servico.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/PosixApi.h"
#include "platform/Processos.h"

namespace velto::platform {

namespace {

// One line for the manager: a line break would end the assignment early.
std::string singleLine(std::string text) {
  // Both breaks become spaces, so "a\nb" is sent as "a b".
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// The executable as the first word of ExecStart: quoted, with systemd's specifier and variable signs
// doubled, so that no character of the path changes what runs.
std::string unitCommandLine(const std::filesystem::path& executable) {
  std::string quoted = "\"";
  for (char c : executable.string()) {
    // A line break cannot be written inside a unit line at all, so such a path is refused rather
    // than escaped.
    if (c == '\n' || c == '\r') throw std::runtime_error("Caminho do executável inválido: " + executable.string());
    if (c == '"' || c == '\\') quoted += '\\';
    // For example, /opt/a%b$c becomes "/opt/a%%b$$c", and a quote or backslash gets a backslash in
    // front.
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

std::filesystem::path unitFileOf(const TServiceRegistration& reg) {
  // An empty unitDir falls back to the system-wide unit directory.
  std::filesystem::path dir = reg.unitDir.empty() ? std::filesystem::path("/etc/systemd/system") : reg.unitDir;
  return dir / (reg.name + ".service");
}

bool managerRunningOf(const TServiceRegistration& reg) {
  // sd_booted is positive only when the system was booted with systemd.
  return reg.managerRunning ? reg.managerRunning() : ::sd_booted() > 0;
}

// Runs systemctl; its own messages go to our standard error.
int runSystemctl(const std::vector<std::string>& args) {
  std::filesystem::path systemctl = findInSearchPath("systemctl");
  if (systemctl.empty()) throw std::runtime_error("Programa systemctl não foi encontrado");
  ChildResult r = runChild(systemctl, args, {},
                           [](std::string_view out) { (void)!::write(STDERR_FILENO, out.data(), out.size()); });
  if (!r.started) throw std::runtime_error("Falha ao executar systemctl: " + r.startError);
  // A child ended by a signal maps to 128 plus its number, as shells do: SIGKILL (9) gives 137,
  // which is still non-zero and so still a failure.
  return r.exited ? r.exitCode : 128 + r.signal;
}

void manager(const TServiceRegistration& reg, const std::vector<std::string>& args) {
  // Any non-zero result becomes an exception that quotes the whole command line.
  int rc = reg.runManager ? reg.runManager(args) : runSystemctl(args);
  if (rc != 0) {
    std::string line = "systemctl";
    for (const auto& a : args) line += " " + a;
    throw std::runtime_error("Falha ao executar \"" + line + "\" (código " + std::to_string(rc) + ")");
  }
}

}  // namespace

// With 0 the notify socket stays in the environment; outside systemd there is no socket and the
// call sends nothing.
void serviceNotifyReady() { ::sd_notify(0, "READY=1"); }

void serviceNotifyStatus(const std::string& text) { ::sd_notify(0, ("STATUS=" + singleLine(text)).c_str()); }

void serviceNotifyStopping() { ::sd_notify(0, "STOPPING=1"); }

void serviceExtendTimeout(std::chrono::microseconds extra) {
  ::sd_notify(0, ("EXTEND_TIMEOUT_USEC=" + std::to_string(extra.count())).c_str());
}

void serviceSetShutdownTimeout(const std::string&, std::chrono::seconds) {}

// Standard error is the journal's already.
void reportServiceError(const std::string&, const std::string&) {}

// systemd runs the plain process and is told of it through sd_notify.
std::optional<bool> runUnderServiceManager(const std::string&, IHostedService&) { return std::nullopt; }
bool startedByServiceManager() { return false; }

std::string installService(const TServiceRegistration& reg) {
  const std::filesystem::path unitFile = unitFileOf(reg);
  std::string text = reg.unitTemplate;
  const std::string placeholder = "@EXECUTABLE@";
  const std::string command = unitCommandLine(reg.executable);
  // Each search resumes past the inserted command, so placeholder text inside the command is never
  // replaced again and the loop ends.
  for (auto pos = text.find(placeholder); pos != std::string::npos; pos = text.find(placeholder, pos + command.size()))
    text.replace(pos, placeholder.size(), command);

  // Written beside and renamed into place, so systemd never reads a half-written unit.
  const std::filesystem::path temp = unitFile.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // A failed write or flush leaves the stream failed; the partial temp file is removed before
    // throwing.
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error("Não foi possível gravar " + unitFile.string() + ": " + errnoText(errno));
    }
  }
  std::error_code ec;
  // The mode is set on the temporary file, so the unit has it from the moment it appears under its
  // name.
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, unitFile, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::runtime_error("Não foi possível gravar " + unitFile.string() + ": " + errorMessage(ec));
  }

  const std::string unitName = reg.name + ".service";
  // When systemd is not running, the unit stays written and the returned text says what to run; an
  // empty string means it was enabled.
  if (!managerRunningOf(reg)) {
    return "O systemd não está em execução; a unidade foi gravada em " + unitFile.string() +
           ". Para habilitá-la onde ele estiver ativo: systemctl daemon-reload && systemctl enable --now " + unitName;
  }
  manager(reg, {"daemon-reload"});
  // Enabled without --now: the unit starts at the next boot, not at once.
  manager(reg, {"enable", unitName});
  return {};
}

void uninstallService(const TServiceRegistration& reg) {
  const std::filesystem::path unitFile = unitFileOf(reg);
  // A missing unit file fails before any systemctl call.
  if (!std::filesystem::exists(unitFile))
    throw std::runtime_error("O serviço " + reg.name + " não está instalado (" + unitFile.string() + " não existe)");
  const std::string unitName = reg.name + ".service";
  const bool running = managerRunningOf(reg);
  // Stopping waits for a backup pass in progress, which the service finishes before it ends.
  if (running) manager(reg, {"disable", "--now", unitName});
  std::error_code ec;
  std::filesystem::remove(unitFile, ec);
  if (ec) throw std::runtime_error("Não foi possível remover " + unitFile.string() + ": " + errorMessage(ec));
  // The reload comes after the file is gone, so systemd drops the unit.
  if (running) manager(reg, {"daemon-reload"});
}

}  // namespace velto::platform
