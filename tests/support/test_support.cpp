#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TempWorkdir::TempWorkdir() {
    old_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "zbtest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    fs::current_path(dir_);
}

TempWorkdir::~TempWorkdir() {
    std::error_code ec;
    fs::current_path(old_, ec);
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
    ++refreshes_;
}
bool RecordingBridge::pattern_snapshot(const std::vector<SnapshotPoint>& points, const std::string& file) {
    std::lock_guard lock(m_);
    snapshots_.push_back(points);
    if (snapshot_result) std::ofstream(file, std::ios::binary) << "PNG";
    return snapshot_result;
}
void RecordingBridge::message_box(const std::string& title, const std::string& text) {
    std::lock_guard lock(m_);
    boxes_.emplace_back(title, text);
}
void RecordingBridge::update_market_rows(const std::vector<MarketRowUpdate>& rows) {
    std::lock_guard lock(m_);
    market_.push_back(rows);
}
std::vector<std::string> RecordingBridge::console() const {
    std::lock_guard lock(m_);
    return console_;
}
std::vector<std::pair<std::string, std::string>> RecordingBridge::message_boxes() const {
    std::lock_guard lock(m_);
    return boxes_;
}
std::vector<std::vector<SnapshotPoint>> RecordingBridge::snapshots() const {
    std::lock_guard lock(m_);
    return snapshots_;
}
std::vector<std::vector<MarketRowUpdate>> RecordingBridge::market_updates() const {
    std::lock_guard lock(m_);
    return market_;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string run_python(const std::string& script, const std::string& input) {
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
    const std::string cmd = std::string(python) + " " + script_path + " < " + in_path;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    ::unlink(script_path);
    ::unlink(in_path);
    EXPECT_EQ(status, 0) << "python3 failed: " << out;
    return out;
}
