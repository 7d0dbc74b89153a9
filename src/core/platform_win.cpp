// The platform layer on Windows: the shell's administrator check and "runas"
// relaunch, the native message box, and file replacement, owner-only access lists
// and appends through the Win32 file API with wide-character paths.
// windows.h must come before the shell and security headers.
#include <windows.h>

#include <aclapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/platform.h"
#include "core/platform_win_access.h"

namespace fs = std::filesystem;

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : L"";
    if (buf) LocalFree(buf);
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) text = L"error " + std::to_wstring(code);
    return narrow(text);
}

PlatformFileError file_error(const std::string& what, const fs::path& p, DWORD code = GetLastError()) {
    return PlatformFileError("Cannot " + what + " " + platform_path_text(p) + ": " + error_text(code));
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user the process runs as (a copy of the SID), or nothing.
std::vector<unsigned char> process_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (!size || !GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    std::vector<unsigned char> copy(GetLengthSid(sid));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

// The owner of `folder` when it is a person's account (not the administrators' group or
// the system, which own what an elevated program creates), or nothing.
std::vector<unsigned char> folder_owner(const fs::path& folder) {
    std::wstring name = (folder.empty() ? fs::path(L".") : folder).wstring();
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &sd) != ERROR_SUCCESS)
        return {};
    std::unique_ptr<void, decltype(&LocalFree)> hold(sd, &LocalFree);
    if (!owner || !IsValidSid(owner) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(owner, WinLocalSystemSid))
        return {};
    std::vector<unsigned char> copy(GetLengthSid(owner));
    if (!CopySid(static_cast<DWORD>(copy.size()), copy.data(), owner)) return {};
    return copy;
}

// A security descriptor for a file in `folder` whose access list grants full control to
// the user the process runs as and to the person who owns the folder (on a standard
// account an elevated copy runs as an administrator, and the file must stay readable
// to the user after it), nobody else anything, and which inherits nothing from the
// folder: the Windows form of mode 0600.
class OwnerOnly {
public:
    explicit OwnerOnly(const fs::path& folder) : user_(process_user()), owner_(folder_owner(folder)) {
        if (user_.empty()) return;
        std::vector<PSID> users{user_.data()};
        if (!owner_.empty()) users.push_back(owner_.data());
        acl_ = owner_only_acl(users);
        if (acl_.empty()) return;
        if (!InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd_, TRUE, acl(), FALSE) ||
            !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return;
        ok_ = true;
    }
    bool ok() const { return ok_; }
    SECURITY_DESCRIPTOR* descriptor() { return &sd_; }
    ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
    std::vector<PSID> users() {
        std::vector<PSID> out;
        if (!user_.empty()) out.push_back(user_.data());
        if (!owner_.empty()) out.push_back(owner_.data());
        return out;
    }

private:
    std::vector<unsigned char> user_, owner_, acl_;
    SECURITY_DESCRIPTOR sd_{};
    bool ok_ = false;
};

// The folder a file is in, as the owner of the folder is asked for it.
fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(L".");
}

bool write_all(HANDLE h, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

std::optional<fs::path> platform_user_folder() {
    wchar_t* local = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local);
    std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> hold(local, &CoTaskMemFree);
    if (FAILED(found) || !local) return std::nullopt;
    return fs::path(local) / L"Vidadiz Crypto Bot";
}

fs::path platform_program_folder() {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return {};
        if (n < exe.size()) {
            exe.resize(n);
            return fs::path(exe).parent_path();
        }
        exe.resize(exe.size() * 2);
    }
}

std::optional<bool> platform_is_admin() {
    return IsUserAnAdmin() != FALSE;
}

std::optional<int> platform_relaunch_elevated(const std::vector<std::string>& argv, std::string& error) {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) {
            error = "cannot find the program's path";
            return std::nullopt;
        }
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring cwd(GetCurrentDirectoryW(0, nullptr), L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    const std::wstring file = L"\"" + exe + L"\"";
    const std::wstring params = widen(windows_command_line(argv));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.lpDirectory = cwd.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
        const DWORD code = GetLastError();
        error = code == ERROR_CANCELLED ? "the elevation prompt was declined"
                                        : "the elevated launch failed: " + error_text(code);
        return std::nullopt;
    }
    Handle process(info.hProcess);
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return static_cast<int>(code);
}

long platform_process_id() {
    return static_cast<long>(GetCurrentProcessId());
}

std::vector<std::string> platform_arguments(int argc, char** argv) {
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
}

namespace {
// The native boxes that are open, by the thread showing each, so that shutdown can
// close them. Once shutdown has closed them, no further box opens.
std::mutex g_box_mutex;
std::map<DWORD, HWND> g_box_windows;  // null until the box's window exists
bool g_boxes_closed = false;

// The box is a top-level window of the dialog class (the system may create other
// windows on the thread, such as the input method's).
bool is_dialog(const CREATESTRUCTW* window) {
    if (window->style & WS_CHILD) return false;
    const LPCWSTR cls = window->lpszClass;
    return IS_INTRESOURCE(cls) ? reinterpret_cast<ULONG_PTR>(cls) == 32770 : std::wstring(cls) == L"#32770";
}

// Sees the box's window the moment it is created (its buttons and text are child
// windows); a box that shutdown asked to close before its window existed closes
// itself here.
LRESULT CALLBACK box_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_CREATEWND && is_dialog(reinterpret_cast<const CBT_CREATEWNDW*>(lparam)->lpcs)) {
        std::lock_guard lock(g_box_mutex);
        const auto it = g_box_windows.find(GetCurrentThreadId());
        if (it != g_box_windows.end() && !it->second) {
            it->second = reinterpret_cast<HWND>(wparam);
            if (g_boxes_closed) PostMessageW(it->second, WM_CLOSE, 0, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}
}  // namespace

namespace {
thread_local bool t_box_timed_out = false;

// The box's time is up: OK, as the user would have pressed it.
VOID CALLBACK box_timer(HWND, UINT, UINT_PTR, DWORD) {
    std::lock_guard lock(g_box_mutex);
    const auto it = g_box_windows.find(GetCurrentThreadId());
    if (it == g_box_windows.end() || !it->second) return;
    t_box_timed_out = true;
    PostMessageW(it->second, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}
}  // namespace

NativeBox platform_native_message_box(const std::string& title, const std::string& text, std::chrono::seconds timeout) {
    {
        std::lock_guard lock(g_box_mutex);
        if (g_boxes_closed) return NativeBox::Answered;  // shutting down: answered as Cancel
        g_box_windows[GetCurrentThreadId()] = nullptr;
    }
    t_box_timed_out = false;
    HHOOK hook = SetWindowsHookExW(WH_CBT, box_hook, nullptr, GetCurrentThreadId());
    // A thread timer: the box's own message loop runs it.
    const UINT_PTR timer =
        timeout.count() > 0
            ? SetTimer(nullptr, 0, static_cast<UINT>(std::min<long long>(timeout.count() * 1000LL, 0x7FFFFFFFLL)),
                       box_timer)
            : 0;
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(), MB_OKCANCEL);
    if (timer) KillTimer(nullptr, timer);
    if (hook) UnhookWindowsHookEx(hook);
    std::lock_guard lock(g_box_mutex);
    g_box_windows.erase(GetCurrentThreadId());
    return t_box_timed_out ? NativeBox::TimedOut : NativeBox::Answered;
}

void platform_close_native_message_boxes() {
    std::lock_guard lock(g_box_mutex);
    g_boxes_closed = true;
    for (const auto& [thread, window] : g_box_windows)
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
}

std::string platform_read_file(const fs::path& path, std::uintmax_t max_bytes) {
    // Delete sharing lets a replacement go ahead while the file is open here; a file
    // that is being replaced refuses to open for a moment (access denied), and another
    // program may hold it without sharing (a virus scanner): try again briefly.
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw != INVALID_HANDLE_VALUE) break;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (raw == INVALID_HANDLE_VALUE) throw file_error("read", path, code);
    Handle file(raw);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw file_error("read", path);
    if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes)
        throw PlatformFileError("Cannot read " + platform_path_text(path) + ": file too large");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw file_error("read", path);
        if (got == 0) break;
        if (bytes.size() + got > max_bytes)
            throw PlatformFileError("Cannot read " + platform_path_text(path) + ": file too large");
        bytes.append(buffer, got);
    }
    return bytes;
}

void platform_replace_file(const fs::path& path, const std::string& bytes, bool owner_only, bool durable) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const fs::path tmp = dir / (L"." + path.filename().wstring() + L".tmp" + std::to_wstring(rng() % 1000000000));
    OwnerOnly owner(dir);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (owner_only) {
        if (!owner.ok()) throw file_error("write", path);
        attributes.lpSecurityDescriptor = owner.descriptor();
    }
    Handle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw file_error("write", path);
    if (!write_all(file.get(), bytes) || (durable && !FlushFileBuffers(file.get()))) {
        const auto error = file_error("write", path);
        file.reset();
        DeleteFileW(tmp.c_str());
        throw error;
    }
    file.reset();
    // The rename replaces the old file in one step. A reader that holds the old file
    // open without delete sharing makes it fail for a moment: try again briefly.
    DWORD code = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)))
            return;
        code = GetLastError();
        if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    DeleteFileW(tmp.c_str());
    throw file_error("replace", path, code);
}

std::vector<unsigned char> owner_only_acl(const std::vector<PSID>& users) {
    std::vector<PSID> once;
    DWORD size = sizeof(ACL);
    for (PSID sid : users) {
        if (!sid || !IsValidSid(sid)) return {};
        if (std::any_of(once.begin(), once.end(), [sid](PSID seen) { return EqualSid(seen, sid); })) continue;
        once.push_back(sid);
        size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    std::vector<unsigned char> buffer(size);
    auto* acl = reinterpret_cast<ACL*>(buffer.data());
    if (!InitializeAcl(acl, size, ACL_REVISION)) return {};
    for (PSID sid : once)
        if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return {};
    return buffer;
}

bool acl_lets_others_read(const ACL* acl, const std::vector<PSID>& trusted) {
    if (!acl) return true;
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(const_cast<ACL*>(acl), &info, sizeof info, AclSizeInformation)) return true;
    constexpr DWORD kReads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(acl), i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & kReads)) continue;
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) continue;
        if (std::any_of(trusted.begin(), trusted.end(), [sid](PSID t) { return t && EqualSid(t, sid); })) continue;
        return true;
    }
    return false;
}

std::optional<bool> platform_readable_by_others(const fs::path& path) {
    std::wstring name = path.wstring();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return std::nullopt;
    std::unique_ptr<void, decltype(&LocalFree)> hold(sd, &LocalFree);
    OwnerOnly own(folder_of(path));
    std::vector<PSID> trusted = own.users();
    if (owner) trusted.push_back(owner);
    return acl_lets_others_read(dacl, trusted);
}

bool platform_restrict_to_owner(const fs::path& path) {
    OwnerOnly owner(folder_of(path));
    if (!owner.ok()) return false;
    std::wstring name = path.wstring();
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 owner.acl(), nullptr) == ERROR_SUCCESS;
}

void platform_append_whole(const fs::path& path, const std::string& bytes) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw file_error("write", path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || !SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN))
        throw file_error("write", path);
    if (!write_all(file.get(), bytes)) {
        const auto error = file_error("write", path);
        // No partial entry stays behind; the write error is the one to report.
        if (SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
        throw error;
    }
}

void platform_cut_file(const fs::path& path, std::uintmax_t size) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw file_error("write", path);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        throw file_error("write", path);
}

const char* platform_line_break() {
    return "\r\n";
}

std::string platform_path_text(const fs::path& path) {
    return narrow(path.wstring());
}

void keep_freed_memory() {}

void platform_attach_parent_console() {
    // A desktop program started from a console gets no standard handles; one whose
    // output was redirected has them and keeps them.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stdout);
    freopen_s(&ignored, "CONOUT$", "w", stderr);
    std::ios::sync_with_stdio(true);
}
