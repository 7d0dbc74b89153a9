/*
 * Serves candles, tickers and a notification relay over HTTP. Impl holds the settings, clock, data
 * sources and HTTP server, and routes() ties each path to a handler that checks its parameters
 * before it touches the data. start() binds the port and runs the listening loop on its own
 * thread, while answer() sends one request held in memory through the same routes without a
 * socket. Handlers can run on several worker threads at once, so writing the access log takes a
 * mutex.
 */
#include "lumora_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "candle_book.h"
#include "candle_time.h"
#include "notification_log.h"
#include "ticker_board.h"

namespace {

struct Refusal {
    int status;
    std::string reason;
};

void send_error(httplib::Response& res, const Refusal& r) {
    res.status = r.status;
    res.set_content(nlohmann::json{{"error", r.reason}}.dump(), "application/json");
}

// Compares secrets without stopping at the first differing byte.
bool same_secret(const std::string& a, const std::string& b) {
    // Equal lengths are also what lets the loop below index both strings.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool listed(const std::vector<std::string>& secrets, const std::string& given) {
    bool found = false;
    // The |= evaluates every comparison, so the loop does not end early at a match. An empty list
    // accepts nothing.
    for (const std::string& s : secrets) found |= same_secret(s, given);
    return found;
}

// Reports the first absent name in the order given. A parameter that is present but empty passes,
// so callers check the values themselves.
std::optional<Refusal> missing_param(const httplib::Request& req, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!req.has_param(name)) return Refusal{400, std::string("missing parameter ") + name};
    return std::nullopt;
}

std::optional<int> parse_count(const std::string& text, int max) {
    int n = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character that does not fit and reports overflow in ec, so
    // "12x" and "99999999999" are both refused. It takes no leading plus sign either.
    if (text.empty() || text[0] == '-' || res.ec != std::errc() || res.ptr != text.data() + text.size()) return {};
    if (n < 1 || n > max) return {};
    return n;
}

bool is_symbol(const std::string& s) {
    // The same limit of 30 letters and digits that load_replays puts on the pair in a file name.
    return !s.empty() && s.size() <= 30 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// ordered_json writes the fields in the order they are added here; the plain json type would sort
// them by name.
nlohmann::ordered_json candle_json(const Candle& c) {
    nlohmann::ordered_json j;
    j["date"] = format_utc(c.open_ms);
    j["open"] = c.open;
    j["high"] = c.high;
    j["low"] = c.low;
    j["close"] = c.close;
    j["sym vol"] = c.volume;
    return j;
}

// The exchange's error answer: {"code":-1121,"msg":"Invalid symbol."}.
void send_exchange_error(httplib::Response& res, int code, const std::string& msg) {
    res.status = 400;
    res.set_content(nlohmann::ordered_json{{"code", code}, {"msg", msg}}.dump(), "application/json;charset=UTF-8");
}

std::string fixed8(double v) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 8);
    // The buffer holds 64 characters; a value that needs more is written as "0".
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

// A kline row as the exchange writes it: open time, the five values as decimal text,
// close time, quote volume, trades, taker volumes and the unused last field.
void append_kline_row(std::string& out, const Candle& c, const Interval& iv) {
    // The candle carries no quote volume or trade count, so both are derived from it. Volume 10,
    // open 100 and close 110 give a quote volume of 1050 and 1 + 70 = 71 trades. The same candle
    // gives the same figures on each request.
    const double quote = c.volume * (c.open + c.close) / 2;
    const long long trades = 1 + static_cast<long long>(c.volume * 7) % 5000;
    // The caller starts the text with "[", so a length above 1 means a row is already there and a
    // comma is due.
    out += out.size() > 1 ? ",[" : "[";
    // The close time is one millisecond before the next candle opens: a 5m candle opening at
    // 300000 closes at 599999.
    out += std::to_string(c.open_ms) + ",\"" + fixed8(c.open) + "\",\"" + fixed8(c.high) + "\",\"" + fixed8(c.low) +
           "\",\"" + fixed8(c.close) + "\",\"" + fixed8(c.volume) + "\"," + std::to_string(c.open_ms + iv.ms - 1) +
           ",\"" + fixed8(quote) + "\"," + std::to_string(trades) + ",\"" + fixed8(c.volume / 2) + "\",\"" +
           fixed8(quote / 2) + "\",\"0\"]";
}

// A time parameter of the kline path: milliseconds, a whole number.
std::optional<int64_t> parse_time(const std::string& text) {
    int64_t v = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // A minus sign is accepted, so times before the epoch get through; empty text, trailing
    // characters and overflow do not.
    if (text.empty() || res.ec != std::errc() || res.ptr != text.data() + text.size()) return {};
    return v;
}

std::string reason_for(int status) {
    static const std::pair<int, const char*> reasons[] = {
        {400, "bad request"},       {404, "not found"},         {405, "method not allowed"},
        {413, "request too large"}, {414, "request too large"}, {500, "internal error"},
    };
    for (const auto& [code, text] : reasons)
        if (code == status) return text;
    return "request refused";
}

// The listening loop's request handling, open to a stream of bytes in memory.
struct RoutedServer : httplib::Server {
    using httplib::Server::process_request;
};

// One request's bytes in, the answer's bytes out.
class BufferStream : public httplib::Stream {
public:
    // Keeps only a view, so the request bytes must outlive the stream.
    explicit BufferStream(std::string_view in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        // Once the input is used up n is 0, which the server reads as the end of the connection.
        const size_t n = std::min(size, in_.size() - pos_);
        std::copy_n(in_.data() + pos_, n, ptr);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    // Moves the collected answer out, so it is meant to be called once, after the request has been
    // processed.
    std::string take() { return std::move(out_); }

private:
    std::string_view in_;
    size_t pos_ = 0;
    std::string out_;
};

}  // namespace

int64_t system_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct LumoraServer::Impl {
    // Members are initialised in the order they are declared, so settings and clock must stay
    // above book and relay_log, which use them here. An empty clock is replaced by the system
    // clock. The book takes its start time from the same clock that later answers requests.
    Impl(ServerSettings s, std::ostream& out, Clock c)
        : settings(std::move(s)),
          clock(c ? std::move(c) : Clock(system_clock_ms)),
          book(settings, clock(), std::clog),
          relay_log(settings.notification_log, out) {}

    void routes();
    void log_access(const httplib::Request& req, const httplib::Response& res);
    void get_data(const httplib::Request& req, httplib::Response& res) const;
    void klines(const httplib::Request& req, httplib::Response& res) const;
    void send_notification(const httplib::Request& req, httplib::Response& res);

    bool key_accepted(const std::string& key) const {
        // An empty key is decided by the setting alone; the key list is not consulted for it.
        return key.empty() ? settings.allow_empty_key : listed(settings.api_keys, key);
    }

    ServerSettings settings;
    Clock clock;
    CandleBook book;
    NotificationLog relay_log;
    TickerBoard tickers;
    RoutedServer svr;
    std::atomic<bool> listen_ended{false};
    std::mutex access_mutex;
    std::ofstream access_out;
};

// Only the parameters that say what was asked; apikey and code are credentials.
void LumoraServer::Impl::log_access(const httplib::Request& req, const httplib::Response& res) {
    std::string line = format_utc(clock()) + "\t" + req.method + "\t" + req.path + "\t" + std::to_string(res.status);
    for (const char* name :
         {"pair_sym", "time_frame", "numbers", "symbol", "interval", "startTime", "endTime", "limit"})
        if (req.has_param(name))
            line += std::string("\t") + name + "=" + printable(req.get_param_value(name).substr(0, 40));
    // A line break in any part of the line would split the entry in two, so each becomes a space.
    for (char& c : line)
        if (c == '\n') c = ' ';
    // The line is built before the lock is taken, so workers wait only for the write and flush,
    // and entries do not mix.
    std::lock_guard lock(access_mutex);
    access_out << line << '\n';
    access_out.flush();
}

void LumoraServer::Impl::routes() {
    svr.set_payload_max_length(settings.max_body_bytes);
    if (settings.latency_max_ms > 0) {
        // A network's round trip: every answer waits first. Waiting requests hold their
        // worker, so there are enough workers for many clients at once.
        svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
        svr.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            // One generator per worker thread, so no lock is needed around it.
            thread_local std::mt19937 rng{std::random_device{}()};
            // The distribution requires latency_min_ms to be no greater than latency_max_ms.
            const int ms = std::uniform_int_distribution<int>(settings.latency_min_ms, settings.latency_max_ms)(rng);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            // Unhandled lets the request go on to its normal route after the wait.
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    // SO_REUSEADDR alone: a restart may reuse the port at once, but a second server on
    // a port in use fails instead of silently sharing it (cpp-httplib's default,
    // SO_REUSEPORT, would let both listen).
    // On Windows SO_REUSEADDR would let another program take the port over; there the
    // port is claimed exclusively instead.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    // The handlers capture this, so Impl must keep its address; LumoraServer holds it through a
    // unique_ptr.
    svr.Get("/api/get_data", [this](const httplib::Request& req, httplib::Response& res) { get_data(req, res); });
    svr.Get("/api/v3/klines", [this](const httplib::Request& req, httplib::Response& res) { klines(req, res); });
    svr.Post("/api/data/send_notification",
             [this](const httplib::Request& req, httplib::Response& res) { send_notification(req, res); });
    if (settings.kucoin)
        svr.Get("/api/v1/market/allTickers", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(tickers.body(clock()), "application/json");
        });
    if (!settings.access_log.empty()) {
        // Append mode keeps the entries of earlier runs. A file that cannot be opened throws, and
        // the LumoraServer constructor fails with it.
        access_out.open(settings.access_log, std::ios::binary | std::ios::app);
        if (!access_out) throw std::runtime_error("cannot write " + settings.access_log.string());
        svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) { log_access(req, res); });
    }
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // The library also calls this for refusals the handlers have already written; the check
        // for an empty body leaves their own reason in place.
        if (res.body.empty()) send_error(res, {res.status, reason_for(res.status)});
    });
    // Whatever a handler throws, the client gets only a fixed text and not the exception's
    // message.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_error(res, {500, "internal error"});
    });
}

void LumoraServer::Impl::get_data(const httplib::Request& req, httplib::Response& res) const {
    // The order of checks decides the answer: malformed parameters give 400, then a refused key
    // gives 401, and only after that do unknown names give 404. A caller without an accepted key
    // is therefore not told which pairs exist.
    if (auto r = missing_param(req, {"apikey", "pair_sym", "time_frame", "numbers"})) return send_error(res, *r);
    // Lower-case names are accepted on this path; klines looks the symbol up exactly as sent.
    const std::string pair = upper(req.get_param_value("pair_sym"));
    const std::string frame = req.get_param_value("time_frame");
    const auto count = parse_count(req.get_param_value("numbers"), settings.max_candles);
    if (!is_symbol(pair)) return send_error(res, {400, "pair_sym must be letters and digits, such as ETHUSDT"});
    if (frame.empty() || frame.size() > 8) return send_error(res, {400, "time_frame is malformed"});
    if (!count)
        return send_error(res,
                          {400, "numbers must be a whole number from 1 to " + std::to_string(settings.max_candles)});
    if (!key_accepted(req.get_param_value("apikey"))) return send_error(res, {401, "invalid apikey"});
    const Interval* iv = find_interval(frame);
    if (!iv) return send_error(res, {404, "unknown time_frame"});
    if (!book.knows_pair(pair)) return send_error(res, {404, "unknown pair_sym"});
    const auto candles = book.candles(pair, *iv, *count, clock());
    // Reached when the pair is known but has no source on this interval, such as a pair replayed
    // from a 1h file alone.
    if (!candles) return send_error(res, {404, "no candles for this pair_sym and time_frame"});

    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // The book returns the oldest candle first, while this answer lists the newest first.
    for (auto it = candles->rbegin(); it != candles->rend(); ++it) out.push_back(candle_json(*it));
    res.set_content(out.dump(), "application/json");
}

// The exchange's public kline path, for any span: with startTime the candles opening at
// or after it, otherwise the newest ones (up to endTime when given); never a candle
// after the one forming now. No key, like the exchange's.
void LumoraServer::Impl::klines(const httplib::Request& req, httplib::Response& res) const {
    for (const char* name : {"symbol", "interval"})
        if (!req.has_param(name) || req.get_param_value(name).empty())
            return send_exchange_error(
                res, -1102,
                std::string("Mandatory parameter '") + name + "' was not sent, was empty/null, or malformed.");
    // Index 0 is startTime and 1 is endTime; one that was not sent stays empty, which is different
    // from a time of 0.
    std::optional<int64_t> times[2];
    const char* time_names[] = {"startTime", "endTime"};
    for (int i = 0; i < 2; ++i) {
        if (!req.has_param(time_names[i])) continue;
        times[i] = parse_time(req.get_param_value(time_names[i]));
        if (!times[i])
            return send_exchange_error(res, -1100,
                                       std::string("Illegal characters found in parameter '") + time_names[i] +
                                           "'; legal range is '^[0-9]{1,20}$'.");
    }
    int limit = 500;
    if (req.has_param("limit")) {
        const auto n = parse_count(req.get_param_value("limit"), 1000);
        if (!n) return send_exchange_error(res, -1130, "Data sent for parameter 'limit' is not valid.");
        limit = *n;
    }
    if (times[0] && times[1] && *times[0] > *times[1])
        return send_exchange_error(res, -1023, "Start time is greater than end time.");
    const Interval* iv = find_interval(req.get_param_value("interval"));
    if (!iv) return send_exchange_error(res, -1120, "Invalid interval.");
    const std::string symbol = req.get_param_value("symbol");
    if (!is_symbol(symbol) || !book.knows_pair(symbol)) return send_exchange_error(res, -1121, "Invalid symbol.");

    // Read once, so the range worked out here and the candles fetched below agree even if a new
    // candle opens in between.
    const int64_t now = clock();
    const int64_t forming = candle_index(now, *iv);
    // An endTime in the future is cut back to the forming candle. The candle containing endTime is
    // included, since it opens at or before it.
    int64_t last = times[1] ? std::min(forming, candle_index(*times[1], *iv)) : forming;
    // Both ends count: with last 1000 and limit 500, first is 501.
    int64_t first = last - limit + 1;
    if (times[0]) {
        // The first candle opening at or after startTime.
        first = candle_index(*times[0], *iv);
        // On 5m a startTime of 300001 falls in candle 1, which opened at 300000, so the range
        // begins at candle 2. A startTime of exactly 300000 keeps candle 1.
        if (candle_open_ms(first, *iv) < *times[0]) ++first;
        // With a startTime the limit counts forward from it, so the oldest candles of the span are
        // returned. A startTime after the forming candle leaves last below first, an empty range.
        last = std::min(last, first + limit - 1);
    }
    const auto candles = book.candles_between(symbol, *iv, first, last, now);
    std::string out = "[";
    // A known symbol without candles on this interval gives an empty array here, where get_data
    // answers 404.
    if (candles)
        for (const Candle& c : *candles) append_kline_row(out, c, *iv);
    res.set_content(out + "]", "application/json;charset=UTF-8");
}

void LumoraServer::Impl::send_notification(const httplib::Request& req, httplib::Response& res) {
    if (auto r = missing_param(req, {"id", "text", "code"})) return send_error(res, *r);
    // Checked before anything is written, so an unknown code leaves no entry in the relay log.
    if (!listed(settings.service_codes, req.get_param_value("code")))
        return send_error(res, {403, "unknown service code"});
    try {
        // The ok answer follows only if this returns; a runtime_error becomes a 500 that carries
        // its message.
        relay_log.append(clock(), req.get_param_value("id"), req.get_param_value("text"));
    } catch (const std::runtime_error& e) {
        return send_error(res, {500, e.what()});
    }
    res.set_content(R"({"status":"ok"})", "application/json");
}

LumoraServer::LumoraServer(ServerSettings settings, std::ostream& out, Clock clock)
    : impl_(std::make_unique<Impl>(std::move(settings), out, std::move(clock))) {
    // Routes are set up during construction, so answer() works without start() having been called.
    impl_->routes();
}

LumoraServer::~LumoraServer() {
    // Destroying a std::thread that is still joinable ends the program, and the loop uses impl_,
    // so it must finish first.
    stop();
}

std::string LumoraServer::answer(std::string_view request) {
    BufferStream stream(request);
    bool closed = false;
    // The second argument marks this as the last request on the connection, so the server does not
    // offer to keep it open.
    impl_->svr.process_request(stream, true, closed, nullptr);
    return stream.take();
}

int LumoraServer::start() {
    const ServerSettings& s = impl_->settings;
    httplib::Server& svr = impl_->svr;
    // Port 0 lets the system choose a free port, and the number chosen is returned. A failed bind
    // leaves -1 and throws before the thread exists, so there is nothing to stop.
    port_ =
        s.port == 0 ? svr.bind_to_any_port(s.bind_address) : (svr.bind_to_port(s.bind_address, s.port) ? s.port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + s.bind_address + ":" + std::to_string(s.port));
    thread_ = std::thread([this] {
        impl_->svr.listen_after_bind();
        // Set once the loop has returned, so the wait below also ends if listening fails before
        // is_running() was ever seen as true.
        impl_->listen_ended = true;
    });
    // The socket already accepts connections; waiting for the loop to run makes an
    // early stop() reach it instead of being lost.
    while (!svr.is_running() && !impl_->listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void LumoraServer::stop() {
    // Makes stop() harmless before start() and when repeated, as the destructor does after an
    // explicit call.
    if (!thread_.joinable()) return;
    impl_->svr.stop();
    // Returns only after the listening loop has ended, so Impl can then be destroyed.
    thread_.join();
}
