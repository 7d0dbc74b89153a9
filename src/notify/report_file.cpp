#include "notify/report_file.h"

#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/jobs.h"
#include "core/platform.h"

namespace {

// The scan and the pattern sweep both append; one lock keeps their entries whole.
std::mutex g_report_mutex;

// The text with every line break in the system's own form, so that the file reads
// well in the user's editor ("\r\n" on Windows); breaks already in that form stay.
std::string with_line_breaks(const std::string& text, const std::string& line_break) {
    if (line_break == "\n") return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += line_break;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::uintmax_t size_or_zero(const char* path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

bool repair_report_file() {
    std::lock_guard lock(g_report_mutex);
    std::error_code ec;
    if (!std::filesystem::exists(kReportPendingFile, ec)) return false;
    std::uintmax_t before = 0, length = 0;
    try {
        std::istringstream(platform_read_file(kReportPendingFile, 100)) >> before >> length;
    } catch (const PlatformFileError&) {
    }
    bool cut = false;
    const std::uintmax_t now = size_or_zero(kReportFile);
    if (length > 0 && now > before && now < before + length) {
        try {
            platform_cut_file(kReportFile, before);
        } catch (const PlatformFileError& e) {
            throw std::runtime_error(e.what());
        }
        cut = true;
    }
    std::filesystem::remove(kReportPendingFile, ec);
    return cut;
}

std::string report_entry(const std::string& time_hms, const std::string& text) {
    const std::string line_break = platform_line_break();
    std::string entry = line_break;
    entry += std::string(58, '-');
    entry += line_break;
    entry += "At " + time_hms.substr(0, 8) + " PC time:";
    entry += line_break;
    entry += with_line_breaks(text, line_break);
    return entry;
}

void append_report(const std::string& text) {
    append_report(local_time_hms(), text);
}

void append_report(const std::string& time_hms, const std::string& text) {
    const std::string entry = report_entry(time_hms, text);
    std::lock_guard lock(g_report_mutex);
    try {
        const std::string pending = std::to_string(size_or_zero(kReportFile)) + " " + std::to_string(entry.size());
        platform_replace_file(kReportPendingFile, pending, false, false);
        platform_append_whole(kReportFile, entry);
    } catch (const PlatformFileError& e) {
        // The failed append was cut back; if even that failed, the marker lets the next start do it.
        throw std::runtime_error(e.what());
    }
    std::error_code ec;
    std::filesystem::remove(kReportPendingFile, ec);
}
