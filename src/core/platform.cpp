#include "core/platform.h"

#include <iostream>

namespace {

std::string params_repr(const std::vector<std::string>& argv) {
    std::string out = "[";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ", ";
        out += "'" + argv[i] + "'";
    }
    return out + "]";
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& argv) {
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ' ';
        out += '"';
        size_t backslashes = 0;
        for (const char c : argv[i]) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled and the quote escaped; elsewhere
            // they stand for themselves.
            out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            out += c;
        }
        out.append(backslashes * 2, '\\');  // before the closing quote
        out += '"';
    }
    return out;
}

std::optional<int> test_if_admin(const std::vector<std::string>& argv) {
    auto admin = platform_is_admin();
    if (!admin) {
        std::cout << "Admin check failed, assuming not an admin." << std::endl;
        admin = false;
    }
    std::cout << (*admin ? "You are an admin!" : "You're not an admin.") << " " << platform_process_id()
              << " params: " << params_repr(argv) << std::endl;
    if (*admin) return std::nullopt;
    std::string error;
    auto code = platform_relaunch_elevated(argv, error);
    if (!code && !error.empty())
        std::cout << "Elevated relaunch did not happen (" << error << "); going on without elevation." << std::endl;
    return code;
}
