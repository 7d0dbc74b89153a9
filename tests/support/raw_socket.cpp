#include "support/raw_socket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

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
    static WinsockStarted started;
}
constexpr int kNoSignal = 0;
#else
using Socket = int;
void close_socket(Socket s) {
    ::close(s);
}
void ensure_sockets() {}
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

SilentPeer::SilentPeer() {
    ensure_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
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

std::string raw_exchange(int port, const std::string& bytes, int timeout_s) {
    ensure_sockets();
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
#ifdef _WIN32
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
