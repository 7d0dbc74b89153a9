// Start-up from the settings check to the shown window (offscreen), template bank included.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>

#include "core/run_control.h"
#include "ui/myform.h"
#include "ui/startup.h"

namespace fs = std::filesystem;

static void BM_StartUpToWindowShown(benchmark::State& state) {
    // QApplication refers to argc and argv for as long as it lives, so these locals are declared
    // before it and outlive it.
    int argc = 1;
    char name[] = "bench_startup";
    char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const fs::path old = fs::current_path();
    // mkdtemp writes the chosen name over the XXXXXX in place, so this has to be a writable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "zbbench-XXXXXX").string();
    ::mkdtemp(tmpl.data());
    fs::current_path(tmpl);
    // The targets are bare names, so the change of directory must come first.
    for (const char* asset : {"Zuvadazo.qss", "ProductIcon.ico"})
        fs::copy_file(fs::path(ZB_SOURCE_DIR) / "assets" / asset, asset, fs::copy_options::overwrite_existing);
    for (auto _ : state) {
        reset_shutdown_for_tests();
        auto window = start_up(app);
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.get());
        // Closing and shutting down happen in every pass but stay out of the measured time.
        state.PauseTiming();
        window->close();
        shut_down(std::move(window));
        state.ResumeTiming();
    }
    // Leave the folder before removing it, so the process does not stay in a deleted directory.
    fs::current_path(old);
    fs::remove_all(tmpl);
}
BENCHMARK(BM_StartUpToWindowShown)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
