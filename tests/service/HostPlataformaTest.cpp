// The service host's platform side: the notification datagrams systemd reads, and SIGTERM taken as
// the system's shutdown.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "platform/Processos.h"
#include "platform/Servico.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace std::chrono_literals;

namespace {

// A datagram socket standing in for systemd's notification socket.
class TSocketNotificacao {
 public:
  // Binds a datagram socket at the given path, gives it a 2-second receive timeout so a missing
  // notification cannot hang the test, and points NOTIFY_SOCKET at it (overwriting any inherited
  // value) so the platform's notifications arrive here.
  explicit TSocketNotificacao(const fs::path& caminho) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path, so the temporary folder's path must fit in it.
    std::snprintf(endereco.sun_path, sizeof endereco.sun_path, "%s", caminho.c_str());
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) ADD_FAILURE() << "bind";
    timeval espera{2, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    ::setenv("NOTIFY_SOCKET", caminho.c_str(), 1);
  }
  // Clearing NOTIFY_SOCKET first keeps later tests from sending to a socket that is about to be
  // closed.
  ~TSocketNotificacao() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(FFd);
  }
  // Reads one datagram per call; on timeout or error it returns "(nada)", so a missing
  // notification fails the comparison with readable text.
  std::string receber() {
    char buffer[4096];
    ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
    return n < 0 ? std::string("(nada)") : std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int FFd = -1;
};

TEST(HostPlataforma, NotificationsReachTheServiceManagerSocketAsSystemdReadsThem) {
  test::TTempDir tmp;
  TSocketNotificacao socket(tmp / "notify");
  platform::serviceNotifyReady();
  EXPECT_EQ(socket.receber(), "READY=1");
  platform::serviceNotifyStatus("Banco 1 de 2\nlinha");
  // The newline inside the status is sent as a space, keeping the datagram to one line.
  EXPECT_EQ(socket.receber(), "STATUS=Banco 1 de 2 linha");
  platform::serviceExtendTimeout(30s);
  // 30 s becomes 30 × 1,000,000 = 30000000 microseconds.
  EXPECT_EQ(socket.receber(), "EXTEND_TIMEOUT_USEC=30000000");
  platform::serviceNotifyStopping();
  EXPECT_EQ(socket.receber(), "STOPPING=1");
}

// There are no expectations: with NOTIFY_SOCKET unset, the test passes as long as the three calls
// return without crashing.
TEST(HostPlataforma, NotificationsWithoutAServiceManagerDoNothing) {
  ::unsetenv("NOTIFY_SOCKET");
  platform::serviceNotifyReady();
  platform::serviceNotifyStatus("x");
  platform::serviceNotifyStopping();
}

// systemd runs the plain process: the service is not run nor asked anything here, and the caller runs it.
TEST(HostPlataforma, NoServiceManagerHostsTheServiceOnLinux) {
  struct TServicoContado final : platform::IHostedService {
    int chamadas = 0;
    bool run() override {
      ++chamadas;
      return true;
    }
    bool requestStop() override {
      ++chamadas;
      return true;
    }
    void requestShutdown() override { ++chamadas; }
  } servico;
  // chamadas is raised by each of the three methods, so 0 shows that none of run, requestStop or
  // requestShutdown was called, while the empty optional leaves the run to the caller.
  EXPECT_FALSE(platform::runUnderServiceManager("srvVeltoBackupTool", servico).has_value());
  EXPECT_EQ(servico.chamadas, 0);
}

TEST(HostPlataforma, TermAndIntAreTakenAsShutdownRequestsInsteadOfEndingTheProcess) {
  std::atomic<int> pedidos{0};
  {
    platform::TShutdownSignals sinais([&] { ++pedidos; });
    ::kill(::getpid(), SIGTERM);
    // The handler runs asynchronously, so this polls up to 500 × 2 ms, about one second, until the
    // count reaches 1.
    for (int i = 0; i < 500 && pedidos.load() < 1; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(pedidos.load(), 1);
    ::kill(::getpid(), SIGINT);
    for (int i = 0; i < 500 && pedidos.load() < 2; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(pedidos.load(), 2);
  }
  EXPECT_EQ(pedidos.load(), 2);  // ending the watcher is no request
}

}  // namespace
