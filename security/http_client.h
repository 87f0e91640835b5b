// The small HTTP/1.1 client of the network signing service: one JSON POST per
// connection, plain for http URLs and TLS for https URLs.
#pragma once

#include <cstdint>
#include <string>

// Longest host text accepted in a URL (an IPv6 literal with its brackets).
constexpr size_t HTTP_MAX_HOST = 64;
// Largest reply body accepted; a signature reply is a few hundred bytes.
constexpr size_t HTTP_MAX_BODY = 1024 * 1024;
// Largest request body sent.
constexpr size_t HTTP_MAX_REQUEST = 20 * 1024 * 1024;

struct http_url_t {
    bool tls = false;
    std::string host;  // as written, an IPv6 literal with its brackets
    uint16_t port = 0;
    std::string path;  // from the first "/" after the host on
    uint32_t scope_id = 0;
};

struct http_reply_t {
    int status = 0;
    std::string body;
};

// Splits "http[s]://host[:port]/path" (host may be "[v6addr%25zone]"). False for any
// other scheme, a missing path, an empty or overlong host, a bad port or zone, and for
// blanks or control characters anywhere.
bool http_parse_url(const char* url, http_url_t* out);

// Posts `json` to `url` and reads the reply. False, with a message, when the URL is
// unusable, the server cannot be reached, or the reply is cut short, oversized or
// not HTTP; the reply's status is left for the caller to judge.
bool http_post(const char* url, const std::string& json, http_reply_t* reply);

// Reads one HTTP response from `raw` bytes as they arrived: 1 complete (the reply
// filled), 0 incomplete, -1 malformed or too large. `ended` tells that the peer sends
// nothing more (stream closed or quiet for the read time-out), which completes a body
// that has neither a length nor chunked framing; any other reply still incomplete
// then is cut short.
int http_parse_response(const std::string& raw, bool ended, http_reply_t* reply);
