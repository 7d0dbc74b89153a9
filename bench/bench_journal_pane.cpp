// One refresh of the journal pane with journals of 1,000 to 1,000,000 signals spread
// over the last thirty days: the journal job's read (the newest 500 of the last seven
// days and their count, measured against the latest closes) and the GUI thread's share
// (the finished rows put in the shown table). Target: the GUI share a few milliseconds
// at any size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <ctime>
#include <memory>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_view.h"
#include "support/test_support.h"
#include "ui/journal_pane.h"

namespace {

const LatestCloses kCloses = {{"ETHUSDT", 65050.0}, {"BTCUSDT", 64990.0}};

JournalEntry entry(std::int64_t t, std::int64_t i) {
    JournalEntry e;
    e.time_utc = t;
    e.local_time = "07:05:09";
    e.pair = i % 2 ? "ETHUSDT" : "BTCUSDT";
    e.time_frame = "5m";
    e.mode = "chained";
    e.kind = "strategy";
    e.channel = "telegram";
    e.delivered = true;
    e.strategy_signal = i % 2 ? 1 : -1;
    e.close = 65000.5 + static_cast<double>(i % 100);
    return e;
}

// A journal of `n` signals, oldest first, over the thirty days before `now`.
void fill(std::int64_t n, std::int64_t now) {
    Journal j;
    j.open(kJournalFile);
    std::vector<JournalEntry> batch;
    const std::int64_t span = 30 * 24 * 3600;
    for (std::int64_t i = 0; i < n; ++i) {
        batch.push_back(entry(now - span + i * span / n, i));
        if (batch.size() == 10'000) j.append_all(batch), batch.clear();
    }
    j.append_all(batch);
}

void BM_JournalPaneRead(benchmark::State& state) {
    TempWorkdir wd;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    fill(state.range(0), now);
    std::int64_t total = 0;
    for (auto _ : state) {
        JournalView view = read_journal_view(kJournalFile, now, JournalPane::kShownRows, kCloses);
        total = view.total;
        benchmark::DoNotOptimize(view);
    }
    state.counters["in_7_days"] = static_cast<double>(total);
}
BENCHMARK(BM_JournalPaneRead)->Arg(1'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_JournalPaneShowRows(benchmark::State& state) {
    TempWorkdir wd;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    fill(state.range(0), now);
    // Two reads of the same rows: each one shown replaces the other whole, as a new read does.
    JournalView read = read_journal_view(kJournalFile, now, JournalPane::kShownRows, kCloses);
    read.read = 1;
    const auto first = std::make_shared<const JournalView>(read);
    read.read = 2;
    const auto second = std::make_shared<const JournalView>(std::move(read));
    JournalPane pane;
    pane.resize(931, 300);
    pane.show();
    QApplication::processEvents();
    bool flip = false;
    for (auto _ : state) {
        pane.show_view((flip = !flip) ? first : second);
        QApplication::processEvents();  // the view lays the new rows out and paints them
    }
    state.counters["rows"] = pane.table()->model()->rowCount();
}
BENCHMARK(BM_JournalPaneShowRows)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
