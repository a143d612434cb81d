#include "platform/Servico.h"

#include "platform/MensagensEventos.h"
#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace velto::platform {

namespace fs = std::filesystem;

// ---- Service host ------------------------------------------------------------------------------
// The service thread tells its state to the control handler of runUnderServiceManager, which reports it
// to the service manager; outside the manager there is none and the calls do nothing.

namespace {

// Set by the service thread for the time the service runs; read only by the same thread.
std::atomic<TServiceControlHandler*> gControlHandler{nullptr};

}  // namespace

void serviceNotifyReady() {
  if (auto* handler = gControlHandler.load()) handler->ready();
}

// The manager has no place for a line of text.
void serviceNotifyStatus(const std::string&) {}

void serviceNotifyStopping() {
  if (auto* handler = gControlHandler.load()) handler->stopping();
}

void serviceExtendTimeout(std::chrono::microseconds extra) {
  if (auto* handler = gControlHandler.load())
    handler->stopping(std::chrono::duration_cast<std::chrono::milliseconds>(extra));
}

namespace {
bool setPreshutdownTimeout(SC_HANDLE service, std::chrono::seconds timeout) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  SERVICE_PRESHUTDOWN_INFO preshutdown{static_cast<DWORD>(std::min<std::int64_t>(ms, MAXDWORD - 1))};
  return ::ChangeServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown) != FALSE;
}
}  // namespace

void serviceSetShutdownTimeout(const std::string& name, std::chrono::seconds timeout) {
  if (!gControlHandler.load()) return;
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.h) return;
  TScHandle service(::OpenServiceW(manager.h, utf16FromUtf8(name).c_str(), SERVICE_CHANGE_CONFIG));
  if (service.h) setPreshutdownTimeout(service.h, timeout);
}

void reportServiceError(const std::string& source, const std::string& text) {
  // The source stays open for the life of the process; the event log is only told when it can be.
  static std::mutex mutex;
  static std::string openSource;
  static HANDLE handle = nullptr;
  std::lock_guard lock(mutex);
  if (!handle || openSource != source) {
    if (handle) ::DeregisterEventSource(handle);
    handle = ::RegisterEventSourceW(nullptr, utf16FromUtf8(source).c_str());
    openSource = source;
    if (!handle) return;
  }
  const std::wstring wide = utf16FromUtf8(text);
  LPCWSTR strings[] = {wide.c_str()};
  // The one message of the executable's table, which shows the text as it is.
  ::ReportEventW(handle, EVENTLOG_ERROR_TYPE, 0, VELTO_EVENTO_TEXTO, nullptr, 1, 0, strings, nullptr);
}

bool startedByServiceManager() {
  THandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  std::wstring parentName;
  // Two passes: the parent may come before this process in the list.
  for (int pass = 0; pass < 2; ++pass) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      if (pass == 0 && entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
      if (pass == 1 && parent != 0 && entry.th32ProcessID == parent) parentName = entry.szExeFile;
    }
    if (parent == 0) return false;
  }
  const std::wstring base = fs::path(parentName).filename().native();
  return fileNameKey(utf8FromUtf16(base)) == fileNameKey("services.exe");
}

namespace {

// Reports to the service manager through the handle of the control handler's registration.
class TScmStatusSink final : public IServiceStatusSink {
 public:
  SERVICE_STATUS_HANDLE handle = nullptr;

  void report(const TServiceStatus& status) override {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    switch (status.state) {
      case TServiceState::startPending: s.dwCurrentState = SERVICE_START_PENDING; break;
      case TServiceState::running:
        s.dwCurrentState = SERVICE_RUNNING;
        s.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PRESHUTDOWN;
        break;
      case TServiceState::stopPending: s.dwCurrentState = SERVICE_STOP_PENDING; break;
      case TServiceState::stopped: s.dwCurrentState = SERVICE_STOPPED; break;
    }
    s.dwWin32ExitCode = status.serviceExitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    s.dwServiceSpecificExitCode = status.serviceExitCode;
    s.dwCheckPoint = status.checkPoint;
    s.dwWaitHint = static_cast<DWORD>(status.waitHint.count());
    ::SetServiceStatus(handle, &s);
  }
};

// What the dispatcher's threads share with runUnderServiceManager. The dispatcher returns once the manager
// has the service's STOPPED, while the service thread that reported it may still be leaving the handler's
// lock, and a stop request may still be leaving it on the thread that runs the handler (wine runs it on a
// thread of its own, not in the dispatcher's call): the host is therefore never freed. `released` says
// when the service thread no longer touches the service, which the caller destroys after the return.
struct TServiceHost {
  std::wstring name;
  IHostedService* service = nullptr;
  TScmStatusSink sink;
  std::optional<TServiceControlHandler> handler;
  std::optional<bool> result;
  std::atomic<bool> entered{false};
  THandle released{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};
TServiceHost* gServiceHost = nullptr;

DWORD WINAPI serviceControl(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto& handler = *static_cast<TServiceControlHandler*>(context);
  TServiceControl request = TServiceControl::other;
  switch (control) {
    case SERVICE_CONTROL_STOP: request = TServiceControl::stop; break;
    case SERVICE_CONTROL_SHUTDOWN: request = TServiceControl::shutdown; break;
    case SERVICE_CONTROL_PRESHUTDOWN: request = TServiceControl::preshutdown; break;
    case SERVICE_CONTROL_INTERROGATE: request = TServiceControl::interrogate; break;
    default: break;
  }
  return handler.control(request) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// The service thread: the service runs here, from START_PENDING to STOPPED. Its last step tells
// runUnderServiceManager that the service may go.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  TServiceHost& host = *gServiceHost;
  host.entered = true;
  const HANDLE released = host.released.get();
  host.handler.emplace(host.sink, *host.service);
  host.sink.handle = ::RegisterServiceCtrlHandlerExW(host.name.c_str(), serviceControl, &*host.handler);
  if (!host.sink.handle) {
    host.result = false;
    ::SetEvent(released);
    return;
  }
  host.handler->starting();
  gControlHandler = &*host.handler;
  bool ok = false;
  try {
    ok = host.service->run();
  } catch (...) {
    ok = false;
  }
  gControlHandler = nullptr;
  host.result = ok;
  host.handler->stopped(ok);
  ::SetEvent(released);
}

}  // namespace

std::optional<bool> runUnderServiceManager(const std::string& name, IHostedService& service) {
  if (!startedByServiceManager()) return std::nullopt;
  TServiceHost& host = *new TServiceHost;  // never freed: see TServiceHost
  host.name = utf16FromUtf8(name);
  host.service = &service;
  gServiceHost = &host;
  SERVICE_TABLE_ENTRYW table[] = {{host.name.data(), serviceMain}, {nullptr, nullptr}};
  const BOOL dispatched = ::StartServiceCtrlDispatcherW(table);
  const DWORD error = ::GetLastError();
  // The service is destroyed after this returns: not before the service thread has left it. Bounded,
  // should that thread never get there.
  if (host.entered && host.released.valid()) ::WaitForSingleObject(host.released.get(), 30000);
  gServiceHost = nullptr;
  if (dispatched) return host.result.value_or(false);
  // A parent of that name that is not the manager: the process runs in the foreground after all.
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return std::nullopt;
  throw std::system_error(static_cast<int>(error), systemCategory(), "StartServiceCtrlDispatcherW");
}

namespace {

[[noreturn]] void failService(const std::string& what) {
  throw std::runtime_error(what + ": " + lastError().message());
}

std::wstring eventSourceKey(const std::string& source) {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + utf16FromUtf8(source);
}

// The source's key names the executable as its message file, so the Event Viewer shows each event's
// text as it is instead of saying that the description cannot be found.
void registerEventSource(const std::string& source, const fs::path& messageFile) {
  HKEY key = nullptr;
  LONG result = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey(source).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const std::wstring file = messageFile.native();
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    result = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                              static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    if (result == ERROR_SUCCESS)
      result =
          ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    ::RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS)
    throw std::runtime_error("Não foi possível registrar a origem " + source + " do log de eventos: " +
                             std::error_code(static_cast<int>(result), std::system_category()).message());
}

// A source that is not there is already removed: false then.
bool removeEventSource(const std::string& source) {
  const LONG result = ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, eventSourceKey(source).c_str(), KEY_WOW64_64KEY, 0);
  if (result == ERROR_FILE_NOT_FOUND) return false;
  if (result != ERROR_SUCCESS)
    throw std::runtime_error("Não foi possível remover a origem " + source + " do log de eventos: " +
                             std::error_code(static_cast<int>(result), systemCategory()).message());
  return true;
}

// Description, restart after a failure and the time a shutdown gives the service.
void configureService(SC_HANDLE service, const TServiceRegistration& reg) {
  if (!reg.description.empty()) {
    std::wstring text = utf16FromUtf8(reg.description);
    SERVICE_DESCRIPTIONW description{text.data()};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description))
      failService("Não foi possível definir a descrição do serviço " + reg.name);
  }
  if (reg.restartDelay.count() > 0) {
    // Restarted after each of the first three failures of a day; the count starts again a day later.
    const DWORD delay = static_cast<DWORD>(std::chrono::milliseconds(reg.restartDelay).count());
    SC_ACTION actions[] = {{SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = static_cast<DWORD>(std::size(actions));
    failure.lpsaActions = actions;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
      failService("Não foi possível definir a recuperação do serviço " + reg.name);
    // Also when the service ends with its own exit code (a failed pass loop, a lock held elsewhere), as
    // systemd's Restart=on-failure does, and not only when the process dies. A manager that does not know
    // the setting (wine's) keeps the rest.
    SERVICE_FAILURE_ACTIONS_FLAG onExitCode{TRUE};
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onExitCode) &&
        ::GetLastError() != ERROR_INVALID_LEVEL)
      failService("Não foi possível definir a recuperação do serviço " + reg.name);
  }
  if (reg.shutdownTimeout.count() > 0) {
    if (!setPreshutdownTimeout(service, reg.shutdownTimeout))
      failService("Não foi possível definir o prazo de desligamento do serviço " + reg.name);
  }
}

}  // namespace

std::string installService(const TServiceRegistration& reg) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager.h) failService("Não foi possível abrir o gerenciador de serviços");
  const std::wstring command = L"\"" + reg.executable.native() + L"\"";
  TScHandle service(::CreateServiceW(manager.h, utf16FromUtf8(reg.name).c_str(), utf16FromUtf8(reg.displayName).c_str(),
                                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr,
                                     nullptr));
  if (!service.h) failService("Não foi possível instalar o serviço " + reg.name);
  // Half a registration is none: a failure from here on takes the service away again, so that INSTALL can
  // simply be run once more.
  try {
    configureService(service.h, reg);
    if (!reg.eventSource.empty()) registerEventSource(reg.eventSource, reg.executable);
  } catch (...) {
    ::DeleteService(service.h);
    throw;
  }
  return {};
}

void uninstallService(const TServiceRegistration& reg) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.h) failService("Não foi possível abrir o gerenciador de serviços");
  TScHandle service(
      ::OpenServiceW(manager.h, utf16FromUtf8(reg.name).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.h) {
    const std::error_code error = lastError();
    // The service removed by other means (sc delete) leaves its event source behind: it goes all the same.
    if (error.value() == ERROR_SERVICE_DOES_NOT_EXIST && !reg.eventSource.empty() && removeEventSource(reg.eventSource))
      throw std::runtime_error("O serviço " + reg.name + " não está instalado; removida a origem " + reg.eventSource +
                               " do log de eventos que restava dele");
    throw std::runtime_error("O serviço " + reg.name + " não está instalado: " + error.message());
  }
  SERVICE_STATUS status{};
  ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
  if (!::DeleteService(service.h)) failService("Não foi possível remover o serviço " + reg.name);
  if (!reg.eventSource.empty()) removeEventSource(reg.eventSource);
}

}  // namespace velto::platform
