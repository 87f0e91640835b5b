// One client connection of the network signing client: a TCP socket, wrapped in TLS
// for https, with every wait bounded in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ssl_st;
struct ssl_ctx_st;

// How long one connect attempt, one TLS handshake step and one read may wait.
constexpr int HTTP_CONNECT_TIMEOUT_MS = 10000;
constexpr int HTTP_RECV_TIMEOUT_MS = 5000;

struct http_conn_t {
    int fd = -1;
    ssl_ctx_st* ctx = nullptr;
    ssl_st* ssl = nullptr;
};

// Resolves `host` (a bracketed IPv6 literal is unbracketed, "%25" read as "%") and
// connects to the first address that answers; IPv6 addresses get `scope_id` when it is
// not 0. With `tls` the server certificate and host name are verified against the
// system's trust store. False, with the system's error text on standard error, when no
// address could be reached.
bool http_connect(const std::string& host, uint16_t port, uint32_t scope_id, bool tls, http_conn_t* conn);

// Sends all of `data`; false (message on standard error) when the peer fails.
bool http_send(http_conn_t* conn, const char* data, size_t len);

// Receives up to `cap` bytes, waiting at most `timeout_ms`: the count received, 0 on
// time-out or end of stream, -1 on error (message on standard error). `closed` is set
// when the peer ended the stream.
int http_recv(http_conn_t* conn, char* buf, size_t cap, int timeout_ms, bool* closed);

void http_close(http_conn_t* conn);
