#include "core/platform.h"

#include <iostream>

#ifdef _WIN32
// windows.h must come before the shell headers.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#else
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::string quote_all(const std::vector<std::string>& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += '"' + args[i] + '"';
    }
    return out;
}

std::string params_repr(const std::vector<std::string>& argv) {
    std::string out = "[";
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) out += ", ";
        out += "'" + argv[i] + "'";
    }
    return out + "]";
}

long process_id() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}

}  // namespace

std::optional<bool> platform_is_admin() {
#ifdef _WIN32
    return IsUserAnAdmin() != FALSE;
#else
    return ::geteuid() == 0;
#endif
}

std::optional<int> platform_relaunch_elevated(const std::vector<std::string>& argv, std::string& error) {
#ifdef _WIN32
    wchar_t exe[MAX_PATH];
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0) {
        error = "cannot find the program's path";
        return std::nullopt;
    }
    const std::wstring file = L"\"" + std::wstring(exe) + L"\"";
    const std::string params = quote_all(argv);
    const int n = MultiByteToWideChar(CP_UTF8, 0, params.c_str(), -1, nullptr, 0);
    std::wstring wparams(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, params.c_str(), -1, wparams.data(), n);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = wparams.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        error = GetLastError() == ERROR_CANCELLED ? "the elevation prompt was declined" : "the elevated launch failed";
        return std::nullopt;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
#else
    (void)argv;
    (void)quote_all;
    error = "no elevated relaunch on this system";
    return std::nullopt;
#endif
}

std::optional<int> test_if_admin(const std::vector<std::string>& argv) {
    auto admin = platform_is_admin();
    if (!admin) {
        std::cout << "Admin check failed, assuming not an admin." << std::endl;
        admin = false;
    }
    std::cout << (*admin ? "You are an admin!" : "You're not an admin.") << " " << process_id()
              << " params: " << params_repr(argv) << std::endl;
    if (*admin) return std::nullopt;
#ifdef _WIN32
    std::string error;
    auto code = platform_relaunch_elevated(argv, error);
    if (!code)
        std::cout << "Elevated relaunch did not happen (" << error << "); going on without elevation." << std::endl;
    return code;
#else
    return std::nullopt;
#endif
}

void keep_freed_memory() {
#ifdef __GLIBC__
    // A heap top of up to 256 MB stays with the process, and blocks below 64 MB come
    // from the heap rather than from a mapping of their own that is unmapped on free.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
#endif
}
