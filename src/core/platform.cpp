/*
 * Prepares the process before the program proper begins: it may move the working directory to a
 * folder of the user's own and may hand over to an elevated copy. start_in_user_folder asks the
 * platform layer for both folders, lets enter_user_folder decide and copy, and turns a
 * PlatformFileError into a printed line. test_if_admin sends the arguments through
 * elevated_arguments before the relaunch, whose exit code tells the caller to stop. The command
 * line builder and the clock offset are pure calculations that share no state with these steps.
 */
#include "core/platform.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

namespace fs = std::filesystem;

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
        // The run of backslashes not yet written, as their number depends on what follows. In a\"b
        // the run is 1 when the quote arrives, so 1 * 2 + 1 = 3 backslashes go out before it.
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
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    // For 1 January 1970, y is 1969, era 4, yoe 369 and doy 306: 584388 + 134685 + 92 - 3 + 306 -
    // 719468 = 0.
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long seconds = ((days * 24 + local.tm_hour) * 60 + local.tm_min) * 60 + local.tm_sec;
    return seconds - static_cast<long long>(now);
}

namespace {

// The files of the program folder that the program reads in its working directory.
bool read_in_working_folder(const fs::path& file) {
    const auto ext = file.extension();
    return ext == ".qss" || ext == ".ico" || ext == ".png";
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // A missing file has no size to match, so it counts as different and gets copied. Equal sizes
    // are also needed below, where std::equal looks for the end of the first file only.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb));
}

// Through the platform's own replacement: std::filesystem::copy_file with
// overwrite_existing fails on an existing file with MinGW's library.
void copy_into(const fs::path& from, const fs::path& to) {
    platform_replace_file(to, platform_read_file(from, std::uintmax_t{64} << 20), false, false);
}

}  // namespace

std::optional<fs::path> enter_user_folder(const fs::path& program_folder, const fs::path& user_folder) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    // Compares the folders themselves, not their spelling. An empty program_folder, the answer
    // when the program's path is unknown, also ends here.
    if (ec || !fs::equivalent(here, program_folder, ec) || ec) return std::nullopt;
    if (fs::exists(program_folder / "installation.ini", ec)) return std::nullopt;
    fs::create_directories(user_folder, ec);
    if (ec) throw PlatformFileError("Cannot create " + platform_path_text(user_folder) + ": " + ec.message());
    for (const auto& entry : fs::directory_iterator(program_folder, ec)) {
        if (!entry.is_regular_file() || !read_in_working_folder(entry.path())) continue;
        const fs::path target = user_folder / entry.path().filename();
        if (!same_bytes(entry.path(), target)) copy_into(entry.path(), target);
    }
    const fs::path defaults = program_folder / "installation.ini.default";
    // An installation.ini that the user already has is never overwritten, unlike the style sheet
    // and icons above.
    if (fs::exists(defaults, ec) && !fs::exists(user_folder / "installation.ini", ec))
        copy_into(defaults, user_folder / "installation.ini");
    // Comes last: an exception from any step before it leaves the process in the program's folder,
    // as the message in start_in_user_folder says.
    fs::current_path(user_folder, ec);
    if (ec) throw PlatformFileError("Cannot work in " + platform_path_text(user_folder) + ": " + ec.message());
    return user_folder;
}

void start_in_user_folder() {
    const auto user = platform_user_folder();
    if (!user) return;
    try {
        if (const auto folder = enter_user_folder(platform_program_folder(), *user))
            std::cout << "Working folder: " << platform_path_text(*folder) << std::endl;
    } catch (const PlatformFileError& e) {
        std::cout << e.what() << "; working in the program's folder instead." << std::endl;
    }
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
        // A failed check counts as "no", so the relaunch is still tried.
        admin = false;
    }
    std::cout << (*admin ? "You are an admin!" : "You're not an admin.") << " " << platform_process_id()
              << " params: " << params_repr(argv) << std::endl;
    if (*admin) return std::nullopt;
    std::string error;
    auto code = platform_relaunch_elevated(elevated_arguments(argv), error);
    // No code and no error text means that this system has no relaunch, which is not worth a line.
    if (!code && !error.empty())
        std::cout << "Elevated relaunch did not happen (" << error << "); going on without elevation." << std::endl;
    return code;
}
