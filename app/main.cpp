// Vidadiz Crypto Bot: start-up, event loop, shutdown.
#include <QApplication>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <string>
#include <vector>

#include "core/platform.h"
#include "ui/myform.h"
#include "ui/startup.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Every scan allocates and frees a few megabytes of series. Keeping freed memory in
    // the heap instead of handing it back to the system after each pair saves the page
    // faults of getting it again, which cost more than the analysis itself.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
    const std::vector<std::string> args(argv, argv + argc);
    if (const auto elevated_exit = test_if_admin(args)) return *elevated_exit;

    QApplication app(argc, argv);
    quit_on_termination_signals(app);
    auto window = start_up(app);
    app.exec();
    return shut_down(std::move(window));
}
