// The platform layer on POSIX systems: the superuser stands for the administrator and
// there is no elevated relaunch.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "core/platform.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must be called before close or unlink, which may overwrite the reason.
PlatformFileError file_error(const std::string& what, const fs::path& p) {
    return PlatformFileError("Cannot " + what + " " + p.string() + ": " + std::strerror(errno));
}

}  // namespace

std::optional<fs::path> platform_user_folder() {
    return std::nullopt;  // the program works where it is started
}

fs::path platform_program_folder() {
    std::error_code ec;
    // The link names the running executable whatever the working directory or argv[0]; where it
    // cannot be read, the result is an empty path.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

std::optional<bool> platform_is_admin() {
    // The effective user counts, so a set-user-ID root program is an administrator here.
    return ::geteuid() == 0;
}

std::optional<int> platform_relaunch_elevated(const std::vector<std::string>&, std::string& error) {
    // An empty error with an empty result makes test_if_admin go on without reporting a failure.
    error.clear();
    return std::nullopt;
}

long platform_process_id() {
    return static_cast<long>(::getpid());
}

std::vector<std::string> platform_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

NativeBox platform_native_message_box(const std::string&, const std::string&, std::chrono::seconds) {
    return NativeBox::None;
}

void platform_close_native_message_boxes() {}

std::string platform_read_file(const fs::path& path, std::uintmax_t max_bytes) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) throw PlatformFileError("Cannot read " + path.string() + ": " + ec.message());
    // Checked before opening, so a file already over the limit is not loaded.
    if (size > max_bytes) throw PlatformFileError("Cannot read " + path.string() + ": file too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw file_error("read", path);
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only the input stream is tested: an empty file sets the fail bit on ss, and is rightly
    // returned as an empty string.
    if (in.bad()) throw file_error("read", path);
    return ss.str();
}

void platform_replace_file(const fs::path& path, const std::string& bytes, bool owner_only, bool durable) {
    // The temporary file must share the target's folder, because rename does not work across file
    // systems.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const fs::path tmp = dir / ("." + path.filename().string() + ".tmp" + std::to_string(rng() % 1000000000));
    // O_EXCL refuses a name that is taken instead of writing into another writer's file. The mode
    // is given at creation, so private content is at no moment readable by others.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0644);
    if (fd < 0) throw file_error("write", path);
    size_t done = 0;
    while (done < bytes.size()) {
        // write may accept only part of the bytes; done marks where the next call continues.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            const auto error = file_error("write", path);
            ::close(fd);
            ::unlink(tmp.c_str());
            throw error;
        }
        done += static_cast<size_t>(n);
    }
    // The umask may have removed bits from the mode given to open; this sets exactly 0600.
    if (owner_only) ::fchmod(fd, 0600);
    // Without the sync, a power loss after the rename could leave the new name on incomplete data.
    // The result of close counts too, since some file systems report a write error only there.
    if ((durable && ::fsync(fd) != 0) || ::close(fd) != 0) {
        const auto error = file_error("write", path);
        ::unlink(tmp.c_str());
        throw error;
    }
    // Until this call the old file is untouched. The new one brings its own mode: replacing a 0600
    // file with owner_only false leaves it at 0644 less the umask.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const auto error = file_error("replace", path);
        ::unlink(tmp.c_str());
        throw error;
    }
}

std::optional<bool> platform_readable_by_others(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Either read bit is enough: 0640 gives true, 0600 and 0711 give false.
    return (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool platform_restrict_to_owner(const fs::path& path) {
    return ::chmod(path.c_str(), 0600) == 0;
}

void platform_append_whole(const fs::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw file_error("write", path);
    struct stat st {};
    // The length is taken before the first write, because a failed append is cut back to it.
    if (::fstat(fd, &st) != 0) {
        const auto error = file_error("write", path);
        ::close(fd);
        throw error;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied to give the message a
            // reason.
            if (n == 0) errno = ENOSPC;
            const auto error = file_error("write", path);
            // No partial entry stays behind; the write error is the one to report.
            [[maybe_unused]] const int cut = ::ftruncate(fd, st.st_size);
            ::close(fd);
            throw error;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) throw file_error("write", path);
}

void platform_cut_file(const fs::path& path, std::uintmax_t size) {
    // A size beyond the end would lengthen the file with zero bytes, so callers must pass at most
    // its present length.
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw file_error("write", path);
}

const char* platform_line_break() {
    return "\n";
}

std::string platform_path_text(const fs::path& path) {
    return path.string();
}

// The results of mallopt are ignored: a refused setting changes only how memory is kept, not what
// the program computes.
void keep_freed_memory() {
#ifdef __GLIBC__
    // A heap top of up to 256 MB stays with the process, and blocks below 64 MB come
    // from the heap rather than from a mapping of their own that is unmapped on free.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
}

void platform_attach_parent_console() {}
