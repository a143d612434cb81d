#pragma once
// The service host: what the service needs from the OS's service manager (systemd on Linux, the service
// control manager on Windows) and from the system's log, and its registration with the manager. Every
// message to the manager is a no-op where the process was not started by one.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velto::platform {

// READY=1: the service is up (SERVICE_RUNNING).
void serviceNotifyReady();
// STATUS=: one line saying what the service is doing.
void serviceNotifyStatus(const std::string& text);
// STOPPING=1: the service is ending (SERVICE_STOP_PENDING, its checkpoint one further).
void serviceNotifyStopping();
// EXTEND_TIMEOUT_USEC: asks the manager for `extra` more time before it kills a slow stop (on Windows
// the next checkpoint of SERVICE_STOP_PENDING, with `extra` as its wait hint).
void serviceExtendTimeout(std::chrono::microseconds extra);
// The time a system shutdown gives the running service `name` to end (Windows' preshutdown timeout, also
// set by INSTALL); nothing where the Windows service manager did not start the process, and on Linux,
// where the stop is extended while it runs. A manager that refuses is no failure of the service.
void serviceSetShutdownTimeout(const std::string& name, std::chrono::seconds timeout);

// An error line of the service for the system's own log: the Windows event log, as an error of the event
// source `source`; nothing on Linux, where standard error already goes to the journal.
void reportServiceError(const std::string& source, const std::string& text);

// The service as its host drives it.
class IHostedService {
 public:
  virtual ~IHostedService() = default;
  // Runs the service on the calling thread until it ends; false when an error ended it.
  virtual bool run() = 0;
  // The administrator's stop: false when the service refuses it (it goes on running).
  virtual bool requestStop() = 0;
  // The system shuts down: the service ends without being asked.
  virtual void requestShutdown() = 0;
};

// States reported to the service manager, and the requests it sends.
enum class TServiceState { startPending, running, stopPending, stopped };
enum class TServiceControl { stop, shutdown, preshutdown, interrogate, other };

struct TServiceStatus {
  TServiceState state = TServiceState::startPending;
  // Grows while a pending state makes progress; 0 outside them.
  std::uint32_t checkPoint = 0;
  // How long the manager waits for the next report of a pending state.
  std::chrono::milliseconds waitHint{0};
  // 0, or the service's own exit code when an error ended it.
  std::uint32_t serviceExitCode = 0;
  friend bool operator==(const TServiceStatus&, const TServiceStatus&) = default;
};

// Where the states go: the service manager, or a test's record.
class IServiceStatusSink {
 public:
  virtual ~IServiceStatusSink() = default;
  virtual void report(const TServiceStatus& status) = 0;
};

// What the control handler does with the manager's requests, apart from the manager itself. Its calls may
// come from any thread: the manager's requests from the dispatcher's, the rest from the service thread.
class TServiceControlHandler {
 public:
  static constexpr std::chrono::milliseconds kWaitHint{5000};
  static constexpr std::uint32_t kFailedExitCode = 1;

  TServiceControlHandler(IServiceStatusSink& sink, IHostedService& service);

  // START_PENDING, before the service runs.
  void starting();
  // RUNNING: the service said it is up.
  void ready();
  // STOP_PENDING, the checkpoint one further each time, while the service ends; `waitHint` until the next.
  void stopping(std::chrono::milliseconds waitHint = kWaitHint);
  // STOPPED, with the service's exit code when `ok` is false. Later requests only get this state again.
  void stopped(bool ok);
  // A request of the manager. STOP asks the service, which may refuse it: then RUNNING is reported again
  // and the stop is not taken. SHUTDOWN and PRESHUTDOWN end the service without asking. False for a
  // request the service does not take.
  bool control(TServiceControl request);

  TServiceStatus current() const;

 private:
  void report(const TServiceStatus& status);
  IServiceStatusSink& FSink;
  IHostedService& FService;
  mutable std::mutex FMutex;
  TServiceStatus FStatus;
  bool FShuttingDown = false;
};

// Runs `service` under the OS's service manager when the manager started this process, under `name`,
// and returns once the service has stopped: its result. Empty at once when no service manager started
// the process (always on Linux, where systemd runs the plain process): the caller runs it itself.
std::optional<bool> runUnderServiceManager(const std::string& name, IHostedService& service);
// Whether the Windows service control manager started this process (its parent is services.exe); asked
// before the dispatcher, which outside the manager fails only after some seconds. False on Linux.
bool startedByServiceManager();

// Registration of the service with the service manager.
struct TServiceRegistration {
  std::string name;                  // srvVeltoBackupTool
  std::string displayName;           // "Velto Backup Tool"
  std::filesystem::path executable;  // absolute path of the service's executable
  // systemd unit text; "@EXECUTABLE@" stands for the executable's command line.
  std::string unitTemplate;
  // Folder of the unit file; empty means the system's (/etc/systemd/system).
  std::filesystem::path unitDir;
  // Runs the service manager's command line tool (systemctl) with these arguments and returns its exit
  // code; empty means the real one. Only called where the manager is running.
  std::function<int(const std::vector<std::string>&)> runManager;
  // Whether the service manager is running; empty means asking the system.
  std::function<bool()> managerRunning;
  // What the Windows service manager keeps beside the service (the systemd unit says the same in its
  // own text): the description shown in its list; after a failure, a restart this long afterwards (zero:
  // none); the time a system shutdown gives the service to end; and the event log source that the
  // executable's message table serves (empty: none).
  std::string description;
  std::chrono::seconds restartDelay{0};
  std::chrono::seconds shutdownTimeout{0};
  std::string eventSource;
};

// Registers and enables the service. Returns the text for the user (how to enable it where the manager
// is not running, empty otherwise); throws std::runtime_error on failure.
std::string installService(const TServiceRegistration& reg);
// Disables and removes the service; throws std::runtime_error on failure.
void uninstallService(const TServiceRegistration& reg);

}  // namespace velto::platform
