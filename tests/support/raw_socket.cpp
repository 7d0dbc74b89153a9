/*
 * Plain TCP helpers on the loopback address, for peers that behave in ways an ordinary client or
 * server doesn't. One peer listens and never answers, one function sends raw bytes and collects
 * the reply, and one proxy holds each connection for a chosen time before passing it to the real
 * server. The proxy runs one accepting thread plus one thread per connection. They all poll a
 * shared stop flag at short intervals, which is how the destructor can join them.
 */
#include "support/raw_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>

namespace {

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) {
    closesocket(s);
}
struct WinsockStarted {
    WinsockStarted() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
void ensure_sockets() {
    // Winsock must be started before the first socket call; a function-local static does it once,
    // even with several threads.
    static WinsockStarted started;
}
constexpr int kNoSignal = 0;
#else
using Socket = int;
void close_socket(Socket s) {
    ::close(s);
}
void ensure_sockets() {}
// Without this flag, sending to a peer that has closed raises SIGPIPE, which by default ends the
// process.
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

// Never calls accept: the system completes the handshake from the backlog, so a client connects
// and then waits for an answer that doesn't come.
SilentPeer::SilentPeer() {
    ensure_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the system choose a free port; getsockname below tells which one it was.
    sockaddr_in addr = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 4);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    socket_ = static_cast<long long>(s);
}

SilentPeer::~SilentPeer() {
    close_socket(static_cast<Socket>(socket_));
}

// Returns whatever arrived before the peer closed, an error or the timeout, and an empty string
// when the connection fails. The timeout applies to each recv, not to the whole exchange.
std::string raw_exchange(int port, const std::string& bytes, int timeout_s) {
    ensure_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
#ifdef _WIN32
    // Windows takes this option in milliseconds, so 2 s becomes 2000; the other branch passes a
    // timeval.
    const DWORD timeout = static_cast<DWORD>(timeout_s) * 1000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
    timeval timeout{timeout_s, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
#endif
    std::string got;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(s, bytes.data(), static_cast<int>(bytes.size()), kNoSignal);
#ifdef _WIN32
        ::shutdown(s, SD_SEND);
#else
        ::shutdown(s, SHUT_WR);
#endif
        char buf[4096];
        for (int n; (n = static_cast<int>(::recv(s, buf, sizeof buf, 0))) > 0;) got.append(buf, static_cast<size_t>(n));
    }
    close_socket(s);
    return got;
}

namespace {

// Waits up to `ms` for `s` to be readable.
bool readable(Socket s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits the wait into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// Reads what is there; false once the peer has hung up.
bool take(Socket s, std::string& into) {
    char buf[4096];
    const int n = static_cast<int>(::recv(s, buf, sizeof buf, 0));
    // An error counts as a hang-up, and so does a peer that has only shut down its sending side,
    // as recv returns 0 for both kinds of close.
    if (n <= 0) return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

// send may accept only part of the data, so it repeats from the first unsent byte.
bool send_all(Socket s, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        const int n =
            static_cast<int>(::send(s, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kNoSignal));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

HoldingDoor::HoldingDoor(int server_port, std::function<int(const std::string&)> hold_ms)
    : server_port_(server_port), hold_ms_(std::move(hold_ms)) {
    ensure_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(s, 64);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listener_ = static_cast<long long>(s);
    // Started last, because accept_loop reads listener_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HoldingDoor::~HoldingDoor() {
    stop_ = true;
    // The acceptor goes first: once it has ended, threads_ can't grow while the loop below joins
    // its members. The listener is closed when nobody uses it any more.
    acceptor_.join();
    for (auto& t : threads_) t.join();
    close_socket(static_cast<Socket>(listener_));
}

void HoldingDoor::accept_loop() {
    const Socket listener = static_cast<Socket>(listener_);
    while (!stop_) {
        // Waits at most 20 ms at a time, so stop_ is noticed even when no client comes.
        if (!readable(listener, 20)) continue;
        const Socket client = ::accept(listener, nullptr, nullptr);
        std::lock_guard lock(m_);
        threads_.emplace_back([this, client] { serve(static_cast<long long>(client)); });
    }
}

void HoldingDoor::serve(long long client_handle) {
    const Socket client = static_cast<Socket>(client_handle);
    std::string pending;
    bool open = true;
    // Collects bytes until the first line is complete, since hold_ms_ decides by that line, passed
    // without its line break.
    while (open && !stop_ && pending.find("\r\n") == std::string::npos)
        if (readable(client, 20)) open = take(client, pending);
    // A client that has already gone isn't held, and hold_ms_ isn't asked.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(open ? hold_ms_(pending.substr(0, pending.find("\r\n"))) : 0);
    // Keeps reading during the hold, to notice a hang-up and to keep later bytes for the server.
    while (open && !stop_ && std::chrono::steady_clock::now() < until)
        if (readable(client, 10)) open = take(client, pending);
    if (!open || stop_) {
        // Counts clients that left before being passed on; a stop alone doesn't count.
        if (!open) ++dropped_;
        close_socket(client);
        return;
    }
    const Socket server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(server_port_);
    // The server is contacted only now, so it never sees a client that gave up during the hold.
    // Everything collected so far goes first.
    if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && send_all(server, pending)) {
        while (!stop_) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(client, &set);
            FD_SET(server, &set);
            timeval tv{0, 20000};
            const int top = static_cast<int>(client > server ? client : server) + 1;
            if (::select(top, &set, nullptr, nullptr, &tv) <= 0) continue;
            std::string bytes;
            // Either side closing ends the relay for both.
            if (FD_ISSET(client, &set) && (!take(client, bytes) || !send_all(server, bytes))) break;
            // Otherwise the client's own bytes would be sent back to it along with the reply.
            bytes.clear();
            if (FD_ISSET(server, &set) && (!take(server, bytes) || !send_all(client, bytes))) break;
        }
    }
    close_socket(server);
    close_socket(client);
}
