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

long long local_utc_offset(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // The local reading counted as if it were UTC (days from the civil date), minus now.
    long long y = local.tm_year + 1900;
    const long long m = local.tm_mon + 1;
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long seconds = ((days * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    return seconds - static_cast<long long>(now);
}

std::vector<std::string> elevated_arguments(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    for (size_t i = 0; i < argv.size(); ++i)
        if (i == 0 || argv[i] == kStartOption) out.push_back(argv[i]);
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
    auto code = platform_relaunch_elevated(elevated_arguments(argv), error);
    if (!code && !error.empty())
        std::cout << "Elevated relaunch did not happen (" << error << "); going on without elevation." << std::endl;
    return code;
}
