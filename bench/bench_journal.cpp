// The signal journal's write path with 100,000 signals already stored: one append on an
// open journal, and what the background writer does for a single queued entry (open the
// file, store it in a transaction, close the file). Target: at most 1 ms per append.

#include <benchmark/benchmark.h>

#include <vector>

#include "journal/journal.h"
#include "support/test_support.h"

namespace {

constexpr int kStored = 100'000;

JournalEntry entry(std::int64_t i) {
    JournalEntry e;
    e.time_utc = 1'700'000'000 + i;
    e.local_time = "07:05:09";
    e.pair = i % 2 ? "ETHUSDT" : "BTCUSDT";
    e.time_frame = "5m";
    e.mode = "single";
    e.kind = "rules";
    e.channel = "telegram";
    e.delivered = true;
    for (int r = 0; r < 16; ++r) e.rules[r] = static_cast<int>((i + r) % 3) - 1;
    e.close = 65000.5 + static_cast<double>(i % 100);
    return e;
}

// A journal of kStored signals in a fresh working directory.
void fill(Journal& j) {
    j.open(kJournalFile);
    std::vector<JournalEntry> batch;
    for (int i = 0; i < kStored; ++i) {
        batch.push_back(entry(i));
        if (batch.size() == 10'000) j.append_all(batch), batch.clear();
    }
}

void BM_JournalAppend(benchmark::State& state) {
    TempWorkdir wd;
    Journal j;
    fill(j);
    std::int64_t i = kStored;
    for (auto _ : state) benchmark::DoNotOptimize(j.append(entry(i++)));
    state.counters["stored"] = static_cast<double>(j.count());
}
BENCHMARK(BM_JournalAppend)->Unit(benchmark::kMicrosecond);

void BM_JournalOpenAppendClose(benchmark::State& state) {
    TempWorkdir wd;
    {
        Journal j;
        fill(j);
    }
    std::int64_t i = kStored;
    for (auto _ : state) {
        Journal j;
        j.open(kJournalFile);
        j.append_all({entry(i++)});
        j.close();
    }
}
BENCHMARK(BM_JournalOpenAppendClose)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
