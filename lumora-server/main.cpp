// lumora-server [settings.ini]: serves the candle feed, the notification relay and the
// ticker list until SIGINT or SIGTERM (Ctrl+C or the console's closing on Windows). The first line on standard output
// is "listening on ADDRESS:PORT", so that scripts can start it on port 0 and read the port.

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/platform.h"
#include "lumora_server.h"
#include "server_settings.h"
#include "stop_signal.h"

namespace {

constexpr const char* kUsage = "usage: lumora-server [settings.ini]   (default: lumora-server.ini)\n";

}  // namespace

int main(int argc, char** argv) {
    // UTF-8 arguments (on Windows read from the wide command line, so that a settings
    // file in a folder with non-ASCII letters is found).
    const std::vector<std::string> args = platform_arguments(argc, argv);
    const std::string arg = args.size() > 1 ? args[1] : "lumora-server.ini";
    if (args.size() > 2 || arg == "-h" || arg == "--help") {
        std::cerr << kUsage;
        return args.size() > 2 ? 2 : 0;
    }
    // Before any thread exists, so that only the wait below receives the stop request.
    prepare_stop_signal();

    try {
        const ServerSettings settings =
            ServerSettings::load(std::filesystem::path(std::u8string(arg.begin(), arg.end())));
        if (!is_loopback_address(settings.bind_address))
            std::cerr << "warning: listening beyond loopback on " << settings.bind_address << "\n";
        if (settings.api_keys.empty() && !settings.allow_empty_key)
            std::cerr << "warning: no api_keys are set, the candle feed refuses every request\n";
        if (settings.service_codes.empty())
            std::cerr << "warning: no service_codes are set, the relay refuses every notification\n";
        LumoraServer server(settings);
        const int port = server.start();
        std::cout << "listening on " << settings.bind_address << ":" << port << std::endl;
        wait_for_stop_signal();
        server.stop();
    } catch (const std::exception& e) {
        std::cerr << "lumora-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
