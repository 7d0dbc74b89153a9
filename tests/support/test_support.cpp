/*
 * Gives tests a scratch working folder, a bridge that stores what it is told, whole-file reads and
 * writes, and a way to run Python. The working folder belongs to the whole process, so relative
 * paths in a test, and in the Python scripts it starts, resolve inside the live TempWorkdir.
 * Bridge calls may come from several threads, so its lists share one mutex and readers get copies.
 * On Windows a script goes as JSON over loopback HTTP to a waiting peer; elsewhere it runs as a
 * child process fed from temporary files.
 */
#include "support/test_support.h"

#include "core/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <httplib.h>
#include <windows.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

TempWorkdir::TempWorkdir() {
    // Read before the switch at the end, or the destructor would have no folder to go back to. The
    // switch is the last step, so a constructor that throws leaves the working folder as it was.
    old_ = fs::current_path();
    // A folder name with letters beyond ASCII, so that every test also shows that the
    // program works in such a working directory.
    std::random_device rd;
    std::mt19937_64 rng(rd());
    for (int attempt = 0;; ++attempt) {
        dir_ = fs::temp_directory_path() / fs::path(u8"zbtest-\u00e4\u20ac-");
        dir_ += std::to_string(rng() % 1000000000);
        // False means that the name is already taken, and another number is drawn; other failures
        // throw from here. After 101 taken names the loop gives up.
        if (fs::create_directory(dir_)) break;
        if (attempt == 100) throw std::runtime_error("cannot make a temporary directory");
    }
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    fs::current_path(dir_);
}

TempWorkdir::~TempWorkdir() {
    std::error_code ec;
    // Leave the folder before removing it, since Windows refuses to delete a current directory.
    // The error_code overloads keep a failed cleanup from throwing out of a destructor.
    fs::current_path(old_, ec);
    // A test may have taken away its own write permission on the folder, and without it the
    // entries inside could not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
}

void RecordingBridge::print_console(const std::string& text) {
    std::lock_guard lock(m_);
    console_.push_back(text);
}
std::string RecordingBridge::chart_pair() {
    std::lock_guard lock(m_);
    return chart_pair_;
}
void RecordingBridge::set_chart_pair(std::string pair) {
    std::lock_guard lock(m_);
    chart_pair_ = std::move(pair);
}
void RecordingBridge::request_chart_refresh() {
    // An atomic counter, so this call and chart_refreshes() need no lock.
    ++refreshes_;
}
void RecordingBridge::message_box(const std::string& title, const std::string& text) {
    std::lock_guard lock(m_);
    boxes_.emplace_back(title, text);
}
void RecordingBridge::update_market_rows(const std::vector<MarketRowUpdate>& rows) {
    std::lock_guard lock(m_);
    market_.push_back(rows);
}
void RecordingBridge::show_scan_progress(const ScanProgress& progress) {
    std::lock_guard lock(m_);
    progress_.push_back(progress);
}

void RecordingBridge::show_scoreboard(std::shared_ptr<const ScoreboardSnapshot> snapshot) {
    std::lock_guard lock(m_);
    // Keeps a share in the snapshot instead of a copy, so it stays alive for the test after the
    // sender lets go of it.
    scoreboards_.push_back(std::move(snapshot));
}

void RecordingBridge::show_all_pairs(std::shared_ptr<const AllPairsScores> scores) {
    std::lock_guard lock(m_);
    all_pairs_.push_back(std::move(scores));
}

void RecordingBridge::show_journal(std::shared_ptr<const JournalView> view) {
    std::lock_guard lock(m_);
    journal_views_.push_back(std::move(view));
}

// The copy is made under the lock, so a test can walk through it while jobs go on reporting. It
// shows one moment: call again to see later entries.
std::vector<ScanProgress> RecordingBridge::progress() const {
    std::lock_guard lock(m_);
    return progress_;
}

std::vector<std::shared_ptr<const ScoreboardSnapshot>> RecordingBridge::scoreboards() const {
    std::lock_guard lock(m_);
    return scoreboards_;
}

std::vector<std::shared_ptr<const AllPairsScores>> RecordingBridge::all_pairs() const {
    std::lock_guard lock(m_);
    return all_pairs_;
}

std::vector<std::shared_ptr<const JournalView>> RecordingBridge::journal_views() const {
    std::lock_guard lock(m_);
    return journal_views_;
}

std::vector<std::string> RecordingBridge::console() const {
    std::lock_guard lock(m_);
    return console_;
}
std::vector<std::pair<std::string, std::string>> RecordingBridge::message_boxes() const {
    std::lock_guard lock(m_);
    return boxes_;
}
std::vector<std::vector<MarketRowUpdate>> RecordingBridge::market_updates() const {
    std::lock_guard lock(m_);
    return market_;
}

// Expects bare \n breaks. A \r already in the text is copied as it is, so a text with \r\n would
// end up with an extra \r where the system's break is \r\n too.
std::string in_report_file(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += platform_line_break();
        else
            out += c;
    }
    return out;
}

std::string read_file(const fs::path& p) {
    // Binary mode keeps Windows from turning \r\n into \n, so tests compare the bytes really on
    // disk.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Catches a failed open as well: writing to a stream that did not open leaves it in the failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

#ifdef _WIN32
namespace {

std::string base64_encode(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts matter: a plain char above 127 may be negative and would spread its sign bits
        // over the other two bytes.
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 18; k >= 0; k -= 6) out += table[(v >> k) & 63];
    }
    if (i < in.size()) {
        // One or two bytes are left, and the missing ones count as zero bits. "M" is 77, so v is
        // 0x4D0000, the indexes are 19 and 16, and the result is "TQ==". "Ma" gives "TWE=".
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& in) {
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (const char c : in) {
        const char* p = std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", c);
        // Skips padding and line breaks. The test for 0 is needed because strchr also finds the
        // terminator of the table.
        if (!p || c == 0) continue;
        v = v << 6 | static_cast<unsigned>(p - "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
        bits += 6;
        // Two characters make 12 bits: the upper 8 leave as a byte and 4 wait for the next
        // character. Bits still waiting at the end are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 255);
        }
    }
    return out;
}

}  // namespace

// The current folder as a path of the machine Wine runs on, for the python peer.
std::string host_working_folder() {
    using UnixName = char*(__cdecl*)(const wchar_t*);
    const auto to_unix = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Only Wine exports this function, so on a real Windows the result is an empty string.
    if (!to_unix) return "";
    char* name = to_unix(fs::current_path().c_str());
    if (!name) return "";
    std::string out = name;
    // Wine allocates the name on the process heap and leaves it to the caller to free, hence the
    // copy first.
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// A Windows program under Wine cannot start the machine's python3 as its child: the
// test runner starts tests/support/python_peer.py and names its port in ZB_PYTHON_PEER.
std::string run_python(const std::string& script, const std::string& input) {
    const char* peer = std::getenv("ZB_PYTHON_PEER");
    if (!peer) {
        ADD_FAILURE() << "ZB_PYTHON_PEER is not set: start tests/support/python_peer.py";
        return "";
    }
    httplib::Client client("127.0.0.1", std::atoi(peer));
    client.set_read_timeout(90, 0);
    // JSON strings must be UTF-8, so the input, which may be any bytes, travels as base64. The
    // script goes as plain text and has to be valid UTF-8, or dump() throws.
    const nlohmann::json request = {
        {"script", script}, {"input", base64_encode(input)}, {"cwd", host_working_folder()}};
    const auto res = client.Post("/run", request.dump(), "application/json");
    if (!res || res->status != 200) {
        ADD_FAILURE() << "the python peer did not answer";
        return "";
    }
    const auto answer = nlohmann::json::parse(res->body);
    const std::string out = base64_decode(answer.at("out").get<std::string>());
    // A failed script marks the test as failed but does not stop it: the caller still gets the
    // output.
    EXPECT_EQ(answer.at("rc").get<int>(), 0) << "python3 failed: " << out;
    return out;
}
#else
std::string run_python(const std::string& script, const std::string& input) {
    // A writable array, because mkstemp puts the real name in place of the X's. The script needs a
    // file of its own since stdin carries the input.
    char script_path[] = "/tmp/zbpy-XXXXXX";
    const int fd = ::mkstemp(script_path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    write_file(script_path, script);
    char in_path[] = "/tmp/zbin-XXXXXX";
    const int fd2 = ::mkstemp(in_path);
    ::close(fd2);
    write_file(in_path, input);
    // Debian's interpreter directly: version-manager shims add seconds per call.
    const char* python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // The child inherits the working folder. popen with "r" captures stdout only, so Python's
    // error text goes to the test's own stderr and not into the result.
    const std::string cmd = std::string(python) + " " + script_path + " < " + in_path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Waits for the child to end, so the files are removed only after Python is done with them.
    // The value is a wait status, not the bare exit code.
    const int status = ::pclose(p);
    ::unlink(script_path);
    ::unlink(in_path);
    EXPECT_EQ(status, 0) << "python3 failed: " << out;
    return out;
}
#endif
