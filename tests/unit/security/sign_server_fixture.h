// Runs the test signing service (tests/e2e/sign_server.py) on 127.0.0.1 for the
// network signing tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "security/net_sign.h"
#include "tables_fixture.h"

namespace tables_test {

// A TCP port on 127.0.0.1 that no one listens on (for the refused-connection cases).
inline int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = -1;
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

class SignServer {
public:
    // Starts the server with the signing key `key` (and a TLS certificate when given);
    // false when it did not come up.
    bool start(const std::string& key, const std::string& log, const std::string& cert = "",
               const std::string& cert_key = "")
    {
        std::string script = std::string(__FILE__);
        script = script.substr(0, script.rfind("/unit/")) + "/e2e/sign_server.py";
        int pipefd[2];
        if (pipe(pipefd) != 0) return false;
        // The server takes a free port itself and names it, so no other process can take it between.
        std::vector<std::string> args = {"python3", script, "--key", key, "--log", log, "--lifetime", "600"};
        if (!cert.empty()) args.insert(args.end(), {"--cert", cert, "--certkey", cert_key});
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipefd[1], 1);
            close(pipefd[0]);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(pipefd[1]);
        std::string line;
        char c;
        while (line.size() < 16 && read(pipefd[0], &c, 1) == 1 && c != '\n') line += c;
        close(pipefd[0]);
        if (pid_ <= 0 || line.compare(0, 6, "READY ") != 0) return false;
        port_ = std::atoi(line.c_str() + 6);
        return port_ > 0;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~SignServer() { stop(); }

    std::string url(const std::string& mode = "", const std::string& scheme = "http",
                    const std::string& host = "127.0.0.1") const
    {
        return scheme + "://" + host + ":" + std::to_string(port_) + "/api/auth/sign" + (mode.empty() ? "" : "/" + mode);
    }
    int port() const { return port_; }

private:
    int port_ = -1;
    pid_t pid_ = -1;
};

}  // namespace tables_test
