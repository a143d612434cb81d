// The control handler's rules, driven without a service manager: what it reports for each request.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/Servico.h"

using namespace velto::platform;
using namespace std::chrono_literals;

namespace {

class TRecordingSink final : public IServiceStatusSink {
 public:
  void report(const TServiceStatus& status) override {
    std::lock_guard lock(FMutex);
    FReports.push_back(status);
  }
  std::vector<TServiceStatus> reports() const {
    std::lock_guard lock(FMutex);
    return FReports;
  }

 private:
  mutable std::mutex FMutex;
  std::vector<TServiceStatus> FReports;
};

class TFakeService final : public IHostedService {
 public:
  bool acceptStop = true;
  int stopRequests = 0;
  int shutdownRequests = 0;
  bool run() override { return true; }
  bool requestStop() override {
    ++stopRequests;
    return acceptStop;
  }
  void requestShutdown() override { ++shutdownRequests; }
};

constexpr auto kHint = TServiceControlHandler::kWaitHint;
const TServiceStatus kStarting{TServiceState::startPending, 1, kHint, 0};
const TServiceStatus kRunning{TServiceState::running, 0, {}, 0};
const TServiceStatus kStopped{TServiceState::stopped, 0, {}, 0};
TServiceStatus stopPending(std::uint32_t checkPoint, std::chrono::milliseconds hint = kHint) {
  return {TServiceState::stopPending, checkPoint, hint, 0};
}

struct ServiceControlHandler : ::testing::Test {
  TRecordingSink sink;
  TFakeService service;
  TServiceControlHandler handler{sink, service};
  void start() {
    handler.starting();
    handler.ready();
  }
};

}  // namespace

TEST_F(ServiceControlHandler, RefusedStopReportsRunningAgain) {
  service.acceptStop = false;
  start();
  EXPECT_TRUE(handler.control(TServiceControl::stop));
  EXPECT_EQ(service.stopRequests, 1);
  EXPECT_EQ(sink.reports(), (std::vector<TServiceStatus>{kStarting, kRunning, stopPending(1), kRunning}));
  // Still running: a later stop is asked again, and taken once the service agrees.
  service.acceptStop = true;
  EXPECT_TRUE(handler.control(TServiceControl::stop));
  EXPECT_EQ(service.stopRequests, 2);
  EXPECT_EQ(handler.current(), stopPending(1));
}

TEST_F(ServiceControlHandler, AcceptedStopGoesStopPendingThenStopped) {
  start();
  EXPECT_TRUE(handler.control(TServiceControl::stop));
  // The service thread: ending, then done.
  handler.stopping();
  handler.stopped(true);
  EXPECT_EQ(sink.reports(),
            (std::vector<TServiceStatus>{kStarting, kRunning, stopPending(1), stopPending(2), kStopped}));
  // Nothing after the end but the end itself.
  EXPECT_TRUE(handler.control(TServiceControl::stop));
  handler.stopping();
  EXPECT_EQ(service.stopRequests, 1);
  EXPECT_EQ(handler.current(), kStopped);
}

TEST_F(ServiceControlHandler, FailedRunStopsWithTheServiceExitCode) {
  start();
  handler.stopped(false);
  EXPECT_EQ(handler.current(),
            (TServiceStatus{TServiceState::stopped, 0, {}, TServiceControlHandler::kFailedExitCode}));
}

// SHUTDOWN and PRESHUTDOWN end the service without asking it; while it waits for a pass, each extension
// is a checkpoint further, until the run ends.
TEST_F(ServiceControlHandler, ShutdownGoesStopPendingWithGrowingCheckpointsUntilTheRunEnds) {
  for (const auto request : {TServiceControl::shutdown, TServiceControl::preshutdown}) {
    SCOPED_TRACE(static_cast<int>(request));
    TRecordingSink recorder;
    TFakeService busyService;
    busyService.acceptStop = false;  // a pass runs: a stop would be refused
    TServiceControlHandler controlHandler(recorder, busyService);
    controlHandler.starting();
    controlHandler.ready();
    EXPECT_TRUE(controlHandler.control(request));
    EXPECT_EQ(busyService.shutdownRequests, 1);
    // A stop meanwhile changes nothing and asks nobody.
    EXPECT_TRUE(controlHandler.control(TServiceControl::stop));
    EXPECT_EQ(busyService.stopRequests, 0);
    controlHandler.stopping();
    controlHandler.stopping(30s);
    controlHandler.stopping(30s);
    controlHandler.stopped(true);
    EXPECT_EQ(recorder.reports(),
              (std::vector<TServiceStatus>{kStarting, kRunning, stopPending(1), stopPending(1), stopPending(2),
                                           stopPending(3, 30s), stopPending(4, 30s), kStopped}));
  }
}

TEST_F(ServiceControlHandler, InterrogateReportsTheCurrentState) {
  handler.starting();
  EXPECT_TRUE(handler.control(TServiceControl::interrogate));
  handler.ready();
  EXPECT_TRUE(handler.control(TServiceControl::interrogate));
  EXPECT_FALSE(handler.control(TServiceControl::other));
  EXPECT_EQ(sink.reports(), (std::vector<TServiceStatus>{kStarting, kStarting, kRunning, kRunning}));
  EXPECT_EQ(service.stopRequests + service.shutdownRequests, 0);
}

// The service's own start: ready only counts while starting, never after a stop was taken.
TEST_F(ServiceControlHandler, ReadyAfterShutdownKeepsStopPending) {
  handler.starting();
  EXPECT_TRUE(handler.control(TServiceControl::shutdown));
  handler.ready();
  EXPECT_EQ(handler.current(), stopPending(1));
}
