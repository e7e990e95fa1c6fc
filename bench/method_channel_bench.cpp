// One method call from the app to a plug-in handler and its answer back:
// encode, deliver on the loop, decode, answer, deliver, decode. Run on the
// virtual-time loop (the tests' loop) and on the Qt event loop (production),
// beside a bare queued QMetaObject::invokeMethod round trip as the baseline.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include "toolkit/async/qt_scheduler.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/method_channel.h"

using namespace selvane::channels;
using namespace selvane::async;

namespace {

constexpr const char* kChannel = "com.selvanevpn.plexa.openvpn/vpncontrol";

// The plug-in side answers `status` with the traffic text, as the bridge does.
void installStatusHandler(MessengerPair& pair) {
  MethodChannel(pair.platform(), kChannel).setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "status") {
      result.success("2026-01-01T00:00:00.000Z_98765_87654_123456789_654321987");
    } else {
      result.notImplemented();
    }
  });
}

void BM_MethodRoundTripVirtualLoop(benchmark::State& state) {
  VirtualScheduler loop;
  MessengerPair pair;
  installStatusHandler(pair);
  MethodChannel app(pair.app(), kChannel);
  for (auto _ : state) {
    auto answer = app.invokeMethod("status");
    benchmark::DoNotOptimize(loop.run(answer));
  }
}
BENCHMARK(BM_MethodRoundTripVirtualLoop);

void BM_MethodRoundTripQtLoop(benchmark::State& state) {
  QtScheduler scheduler;
  Scheduler* previous = Scheduler::install(&scheduler);
  {
    MessengerPair pair;
    installStatusHandler(pair);
    MethodChannel app(pair.app(), kChannel);
    for (auto _ : state) {
      auto answer = app.invokeMethod("status");
      while (!answer.isCompleted()) QCoreApplication::processEvents(QEventLoop::AllEvents);
      benchmark::DoNotOptimize(answer.get());
    }
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  Scheduler::install(previous);
}
BENCHMARK(BM_MethodRoundTripQtLoop);

// The baseline of the round trip above: the app queues a call to an object
// standing for the plug-in with QMetaObject::invokeMethod, which queues the
// same answer text back; the same Qt event loop carries both.
void BM_QueuedInvokeMethodRoundTrip(benchmark::State& state) {
  QObject plugin;
  QObject app;
  const QString answerText = QStringLiteral("2026-01-01T00:00:00.000Z_98765_87654_123456789_654321987");
  for (auto _ : state) {
    QString answer;
    bool done = false;
    QMetaObject::invokeMethod(
        &plugin,
        [&, method = QStringLiteral("status")] {
          QString reply = method == QLatin1String("status") ? answerText : QString();
          QMetaObject::invokeMethod(
              &app,
              [&, reply = std::move(reply)] {
                answer = reply;
                done = true;
              },
              Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_QueuedInvokeMethodRoundTrip);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
