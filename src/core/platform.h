#pragma once
// The operating system's services that differ between Windows and other systems:
// the administrator check and the elevated relaunch, the native message box, and
// the file operations the stored files and the report file rely on. Each system has
// its own source file (platform_win.cpp, platform_unix.cpp), chosen by the build.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Whether the process runs with administrator (superuser) rights. Empty when the
// question itself failed.
std::optional<bool> platform_is_admin();

// Relaunches the program elevated with the same arguments, in the same working
// directory, and waits for it. Returns its exit code, or empty when there is no
// relaunch on this system (`error` stays empty), the user declined the prompt or the
// launch failed (`error` then says why).
std::optional<int> platform_relaunch_elevated(const std::vector<std::string>& argv, std::string& error);

// The command line that passes `argv` unchanged to a Windows program: every element
// in double quotes, joined by single blanks, with quotes and the backslashes before
// them escaped as the Windows argument parser expects.
std::string windows_command_line(const std::vector<std::string>& argv);

// The folder an installed copy works in for the user who runs it
// (%LOCALAPPDATA%\Vidadiz Crypto Bot on Windows); empty where a program works where it
// is started.
std::optional<std::filesystem::path> platform_user_folder();

// The folder that holds the running program.
std::filesystem::path platform_program_folder();

// An installed copy moves into the user's own working folder: when the program was
// started in its own folder and that folder holds no installation.ini (the portable
// copy has one and works where it was unpacked), the working directory becomes
// `user_folder`, created when missing and given those of the program's files it reads
// there (style sheet, icons) that it lacks or that changed, and installation.ini from
// installation.ini.default when it has none. Returns the new working directory, or
// empty when nothing changed. Throws PlatformFileError when the folder cannot be made.
std::optional<std::filesystem::path> enter_user_folder(const std::filesystem::path& program_folder,
                                                       const std::filesystem::path& user_folder);

// The step of start-up that calls enter_user_folder() for this system, with one line on
// standard output for a change or a failure.
void start_in_user_folder();

// The program's own command-line option: press "Start Bot" once start-up is done.
inline constexpr std::string_view kStartOption = "--start";

// What an elevated copy is started with: the program's path and its own options, never
// the toolkit's (Qt's -platformpluginpath would load plugins from any folder).
std::vector<std::string> elevated_arguments(const std::vector<std::string>& argv);

// The elevation step of start-up with its standard-output lines. Returns the exit
// code of an elevated instance that ran in place of this one, or empty to go on.
std::optional<int> test_if_admin(const std::vector<std::string>& argv);

long platform_process_id();

// The program's argument vector as UTF-8 text. On Windows it is read from the
// process's wide-character command line, so that no letter is lost to the code page.
std::vector<std::string> platform_arguments(int argc, char** argv);

// Shows the system's own message box (no owner window, buttons OK and Cancel) on the
// calling thread and waits for it; with a `timeout` above zero the box closes itself
// after that long, as if OK were pressed. Answers None on systems without one (the
// caller then shows its own), TimedOut when the box closed itself.
enum class NativeBox { None, Answered, TimedOut };
NativeBox platform_native_message_box(const std::string& title, const std::string& text,
                                      std::chrono::seconds timeout = std::chrono::seconds(0));

// Closes every native message box that is open, as Cancel would; their callers return.
// For shutdown, which must not wait for a box nobody answers.
void platform_close_native_message_boxes();

struct PlatformFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Replaces `path` with `bytes` in one step: a temporary file in the same folder is
// written, flushed and renamed over the old one, so a crash leaves the old or the new
// file, never a torn one. owner_only makes the file readable and writable by the
// current user alone. durable also syncs the data to disk before the rename.
// Throws PlatformFileError ("Cannot write <path>: <reason>").
void platform_replace_file(const std::filesystem::path& path, const std::string& bytes, bool owner_only, bool durable);

// The whole content of `path`, at most `max_bytes` long. On Windows the file is opened
// so that it never holds up a replacement of it, and a moment in which it is being
// replaced is waited out. Throws PlatformFileError ("Cannot read <path>: <reason>").
std::string platform_read_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Whether users other than the file's own (and the system's administrators) may read
// `path`; empty when that cannot be told.
std::optional<bool> platform_readable_by_others(const std::filesystem::path& path);

// Makes an existing file readable and writable by the current user alone.
bool platform_restrict_to_owner(const std::filesystem::path& path);

// Appends all of `bytes` to `path` (created when missing), or nothing: a failed write
// cuts the file back to its old length. Throws PlatformFileError.
void platform_append_whole(const std::filesystem::path& path, const std::string& bytes);

// Cuts `path` back to its first `size` bytes. Throws PlatformFileError.
void platform_cut_file(const std::filesystem::path& path, std::uintmax_t size);

// The line break of text files meant for the user's own editor ("\r\n" on Windows).
const char* platform_line_break();

// How far the local wall clock is ahead of UTC at `now`, in seconds (negative west of
// Greenwich), daylight saving time included.
long long local_utc_offset(std::time_t now);

// A path as UTF-8 text, for messages.
std::string platform_path_text(const std::filesystem::path& path);

// Keeps memory that the program frees in its own heap instead of handing it back to
// the system at once. Every scan allocates and frees a few megabytes of series per
// pair; getting the pages from the system again costs more than the analysis itself.
// Call first thing in main(). Does nothing where the C library has no such setting.
void keep_freed_memory();

// Lets a program without a console of its own (the Windows desktop program) write to
// the console it was started from, when its standard output and error go nowhere
// else; a redirection to a file or a pipe is kept. Does nothing on other systems,
// where standard output is always the terminal's or a redirection's.
void platform_attach_parent_console();
