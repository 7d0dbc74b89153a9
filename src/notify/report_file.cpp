#include "notify/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/jobs.h"

namespace {

#ifdef _WIN32
constexpr const char* kLineBreak = "\r\n";
#else
constexpr const char* kLineBreak = "\n";
#endif

// The scan and the pattern sweep both append; one lock keeps their entries whole.
std::mutex g_report_mutex;

std::runtime_error write_error(const char* what) {
    return std::runtime_error(std::string("Cannot write ") + kReportFile + ": " + what + ": " + std::strerror(errno));
}

// Writes all of `bytes` at the end of `fd`; on a short or failed write the file is
// cut back to `size_before` so no partial entry stays behind.
void write_all_or_undo(int fd, const std::string& bytes, off_t size_before) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const auto error = write_error("write failed");
            if (::ftruncate(fd, size_before) != 0) { /* the write error is the one to report */
            }
            throw error;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string report_entry(const std::string& time_hms, const std::string& text) {
    std::string entry = kLineBreak;
    entry += std::string(58, '-');
    entry += kLineBreak;
    entry += "At " + time_hms.substr(0, 8) + " PC time:";
    entry += kLineBreak;
    entry += text;
    return entry;
}

void append_report(const std::string& text) {
    append_report(local_time_hms(), text);
}

void append_report(const std::string& time_hms, const std::string& text) {
    const std::string entry = report_entry(time_hms, text);
    std::lock_guard lock(g_report_mutex);
    const int fd = ::open(kReportFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw write_error("open failed");
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const auto error = write_error("stat failed");
        ::close(fd);
        throw error;
    }
    try {
        write_all_or_undo(fd, entry, st.st_size);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) throw write_error("close failed");
}
