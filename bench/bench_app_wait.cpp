// How the window fares while a network call waits: a Login against a server
// that stalls two seconds before it answers LOGIN, and a 50 MB message arriving
// from Dovecot while the status bar's progress bar follows it. A precise window
// timer ticks meanwhile; the largest gap between its ticks says how promptly
// the window's own events are handled inside the wait, and the CPU time of the
// window's thread over the wait says whether the wait sleeps (near zero) or
// spins.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdlib>

#include "app/main.h"
#include "app/zuApplication.h"
#include "app/zuDesktop.h"
#include "imap/zuImapTestServers.h"
#include "zuBenchImap.h"

namespace {

using Server = zu::test::TScriptedServer;

double ThreadCpuMs() {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Arg: the window timer's interval in ms, 0 for none (the wait alone).
void BM_LoginWaitingOnStalledServer(benchmark::State& state) {
    const int tickMs = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const auto settings = zu::TzuReaderSettings::Load(dir.filePath(QStringLiteral("s.ini")));
    std::string failure;
    zu::SetMessageDlgHook([&](const zu::TzuMessageDlgRequest& r) {
        failure = r.Text;
        return zu::mrOk;
    });
    double maxGap = 0, cpuMs = 0, wallMs = 0;
    std::int64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Server server({Server::Send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), Server::Expect(),
                       Server::Pause(2000), Server::Send("a0001 OK LOGIN done\r\n"),
                       Server::Expect(),
                       Server::Send("* LIST () \"/\" INBOX\r\na0002 OK LIST done\r\n")});
        zu::TForm1 w(settings);
        w.show();
        w.edtServer->setText(QStringLiteral("127.0.0.1"));
        w.edtPort->setText(QString::number(server.Port()));
        w.cbUseTLS->setChecked(false);
        QTimer tick(&w);
        tick.setTimerType(Qt::PreciseTimer);
        QElapsedTimer sinceTick;
        bool waiting = false;
        QObject::connect(&tick, &QTimer::timeout, &w, [&] {
            if (waiting && sinceTick.isValid()) {
                maxGap = std::max(maxGap, sinceTick.nsecsElapsed() / 1e6);
                ++ticks;
            }
            sinceTick.start();
        });
        if (tickMs > 0) tick.start(tickMs);
        QTest::qWait(50);
        state.ResumeTiming();

        const double cpuStart = ThreadCpuMs();
        QElapsedTimer wall;
        wall.start();
        waiting = true;
        QTest::mouseClick(w.btnLogin, Qt::LeftButton);
        waiting = false;
        wallMs += wall.nsecsElapsed() / 1e6;
        cpuMs += ThreadCpuMs() - cpuStart;
        if (!failure.empty() || w.btnLogin->isEnabled()) {
            state.SkipWithError(("login failed: " + failure).c_str());
            break;
        }
    }
    zu::SetMessageDlgHook(nullptr);
    state.counters["max_tick_gap_ms"] = maxGap;
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["cpu_ms_per_wait"] =
        benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["cpu_percent"] = wallMs > 0 ? 100.0 * cpuMs / wallMs : 0;
}
BENCHMARK(BM_LoginWaitingOnStalledServer)
    ->Arg(0)
    ->Arg(10)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The 50 MB message of the benchmark server's "Big" mailbox, opened in the
// window: ticks are counted while it arrives (from the click until the progress
// bar is full), not while it is decoded afterwards.
void BM_MessageArrivingWithProgress(benchmark::State& state) {
    zu::test::TDovecot* dovecot = zu::bench::Server();
    if (!dovecot) {
        state.SkipWithError("Dovecot did not start (package dovecot-imapd)");
        return;
    }
    QTemporaryDir dir;
    const auto settings = zu::TzuReaderSettings::Load(dir.filePath(QStringLiteral("s.ini")));
    std::string failure;
    zu::SetMessageDlgHook([&](const zu::TzuMessageDlgRequest& r) {
        failure = r.Text;
        return zu::mrOk;
    });
    zu::TForm1 w(settings);
    w.show();
    w.edtServer->setText(QStringLiteral("127.0.0.1"));
    w.edtPort->setText(QString::number(dovecot->PlainPort()));
    w.cbUseTLS->setChecked(false);
    w.edtUser->setText(QStringLiteral("alice"));
    w.edtPassword->setText(QStringLiteral("alice-secret"));
    QTest::mouseClick(w.btnLogin, Qt::LeftButton);
    QTreeWidgetItem* big = nullptr;
    for (int i = 0; i < w.tvFolders->topLevelItemCount(); ++i)
        if (w.tvFolders->topLevelItem(i)->text(0) == QStringLiteral("Big"))
            big = w.tvFolders->topLevelItem(i);
    auto idle = [&] {
        while (!w.Idle()) QTest::qWait(5);
    };
    if (big) w.tvFolders->setCurrentItem(big);
    idle();
    if (!failure.empty() || w.lvMessages->topLevelItemCount() != 1) {
        state.SkipWithError(("could not list Big: " + failure).c_str());
        zu::SetMessageDlgHook(nullptr);
        return;
    }
    QTreeWidgetItem* row = w.lvMessages->topLevelItem(0);
    double maxGap = 0, cpuMs = 0, wallMs = 0;
    std::int64_t ticks = 0, updates = 0;
    QTimer tick(&w);
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    bool clicked = false;
    auto arriving = [&] {
        return clicked &&
               !(w.pbProgress->maximum() > 0 && w.pbProgress->value() >= w.pbProgress->maximum());
    };
    QObject::connect(&tick, &QTimer::timeout, &w, [&] {
        if (arriving() && sinceTick.isValid()) {
            maxGap = std::max(maxGap, sinceTick.nsecsElapsed() / 1e6);
            ++ticks;
        }
        sinceTick.start();
    });
    // The arrival ends when the progress bar is full; the decoding that follows
    // is not waiting.
    QElapsedTimer wall;
    double cpuStart = 0;
    bool ended = false;
    QObject::connect(w.pbProgress, &QProgressBar::valueChanged, &w, [&] {
        ++updates;
        if (clicked && !ended && !arriving()) {
            ended = true;
            wallMs += wall.nsecsElapsed() / 1e6;
            cpuMs += ThreadCpuMs() - cpuStart;
        }
    });
    tick.start(10);
    for (auto _ : state) {
        state.PauseTiming();
        // Empty the view, so that the next click fetches again.
        w.lvMessages->clearSelection();
        idle();
        w.pbProgress->setRange(0, 0);
        w.pbProgress->reset();
        QTest::qWait(20);
        sinceTick.invalidate();
        ended = false;
        state.ResumeTiming();

        cpuStart = ThreadCpuMs();
        wall.start();
        clicked = true;
        w.lvMessages->setCurrentItem(row);
        row->setSelected(true);
        idle();
        clicked = false;
        if (!failure.empty() || w.memBody->toPlainText().isEmpty() || !ended) {
            state.SkipWithError(("fetch failed: " + failure).c_str());
            break;
        }
    }
    zu::SetMessageDlgHook(nullptr);
    state.counters["max_tick_gap_ms"] = maxGap;
    state.counters["ticks"] = static_cast<double>(ticks);
    state.counters["progress_updates"] =
        benchmark::Counter(static_cast<double>(updates), benchmark::Counter::kAvgIterations);
    state.counters["arrival_ms"] = benchmark::Counter(wallMs, benchmark::Counter::kAvgIterations);
    state.counters["cpu_percent"] = wallMs > 0 ? 100.0 * cpuMs / wallMs : 0;
}
BENCHMARK(BM_MessageArrivingWithProgress)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    zu::TzuApplication app(argc, argv);
    zu::bench::InitializeBenchmarks(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
