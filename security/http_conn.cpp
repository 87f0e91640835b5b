/*
 * Opens, drives and closes one client connection. tcp_connect resolves the host and makes a
 * non-blocking TCP connection, and tls_start may wrap it in a verified TLS session. http_send and
 * http_recv then move bytes through the socket or the SSL object, whichever http_conn_t holds.
 * Waits go through wait_fd, a poll bounded by a deadline. http_close releases whatever was set up,
 * also after a failed http_connect.
 */
#include "security/http_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/common.h"

// Waits until `fd` is ready for `events` or `timeout_ms` pass: 1 ready, 0 time-out,
// -1 error (reported with `what`).
static int wait_fd(int fd, short events, int timeout_ms)
{
    // The deadline is fixed once, so a poll cut short by a signal goes on with only the time that
    // is left, not a fresh time-out.
    int64_t deadline = get_time_ms() + timeout_ms;
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int64_t left = deadline - get_time_ms();
        int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) return 1;
        if (rc == 0) return 0;
        if (errno != EINTR) {
            perror("poll");
            return -1;
        }
    }
}

// The address text of a host as the URL gives it: brackets and the zone of an IPv6
// literal removed (the zone travels as the scope id).
static std::string bare_host(const std::string& host)
{
    std::string name = host;
    // "[fe80::1%eth0]" becomes "fe80::1"; a name or an IPv4 address comes back as given.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
        size_t pct = name.find('%');
        if (pct != std::string::npos) name.erase(pct);
    }
    return name;
}

// Non-blocking connect bounded by HTTP_CONNECT_TIMEOUT_MS; false with errno set.
static bool connect_one(int fd, const struct sockaddr* addr, socklen_t len)
{
    if (connect(fd, addr, len) == 0) return true;
    // A non-blocking socket normally answers EINPROGRESS. The result is then read from SO_ERROR
    // once the socket is writable.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    int ready = wait_fd(fd, POLLOUT, HTTP_CONNECT_TIMEOUT_MS);
    if (ready == 0) errno = ETIMEDOUT;
    if (ready <= 0) return false;
    int err = 0;
    socklen_t err_len = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) {
        perror("getsockopt");
        return false;
    }
    // errno carries the connect error out, so the caller can report it after trying every address.
    errno = err;
    return err == 0;
}

static int tcp_connect(const std::string& host, uint16_t port, uint32_t scope_id)
{
    std::string name = bare_host(host);
    char service[8];
    snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port));
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    int rc = getaddrinfo(name.c_str(), service, &hints, &list);
    if (rc != 0) {
        fprintf(stderr, "getaddrinfo() error : %s\n", gai_strerror(rc));
        return -1;
    }
    bool made_socket = false;
    int fd = -1;
    for (struct addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        made_socket = true;
        // The scope is written into the resolved address itself, since the zone was stripped from
        // the text given to getaddrinfo.
        if (ai->ai_family == AF_INET6 && scope_id != 0)
            reinterpret_cast<struct sockaddr_in6*>(ai->ai_addr)->sin6_scope_id = scope_id;
        if (connect_one(fd, ai->ai_addr, ai->ai_addrlen)) break;
        // close can change errno, so the connect error is saved for the final perror.
        int saved = errno;
        close(fd);
        fd = -1;
        errno = saved;
    }
    freeaddrinfo(list);
    // The message tells whether no socket could be made at all or every connect failed.
    if (fd < 0) perror(made_socket ? "connect" : "socket");
    return fd;
}

static void print_tls_failure(SSL* ssl)
{
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        fprintf(stderr, "tls: server certificate not accepted: %s\n", X509_verify_cert_error_string(verify));
    else
        fprintf(stderr, "tls: handshake failed\n");
    ERR_print_errors_fp(stderr);
}

// Waits for what OpenSSL asked for after a non-blocking call returned `rc`: 1 go on,
// 0 time-out, -1 failure.
static int wait_tls(http_conn_t* conn, int rc, int timeout_ms)
{
    // With non-blocking I/O, OpenSSL reports which readiness it needs; any other error ends the
    // operation.
    int err = SSL_get_error(conn->ssl, rc);
    if (err == SSL_ERROR_WANT_READ) return wait_fd(conn->fd, POLLIN, timeout_ms);
    if (err == SSL_ERROR_WANT_WRITE) return wait_fd(conn->fd, POLLOUT, timeout_ms);
    return -1;
}

static bool tls_start(http_conn_t* conn, const std::string& host)
{
    conn->ctx = SSL_CTX_new(TLS_client_method());
    if (conn->ctx == nullptr) return false;
    SSL_CTX_set_min_proto_version(conn->ctx, TLS1_2_VERSION);
    // A server that closes without a TLS close alert still ends its reply; whether the
    // reply is complete is decided by its framing.
    SSL_CTX_set_options(conn->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_set_default_verify_paths(conn->ctx) != 1) return false;
    // With no verify callback, a certificate that fails against the default trust store makes the
    // handshake fail.
    SSL_CTX_set_verify(conn->ctx, SSL_VERIFY_PEER, nullptr);
    conn->ssl = SSL_new(conn->ctx);
    if (conn->ssl == nullptr || SSL_set_fd(conn->ssl, conn->fd) != 1) return false;
    std::string name = bare_host(host);
    // The buffer is large enough for either address family; only whether parsing succeeds is used.
    unsigned char ip[sizeof(struct in6_addr)];
    bool is_ip = inet_pton(AF_INET, name.c_str(), ip) == 1 || inet_pton(AF_INET6, name.c_str(), ip) == 1;
    // An address literal is checked against the certificate's IP entries. A name is sent as SNI
    // and checked against its host names.
    if (is_ip) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn->ssl), name.c_str()) != 1) return false;
    } else if (SSL_set_tlsext_host_name(conn->ssl, name.c_str()) != 1 || SSL_set1_host(conn->ssl, name.c_str()) != 1) {
        return false;
    }
    for (;;) {
        int rc = SSL_connect(conn->ssl);
        if (rc == 1) return true;
        // Each handshake step gets its own HTTP_CONNECT_TIMEOUT_MS, so a handshake of several
        // steps can take longer in all.
        int ready = wait_tls(conn, rc, HTTP_CONNECT_TIMEOUT_MS);
        if (ready == 0) fprintf(stderr, "tls: handshake timed out\n");
        if (ready <= 0) {
            if (ready < 0) print_tls_failure(conn->ssl);
            return false;
        }
    }
}

bool http_connect(const std::string& host, uint16_t port, uint32_t scope_id, bool tls, http_conn_t* conn)
{
    conn->fd = tcp_connect(host, port, scope_id);
    if (conn->fd < 0) return false;
    // tls_start may fail after making the context or the SSL object; http_close frees whichever
    // exist, along with the socket.
    if (tls && !tls_start(conn, host)) {
        http_close(conn);
        return false;
    }
    return true;
}

bool http_send(http_conn_t* conn, const char* data, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        if (conn->ssl != nullptr) {
            size_t n = 0;
            int rc = SSL_write_ex(conn->ssl, data + sent, len - sent, &n);
            if (rc == 1) {
                sent += n;
                continue;
            }
            // Once the socket is ready, the write is tried again with the same arguments, as
            // OpenSSL requires after a want-read or want-write.
            if (wait_tls(conn, rc, HTTP_RECV_TIMEOUT_MS) <= 0) {
                fprintf(stderr, "send: tls write failed\n");
                return false;
            }
            continue;
        }
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t n = send(conn->fd, data + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = wait_fd(conn->fd, POLLOUT, HTTP_RECV_TIMEOUT_MS);
            if (ready > 0) continue;
            if (ready == 0) errno = ETIMEDOUT;
        }
        perror("send");
        return false;
    }
    return true;
}

int http_recv(http_conn_t* conn, char* buf, size_t cap, int timeout_ms, bool* closed)
{
    *closed = false;
    // One deadline covers all retries, so waking without data does not stretch the wait.
    int64_t deadline = get_time_ms() + timeout_ms;
    for (;;) {
        int64_t left = deadline - get_time_ms();
        if (left < 0) left = 0;
        if (conn->ssl != nullptr) {
            size_t n = 0;
            int rc = SSL_read_ex(conn->ssl, buf, cap, &n);
            if (rc == 1) return static_cast<int>(n);
            int err = SSL_get_error(conn->ssl, rc);
            // This is the TLS close alert. With SSL_OP_IGNORE_UNEXPECTED_EOF set in tls_start, an
            // end without an alert is reported here too.
            if (err == SSL_ERROR_ZERO_RETURN) {
                *closed = true;
                return 0;
            }
            int ready = wait_tls(conn, rc, static_cast<int>(left));
            if (ready > 0) continue;
            // A time-out returns 0 with `closed` left false, so the caller can tell it from an end
            // of stream.
            if (ready == 0) return 0;
            fprintf(stderr, "recv: tls read failed\n");
            ERR_print_errors_fp(stderr);
            return -1;
        }
        int ready = wait_fd(conn->fd, POLLIN, static_cast<int>(left));
        if (ready <= 0) return ready;
        ssize_t n = recv(conn->fd, buf, cap, 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {
            *closed = true;
            return 0;
        }
        // EAGAIN after poll reported readiness just goes round again, within the same deadline.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        perror("recv");
        return -1;
    }
}

void http_close(http_conn_t* conn)
{
    // SSL_shutdown is called once, without waiting for the peer's alert. Each field is reset after
    // it is freed, so a second call does nothing.
    if (conn->ssl != nullptr) {
        SSL_shutdown(conn->ssl);
        SSL_free(conn->ssl);
        conn->ssl = nullptr;
    }
    if (conn->ctx != nullptr) {
        SSL_CTX_free(conn->ctx);
        conn->ctx = nullptr;
    }
    if (conn->fd >= 0) {
        close(conn->fd);
        conn->fd = -1;
    }
}
