/*
 * Checks http_parse_url on URLs it accepts and refuses, and http_parse_response on response texts
 * given with whether the connection has ended. A parsed URL gives TLS by scheme, the host with
 * IPv6 brackets kept, a port that defaults to 80 or 443, the path with its query, and a scope id
 * for link-local hosts. A response parse returns 1 when a complete reply is framed, 0 when more
 * bytes may complete it, and -1 when the bytes cannot be a valid reply.
 */
#include <gtest/gtest.h>

#include <net/if.h>

#include <string>

#include "security/http_client.h"

namespace {

TEST(HttpParseUrl, GoodUrls)
{
    // The index of the loopback interface depends on the system, so it is looked up rather than
    // written in.
    unsigned lo = if_nametoindex("lo");
    struct Case {
        const char* url;
        bool tls;
        const char* host;
        int port;
        const char* path;
        unsigned scope;
    } cases[] = {
        {"http://127.0.0.1:7001/api/auth/sign", false, "127.0.0.1", 7001, "/api/auth/sign", 0},
        {"http://sign.example/x?y=1", false, "sign.example", 80, "/x?y=1", 0},
        {"https://sign.example/", true, "sign.example", 443, "/", 0},
        {"HTTPS://h:8443/p", true, "h", 8443, "/p", 0},
        {"http://[::1]:8080/a", false, "[::1]", 8080, "/a", 0},
        {"http://[::1]/a", false, "[::1]", 80, "/a", 0},
        {"http://[fe80::1%25lo]:81/a", false, "[fe80::1%25lo]", 81, "/a", lo},
        {"http://[fe80::1%7]/a", false, "[fe80::1%7]", 80, "/a", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        http_url_t url;
        ASSERT_TRUE(http_parse_url(c.url, &url));
        EXPECT_EQ(url.tls, c.tls);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        // The scope after % is either a number or, written %25, an interface name resolved to its
        // index; hosts without one get 0.
        EXPECT_EQ(url.scope_id, c.scope);
    }
}

TEST(HttpParseUrl, UnusableUrls)
{
    // A host of 65 characters is refused.
    std::string long_host = "http://" + std::string(65, 'h') + "/p";
    const char* cases[] = {"",
                           "127.0.0.1:7001/api",
                           "ftp://h/p",
                           "httpx://h/p",
                           "http://127.0.0.1:7001",
                           "http:///p",
                           "http://h:/p",
                           "http://h:0/p",
                           "http://h:65536/p",
                           "http://h:80x/p",
                           "http://[::1]x/p",
                           "http://[::1/p",
                           "http://[]/p",
                           "http://[fe80::1%25nosuchif0]/p",
                           "http://h/p\r\nX-Injected: 1",
                           "http://h/a b",
                           long_host.c_str()};
    // Refused: no scheme or another scheme, no path, an empty host, and an empty, zero,
    // out-of-range or trailing-junk port. Also malformed brackets, an unknown interface, and CR,
    // LF or a space in the path, as is a null URL.
    for (const char* url : cases) {
        SCOPED_TRACE(url);
        http_url_t parsed;
        EXPECT_FALSE(http_parse_url(url, &parsed));
    }
    http_url_t parsed;
    EXPECT_FALSE(http_parse_url(nullptr, &parsed));
}

TEST(HttpParseResponse, Framings)
{
    const std::string body = "{\"a\":1}";
    struct Case {
        const char* what;
        std::string raw;
        bool ended;
        int rc;
        int status;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n" + body, false, 1, 200},
        {"length, bare line ends", "HTTP/1.0 201 Created\nCONTENT-LENGTH:7\n\n" + body + "tail", false, 1, 201},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n", false, 1, 200},
        {"no framing, ended", "HTTP/1.1 500 Oops\r\nContent-Type: x\r\n\r\n" + body, true, 1, 500},
        {"no framing, open", "HTTP/1.1 200 OK\r\n\r\n" + body, false, 0, 0},
        {"length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n" + body, true, 0, 0},
        {"chunk not finished", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\"", true, 0, 0},
        {"headers not finished", "HTTP/1.1 200 OK\r\nContent-Le", true, 0, 0},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", false, -1, 0},
        {"header without colon", "HTTP/1.1 200 OK\r\nbogus\r\n\r\n", false, -1, 0},
        {"prefix is not the header", "HTTP/1.1 200 OK\r\nContent-L: 3\r\n\r\n" + body, true, 1, 200},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n" + body, false, -1, 0},
        {"oversize length", "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n" + body, false, -1, 0},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, -1, 0},
        {"oversize chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFF\r\n", false, -1, 0},
        {"chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false, -1, 0},
    };
    // Without Content-Length or chunked encoding the body runs to the connection's end, so the
    // same bytes give 0 while open and 1 once ended. A Content-Length body cut short gives 0 even
    // when ended, bytes past the length are ignored, and "Content-L" is not read as
    // Content-Length.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        http_reply_t reply;
        EXPECT_EQ(http_parse_response(c.raw, c.ended, &reply), c.rc);
        if (c.rc == 1) {
            EXPECT_EQ(reply.status, c.status);
            // Every complete case, including chunked with a chunk extension and mixed-case
            // "Chunked", yields the same 7-byte body.
            EXPECT_EQ(reply.body, body);
        }
    }
    http_reply_t reply;
    // 20000 bytes with no end of headers are refused outright rather than waited on.
    EXPECT_EQ(http_parse_response(std::string(20000, 'x'), false, &reply), -1);
}

}  // namespace
