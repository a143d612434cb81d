#pragma once
// Everything that differs between Linux and Windows sits behind this header; one source file per OS
// implements it (platform_linux.cpp, platform_windows.cpp), chosen in CMake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace velto::platform {

// ---- Text and paths ----------------------------------------------------------------------------
// Every text of this program is UTF-8; a path is built from one and read back only through these two,
// because a path's own narrow form is the system's code page on Windows (mingw's path(const char*)
// does not decode UTF-8). On Linux both are the identity.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

// The program's arguments after its own name, in UTF-8, read once at the entry. On Linux main's own; on
// Windows read again from the process's UTF-16 command line, since main's argv comes in the ANSI code
// page, where a letter outside it is lost.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The system's error codes (errno on Linux, GetLastError() on Windows) with their messages in UTF-8:
// std::system_category() on Linux; on Windows one that fetches them in UTF-16 (libstdc++'s come in the
// ANSI code page), whose codes mean what std::system_category()'s do.
const std::error_category& systemCategory();
// The message of any error code in UTF-8: a Windows system error's (std::system_category() or
// systemCategory()) fetched from the system in UTF-16; ec.message() otherwise.
std::string errorMessage(const std::error_code& ec);

// A file name (UTF-8) as the file system compares names: itself on Linux, upper-cased on Windows, where
// "X.LOG" and "x.log" name the same file.
std::string fileNameKey(std::string_view utf8Name);

// The running executable itself, links resolved (where /proc/self/exe points on Linux).
std::filesystem::path executablePath();

// Folder of the running executable.
std::filesystem::path executableDir();

// The temporary-files folder of the account that runs the service.
std::filesystem::path temporaryDir();

// File name of a program of the suite on this OS: "gbak" here, "gbak.exe" on Windows.
std::string programFileName(std::string_view baseName);

// Creation (birth) time of a file; the last-modification time where the file system keeps none.
std::chrono::system_clock::time_point fileCreationTime(const std::filesystem::path& file, std::error_code& ec);

// Renames without ever replacing an existing target; fails with ec set when `to` exists.
void renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Swaps the files at two paths in one step, so that neither path is ever missing, even after a crash;
// both must exist on the same file system. Fails with ec set where the system cannot do it in one step.
void exchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, std::error_code& ec);

// Puts the file `staged` at the path `live` and keeps the file that was there under `oldName` (replaced
// when it exists); all three in one folder. Each step is on disk before the next begins, and what a crash
// leaves tells by the names alone how far it got:
//   Linux, one step then a rename: `live` swapped with `staged` in one step (the old file then waits under
//   `staged`), then `staged` renamed to `oldName`.
//   Windows, two renames: `live` renamed to `oldName` (the live path is then missing), then `staged` to
//   `live`; before them the staged file takes the live one's attributes (read-only, hidden, ...).
// `continueAfterFirstStep`, when given, is asked between the two; false stops there as a crash would,
// with ec set to operation_canceled. On any other failure ec is set and, where the system allows it, the
// first step is undone.
void replaceLiveFile(const std::filesystem::path& live, const std::filesystem::path& staged,
                     const std::filesystem::path& oldName, std::error_code& ec,
                     const std::function<bool()>& continueAfterFirstStep = {});

// True while a debugger is attached to this process.
bool debuggerAttached();

// Broken-down local time of a point in time.
std::tm localTime(std::chrono::system_clock::time_point when);

// An exclusive lock on a file, which no other process holds at the same time (flock on Linux). It is
// kept until the object is destroyed or the process ends, however it ends; processes this one starts do
// not inherit it. The file is created when missing and never deleted: a process that deleted it would
// let the next one lock a new file of the same name while the old lock is still held.
class TFileLock {
 public:
  // Takes the lock without waiting and writes this process's id into the file, for whoever finds the
  // lock taken. Empty when another process holds it; throws std::system_error when the file cannot be
  // opened or locked at all, and std::runtime_error when it is no regular file (a FIFO in its place would
  // otherwise hang whoever reads the holder's id). Never blocks on opening it.
  static std::unique_ptr<TFileLock> tryLock(const std::filesystem::path& file);
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  struct TImpl;
  explicit TFileLock(std::unique_ptr<TImpl> impl);
  std::unique_ptr<TImpl> FImpl;
};

// ---- Files ---------------------------------------------------------------------------------------

// Writes all of `data` to a descriptor, again after an interrupted or partial write. False, with errno
// set, on the first failure; `written` (when given) says how much went out before it.
bool writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// Who may use a file that replaceFileAtomically writes.
enum class TReplacedFileAccess {
  // For its owner only on Linux (mode 0600); the folder's permissions on Windows.
  ownerOnly,
  // As the file it replaces, which other programs may share: on Linux its owner, group and mode (ec is
  // operation_not_permitted when this process may not give the new file that owner or group); on Windows
  // its access list (DACL, protected or inherited as it was) and its hidden, system, archive and
  // not-indexed attributes, while the file's owner becomes this process's user. A new file: ownerOnly.
  keepReplaced,
};

// Writes `content` to a new file of a unique name in the folder of `file`, flushes it to disk and renames
// it over `file`, so that a crash leaves the old or the new content, never a mix. Who may use it is set
// before any content goes in. ec is set when any step fails; the old file is then untouched and nothing
// else is left behind.
void replaceFileAtomically(const std::filesystem::path& file, std::string_view content, std::error_code& ec,
                           TReplacedFileAccess access = TReplacedFileAccess::ownerOnly);

// Renames in one step, replacing `to` when it exists; the change is on disk when it returns.
void renameReplacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Flushes the contents of a file, or the entries of a folder, to disk.
void syncFile(const std::filesystem::path& file, std::error_code& ec);
void syncFolder(const std::filesystem::path& folder);

// The step of copyToNewFile that failed, for the caller's message.
enum class TCopyStep { readModel, openSource, createTarget, setOwner, readSource, writeTarget };

// Copies `from` to the new file `to` (which must not exist: ec is std::errc::file_exists then), with the
// owner, group and permissions of `model` on Linux before any data goes in, its access list (and owner and
// group where allowed) on Windows;
// flushed to disk. On failure ec and `failedStep` say what failed; `to` may be left behind.
void copyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to,
                   const std::filesystem::path& model, std::error_code& ec, TCopyStep& failedStep);

// A file held so that no other process may open it (the database server on Linux honours flock on the
// files it serves; Windows shares nothing but the right to rename). Freed on destruction.
class TExclusiveFile {
 public:
  // Empty, with `inUse` set, when another process holds the file; empty with ec set on any other failure.
  static std::unique_ptr<TExclusiveFile> tryOpen(const std::filesystem::path& file, bool& inUse, std::error_code& ec);
  ~TExclusiveFile();
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;

 private:
  explicit TExclusiveFile(std::intptr_t handle) : FHandle(handle) {}
  std::intptr_t FHandle;
};

// ---- A log file shared with other writers --------------------------------------------------------
// Descriptors as the C runtime gives them, so that a test can stand in for any of the calls.

// Opens `file` for appending, created when missing, and holds it so that no other writer gets in while one
// line is written (flock on Linux; on Windows others may only read it meanwhile), waiting up to `wait` for
// another writer. -1 with errno set when it cannot, also at once for what is no regular file (a FIFO).
int openLogForAppend(const std::filesystem::path& file, std::chrono::milliseconds wait);
std::ptrdiff_t writeFd(int fd, const void* data, std::size_t size);
int closeFd(int fd);
// Size of the open file (where the next append lands); -1 on failure.
std::int64_t fileSizeOf(int fd);
// Cuts the open file back to `size` bytes; false on failure.
bool truncateFd(int fd, std::int64_t size);
// One write of the whole text to standard error, so it does not mix with other output.
void writeToStandardError(std::string_view text);

// ---- Standard output and standard error -----------------------------------------------------------
// UTF-8 text written so that it reads right where it goes: to a Windows console as UTF-16 (WriteConsoleW:
// the console would show UTF-8 bytes in its OEM code page), to a pipe or a file, and everywhere on Linux,
// as the UTF-8 bytes themselves. The handle is asked for at each write. False when it was not all written.
enum class TStandardStream { output, error };
bool writeToStandard(TStandardStream stream, std::string_view utf8);
// Streams over writeToStandard, for code that prints through std::ostream (in place of std::cout and
// std::cerr). Text waits in a buffer until a flush, or until the buffer is full, when it is written up to
// the last whole UTF-8 character.
std::ostream& standardOutput();
std::ostream& standardError();

// ---- Shared libraries ------------------------------------------------------------------------------

// File name of the Firebird client library: "libfbclient.so.2" here, "FBCLIENT.DLL" on Windows.
std::string firebirdClientLibrary();
// Loads a shared library; null, with the system's reason in `error`, when it cannot. It is never unloaded
// for good: the Firebird client runs threads and exit handlers of its own.
void* loadSharedLibrary(const std::string& name, std::string& error);
void* sharedLibrarySymbol(void* library, const char* name);
void releaseSharedLibrary(void* library);
// Runs `action` with file names read and written as UTF-8 by a library that converts them through the
// locale (the Firebird client does, and keeps the converter it first made): here the calling thread's
// character type becomes UTF-8 for the call, whatever the process's locale (C under a service manager); on
// Windows the library is told per call that the name is UTF-8, and `action` runs as it is.
void withUtf8FileNames(const std::function<void()>& action);
// What the environment of a Firebird tool (gbak, isql) adds so that it reads the UTF-8 database names of
// its command line as they are: here a UTF-8 locale (its client converts the name through the locale it
// inherits, C under a service manager); nothing on Windows, where the tool gets them in UTF-16.
std::vector<std::pair<std::string, std::string>> firebirdToolEnvironment();

// Whether a shared library loads here, and if not, why, in the terms an administrator fixes it by.
enum class TLibraryLoad { loaded, missing, wrongArchitecture, failed };
struct TLibraryProbe {
  TLibraryLoad result = TLibraryLoad::failed;
  std::filesystem::path file;  // the file loaded, when it loaded
  std::string detail;          // the system's reason, with the library's word size for the wrong one
};
// Loads `name` as loadSharedLibrary does (and keeps it loaded, like it) and says what came of it.
TLibraryProbe probeSharedLibrary(const std::string& name);

// ---- Advice for the administrator -----------------------------------------------------------------

// What the service needs beside it and CHECK looks for.
enum class TSuiteComponent { gbak, sevenZip, firebirdClient };
// Where this OS's loader and the service look for a component (for a message: "ao lado do executável
// (…) e no PATH"); `executableFolder` is the service's own folder.
std::string searchedPlaces(TSuiteComponent component, const std::filesystem::path& executableFolder);
// What to install, and where, when a component is missing, in this OS's terms (a Debian package here, the
// 64-bit files from the vendor's installation and the folder to copy them to on Windows).
std::string installAdvice(TSuiteComponent component, const std::filesystem::path& executableFolder);
// The same for a client library of the wrong word size.
std::string wrongArchitectureAdvice(const std::filesystem::path& executableFolder);

// Whether standard output goes to a terminal (where a progress line may be redrawn), and its width in
// columns (80 when it cannot be asked).
bool standardOutputIsTerminal();
int terminalColumns();

// Whether this process may create and delete files in `folder` (an existing folder).
bool folderWritable(const std::filesystem::path& folder);

// Free space, in bytes, for an unprivileged user on the file system of `path`; ec set when unknown.
std::uintmax_t availableSpace(const std::filesystem::path& path, std::error_code& ec);

// ---- Child processes -------------------------------------------------------------------------------

// How a child process ended.
struct ChildResult {
  bool started = false;       // the program was found and started
  bool exited = false;        // it ended by itself (not killed by a signal)
  int exitCode = -1;          // its exit code, when `exited`
  int signal = 0;             // the signal that ended it, when it did not exit by itself
  std::string startError;     // the system's reason, when it did not start
  bool timedOut = false;      // ended here because it ran past ChildLimits::timeout
  bool stopped = false;       // ended here because ChildLimits::stopRequested said so
};

// Bounds of one child run. A child that is ended gets SIGTERM, and SIGKILL when it still runs after
// `killGrace`; both go to its whole process group, so whatever it started ends with it.
struct ChildLimits {
  std::chrono::milliseconds timeout{0};  // 0: none
  std::chrono::milliseconds killGrace{std::chrono::seconds{10}};
  // Looked at a few times a second while the child runs; true ends it. Empty: never.
  std::function<bool()> stopRequested;
};

// Runs `program` with `args` (not counting the program itself) as a direct child, never through a shell.
// The child inherits this process's environment plus `extraEnv` (same names replaced), reads an empty
// standard input, and writes standard output and standard error into one pipe, in the order written;
// every block read from it goes to `onOutput` while the child runs. No other descriptor of this process
// reaches the child, which leads a process group of its own. Blocks until the child has ended, or has
// been ended within `limits`. An exception from `onOutput` ends the reading, the child is still waited
// for, and the exception passes on.
ChildResult runChild(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& extraEnv,
                     const std::function<void(std::string_view)>& onOutput, const ChildLimits& limits = {});

// The first file of this name that can be run in a folder of the PATH; empty when there is none.
std::filesystem::path findInSearchPath(std::string_view fileName);

// True when `file` exists and this process may run it.
bool isRunnableFile(const std::filesystem::path& file);

// True when a delete failed because another process holds the file (a sharing violation on Windows;
// on Linux only a busy mount point, since an open file can always be unlinked).
bool isFileInUse(const std::error_code& ec);

// ---- Files read whole ---------------------------------------------------------------------------

// What readRegularFile found at a path.
struct TRegularFileRead {
  std::filesystem::file_type type = std::filesystem::file_type::none;  // of what was opened
  bool tooLarge = false;  // a regular file of more than maxBytes bytes (also one that grew while read)
  std::string content;    // the whole file: only for a regular file of at most maxBytes bytes
};

// Reads a file whole, links followed, only when it is a regular file of at most `maxBytes` bytes; anything
// else is left unread and `type` or `tooLarge` say what it was. Never blocks and never reads without
// bound: the file is opened non-blocking (a FIFO without a writer opens at once) without becoming a
// controlling terminal, it is judged by the opened descriptor (a file swapped in after a check counts as
// what was opened), and at most maxBytes + 1 bytes are read. ec is set when it cannot be opened or read.
TRegularFileRead readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes, std::error_code& ec);

// Opens a file as readRegularFile does (never blocking, judged by the opened file) and, only when it is a
// regular file, hands its content to `onBlock` a block at a time as it is read, keeping none of it: a
// file of any size is read in bounded memory. The type of what was opened; ec is set when it cannot be
// opened or read. An exception from `onBlock` ends the reading and passes on.
std::filesystem::file_type streamRegularFile(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& onBlock,
                                             std::error_code& ec);

// What a file type is called in the service's messages ("FIFO", "pasta", ...).
std::string fileTypeName(std::filesystem::file_type type);

// The temporary files that replaceFileAtomically leaves for `file` when the process is killed during a
// write: only names of the form it makes, of regular files of this process's user (a link is never
// followed), in the folder of `file`. Removes them and returns those it removed; the caller must know
// that no other writer of `file` is at work.
std::vector<std::filesystem::path> removeAtomicWriteLeftovers(const std::filesystem::path& file);

// ---- Service host -------------------------------------------------------------------------------
// What the service needs from the OS's service manager (systemd on Linux, the service control manager
// on Windows). Every message to the manager is a no-op where the process was not started by one.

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

// New files and folders of this process and of the programs it starts are for its own user only
// (umask 077), whoever started it: backups and logs hold the customer's whole database.
void restrictNewFilesToOwner();

// A reader that goes away (the journal's socket, a proxy's TLS connection) must end a write with an
// error, not end the service.
void ignoreBrokenPipes();

// While it lives, the shutdown signals are blocked in the calling thread, and so in every thread started
// meanwhile: a worker thread that a library or an object starts on its own, possibly before the service
// has set up TShutdownSignals, never takes the signal that would otherwise end the whole process.
class TSinaisBloqueados {
 public:
  TSinaisBloqueados();
  ~TSinaisBloqueados();
  TSinaisBloqueados(const TSinaisBloqueados&) = delete;
  TSinaisBloqueados& operator=(const TSinaisBloqueados&) = delete;

 private:
  std::uint64_t FAnterior[16] = {};  // the thread's mask before, restored at the end
};

// The system's request to end the process (SIGTERM, SIGINT on Linux). Construct it before any other
// thread starts: from then on those signals no longer end the process; each one calls `onShutdown`
// on a thread of its own. The destructor ends that thread.
class TShutdownSignals {
 public:
  explicit TShutdownSignals(std::function<void()> onShutdown);
  ~TShutdownSignals();
  TShutdownSignals(const TShutdownSignals&) = delete;
  TShutdownSignals& operator=(const TShutdownSignals&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// What tells one version of a file from another without reading it. The identity matters because a
// file saved by renaming a new one over it may keep its size and, within one tick of the file
// system's clock, its times.
struct TFileVersion {
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  std::uintmax_t size = 0;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};
// Empty when the file does not exist or cannot be examined.
std::optional<TFileVersion> fileVersion(const std::filesystem::path& file);

// ---- Private folders ----------------------------------------------------------------------------
// A new folder in `parent` that only this process's user may enter, named `prefix` and a unique ending;
// an existing folder or a link planted under a guessed name is never used. Empty, with `ec`, on failure.
std::filesystem::path createPrivateDir(const std::filesystem::path& parent, const std::string& prefix,
                                       std::error_code& ec);
// A new folder in `parent` for another user's program (the database server) to write into: it belongs to
// the owner of `ownerOf` and only that user may enter it, so what the program writes there with its own
// umask stays private. Where this process cannot give a folder to that user, none is made. Empty, with `ec`,
// on failure.
std::filesystem::path createDirForOwnerOf(const std::filesystem::path& parent, const std::string& prefix,
                                          const std::filesystem::path& ownerOf, std::error_code& ec);
// Makes a file that another user (the database server) wrote this process's user's own, readable and
// writable by it alone, as the files it makes itself are. A link is never followed.
void takeOwnership(const std::filesystem::path& file, std::error_code& ec);
// Whether `entry` itself (a link is never followed) is of the given type, belongs to this process's user
// and, for a folder, may be entered by nobody else; for a file, that no other name links to it.
bool isPrivateEntry(const std::filesystem::path& entry, std::filesystem::file_type type);

// Registration of the service with the service manager.
struct TServiceRegistration {
  std::string name;         // srvVeltoBackupTool
  std::string displayName;  // "Velto Backup Tool"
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
// ---- End of service host ------------------------------------------------------------------------

}  // namespace velto::platform
