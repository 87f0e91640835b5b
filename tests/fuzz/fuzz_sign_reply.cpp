// The signing service's reply as the network signing client reads it: HTTP framing
// (length, chunked, or none), status, JSON body and Base64 signature. A server thread
// on 127.0.0.1 answers each request with the input; nothing leaves the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "security/net_sign.h"

namespace {

// Reads one request: its head and the body its Content-Length announces.
void read_request(int fd)
{
    std::string request;
    char buf[4096];
    size_t need = std::string::npos;
    while (need == std::string::npos || request.size() < need) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
        size_t head_end = request.find("\r\n\r\n");
        if (need == std::string::npos && head_end != std::string::npos) {
            size_t length = request.find("Content-Length: ");
            need = head_end + 4 + (length < head_end ? strtoul(request.c_str() + length + 16, nullptr, 10) : 0);
        }
    }
}

class ReplyServer {
public:
    ReplyServer()
    {
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listen_fd_, 4) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            abort();
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/auth/sign";
        std::thread([this] { serve(); }).detach();
    }

    const std::string& url() const { return url_; }

    void set_reply(const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_.assign(reinterpret_cast<const char*>(data), size);
    }

private:
    void serve()
    {
        for (;;) {
            int fd = accept(listen_fd_, nullptr, nullptr);
            if (fd < 0) continue;
            timeval timeout = {10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            read_request(fd);
            std::string reply;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                reply = reply_;
            }
            for (size_t sent = 0; sent < reply.size();) {
                ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            // Half-close, then wait for the client to hang up, so that it reads the
            // whole reply and the end of the stream.
            shutdown(fd, SHUT_WR);
            char drain[256];
            while (recv(fd, drain, sizeof(drain), 0) > 0) {
            }
            close(fd);
        }
    }

    int listen_fd_ = -1;
    std::string url_;
    std::mutex mutex_;
    std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ReplyServer* server = new ReplyServer();
    g_net_sign_url = server->url().c_str();
    server->set_reply(data, size);
    const uint8_t input[32] = {1, 2, 3, 4};
    uint8_t signature[512];
    int len = net_sign(input, sizeof(input), "fuzz-key", signature, sizeof(signature));
    if (len > static_cast<int>(sizeof(signature))) __builtin_trap();
    return 0;
}
