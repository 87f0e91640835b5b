/*
 * Posts one HTTP/1.1 request and parses the reply. http_post splits the URL with http_parse_url,
 * connects through the connection layer and sends a head plus the JSON. read_reply then collects
 * the received bytes and calls http_parse_response after every read. It stops on a complete reply,
 * a malformed one, an end of data or its deadline. The parser keeps no state and re-reads the
 * whole buffer each time, so it only needs the bytes so far and whether more can come.
 */
#include "security/http_client.h"

#include <net/if.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/byte_cursor.h"
#include "app/common.h"
#include "security/http_conn.h"

// Longest header section accepted in a reply.
static constexpr size_t HTTP_MAX_HEADER = 16 * 1024;
// A reply, however slowly it trickles in, must be complete within this time.
static constexpr int HTTP_REPLY_DEADLINE_MS = 60000;

static bool parse_port(const std::string& text, uint16_t* port)
{
    // At most five digits keeps strtoul far from overflow. "0" and values above 65535 are refused,
    // so "65536" fails.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    unsigned long value = strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

// The zone of "[addr%zone]" ("%25" is the URL form of "%"): an interface name or number.
static bool parse_zone(const std::string& zone, uint32_t* scope_id)
{
    // An interface name is tried first. Only when no interface matches must the zone be all
    // digits, which are then taken as the index itself, as in "eth0" or "2".
    if (zone.empty() || zone.size() > 15) return false;
    unsigned index = if_nametoindex(zone.c_str());
    if (index != 0) {
        *scope_id = index;
        return true;
    }
    for (char c : zone)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    *scope_id = static_cast<uint32_t>(strtoul(zone.c_str(), nullptr, 10));
    return true;
}

namespace {

// The next n bytes of `in` as text, NUL bytes and all; empty when fewer remain.
std::string take_text(ByteCursor& in, size_t n)
{
    const uint8_t* p = in.take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

// Takes `prefix` (ASCII letters in any case) when the text at the cursor begins with it.
bool take_prefix_nocase(ByteCursor& in, const char* prefix)
{
    const size_t n = strlen(prefix);
    // The probe moves instead of `in`, so a mismatch leaves the caller's cursor where it was.
    ByteCursor probe = in;
    const uint8_t* p = probe.take(n);
    if (!p || strncasecmp(reinterpret_cast<const char*>(p), prefix, n) != 0) return false;
    in = probe;
    return true;
}

bool next_is(const ByteCursor& in, uint8_t byte)
{
    ByteCursor probe = in;
    return probe.has(1) && probe.u8() == byte;
}

}  // namespace

bool http_parse_url(const char* url, http_url_t* out)
{
    if (url == nullptr) return false;
    ByteCursor in(reinterpret_cast<const uint8_t*>(url), strlen(url));
    // Blanks and control characters would end up inside the request's head.
    for (ByteCursor scan = in; !scan.at_end();) {
        const uint8_t c = scan.u8();
        if (c <= 0x20 || c == 0x7f) return false;
    }
    http_url_t parsed;
    if (take_prefix_nocase(in, "https://"))
        parsed.tls = true;
    else if (!take_prefix_nocase(in, "http://"))
        return false;
    parsed.port = parsed.tls ? 443 : 80;
    if (next_is(in, '[')) {
        const size_t close = in.find("]", 1);
        if (close == ByteCursor::npos) return false;
        parsed.host = take_text(in, close + 1);
        size_t pct = parsed.host.find('%');
        if (pct != std::string::npos) {
            // The zone runs from after "%" up to the closing "]", which it leaves out. For
            // "[fe80::1%25eth0]" (16 characters, "%" at 8) this is substr(9, 6) = "25eth0", which
            // becomes "eth0" once the "25" is dropped.
            std::string zone = parsed.host.substr(pct + 1, parsed.host.size() - pct - 2);
            if (zone.compare(0, 2, "25") == 0) zone.erase(0, 2);
            if (!parse_zone(zone, &parsed.scope_id)) return false;
        }
        // The text between "]" and the first "/" may only be empty or ":port", so "[::1]x/" fails.
        const size_t slash = in.find("/", 1);
        if (slash == ByteCursor::npos) return false;
        std::string after = take_text(in, slash);
        if (!after.empty() && (after[0] != ':' || !parse_port(after.substr(1), &parsed.port))) return false;
    } else {
        const size_t slash = in.find("/", 1);
        if (slash == ByteCursor::npos) return false;
        std::string authority = take_text(in, slash);
        // With no colon, substr(0, npos) makes the whole authority the host, and the scheme's
        // default port stays.
        size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos && !parse_port(authority.substr(colon + 1), &parsed.port)) return false;
    }
    // "[]" is an empty IPv6 literal that got through the bracket branch.
    if (parsed.host.empty() || parsed.host.size() > HTTP_MAX_HOST || parsed.host == "[]") return false;
    parsed.path = take_text(in, in.remaining());
    *out = parsed;
    return true;
}

static std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e + 1 - b);
}

// Decodes chunked framing from the cursor on: 1 complete, 0 incomplete, -1 malformed
// or too large.
static int decode_chunks(ByteCursor in, std::string* body)
{
    body->clear();
    for (;;) {
        const size_t nl = in.find("\n", 1);
        // With no line end yet, more than 64 waiting bytes cannot be a sane size line, so the
        // reply is refused rather than awaited.
        if (nl == ByteCursor::npos) return in.remaining() > 64 ? -1 : 0;
        std::string line = trim(take_text(in, nl));
        in.skip(1);
        size_t ext = line.find(';');
        // Chunk extensions after ";" are ignored, so "1a;name=v" gives a size of 0x1a = 26.
        if (ext != std::string::npos) line = trim(line.substr(0, ext));
        // At most eight hex digits keeps the size within 32 bits.
        if (line.empty() || line.size() > 8) return -1;
        for (char c : line)
            if (!isxdigit(static_cast<unsigned char>(c))) return -1;
        size_t size = strtoul(line.c_str(), nullptr, 16);
        // The last chunk ends decoding; nothing after it is read.
        if (size == 0) return 1;
        // Written as a subtraction so the sum cannot overflow; body->size() never goes above
        // HTTP_MAX_BODY.
        if (size > HTTP_MAX_BODY - body->size()) return -1;
        if (!in.has(size)) return 0;
        body->append(take_text(in, size));
        if (!in.has(1)) return 0;
        const uint8_t end = in.u8();
        if (end == '\r') {
            if (!in.has(1)) return 0;
            if (in.u8() != '\n') return -1;
        } else if (end != '\n') {
            return -1;
        }
    }
}

// The length of the head, its blank line included: up to the first "\r\n\r\n" or
// "\n\n", whichever ends first; 0 while neither has arrived.
static size_t head_length(const ByteCursor& in)
{
    // Both forms are searched because a server may end its lines with "\n" alone. For "HTTP/1.1
    // 200 OK\n\nbody", lf is 15, which gives a head of 17 bytes.
    const size_t crlf = in.find("\r\n\r\n", 4);
    const size_t lf = in.find("\n\n", 2);
    if (crlf != ByteCursor::npos && (lf == ByteCursor::npos || crlf < lf)) return crlf + 4;
    if (lf != ByteCursor::npos) return lf + 2;
    return 0;
}

int http_parse_response(const std::string& raw, bool ended, http_reply_t* reply)
{
    ByteCursor in(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    const size_t head_end = head_length(in);
    // With no blank line yet, a buffer beyond HTTP_MAX_HEADER can no longer hold a head that would
    // be accepted.
    if (head_end == 0) return raw.size() > HTTP_MAX_HEADER ? -1 : 0;
    if (head_end > HTTP_MAX_HEADER) return -1;
    std::vector<std::string> lines;
    // Each line is cut at "\n" and trimmed of "\r", so CRLF and LF heads split alike. Blank lines,
    // the closing one included, are dropped.
    for (ByteCursor head = in.sub(head_end); head.ok() && !head.at_end();) {
        std::string line = trim(take_text(head, head.find("\n", 1)));
        head.skip(1);
        if (!line.empty()) lines.push_back(line);
    }
    int status = 0;
    // The status line must read "HTTP/1.0" or "HTTP/1.1", then a space and a code of at most three
    // digits. Codes under 100 are refused.
    if (lines.empty() || sscanf(lines[0].c_str(), "HTTP/1.%*[01] %3d", &status) != 1 || status < 100) return -1;
    long long content_length = -1;
    bool chunked = false;
    for (size_t i = 1; i < lines.size(); i++) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos) return -1;
        std::string name = trim(lines[i].substr(0, colon));
        std::string value = trim(lines[i].substr(colon + 1));
        if (strcasecmp(name.c_str(), "content-length") == 0) {
            // Ten digits at most fit a long long, so strtoll cannot overflow. Repeated
            // Content-Length fields must agree: "5" twice passes, but "5" then "6" fails.
            if (value.empty() || value.size() > 10) return -1;
            for (char c : value)
                if (!isdigit(static_cast<unsigned char>(c))) return -1;
            long long length = strtoll(value.c_str(), nullptr, 10);
            if (content_length >= 0 && content_length != length) return -1;
            content_length = length;
        } else if (strcasecmp(name.c_str(), "transfer-encoding") == 0) {
            // Only a value that starts with "chunked" counts, and chunked framing wins over any
            // Content-Length below.
            chunked = strncasecmp(value.c_str(), "chunked", 7) == 0;
        }
    }
    std::string body;
    if (chunked) {
        int rc = decode_chunks(in, &body);
        if (rc <= 0) return rc;
    } else if (content_length >= 0) {
        if (static_cast<unsigned long long>(content_length) > HTTP_MAX_BODY) return -1;
        const size_t want = static_cast<size_t>(content_length);
        if (!in.has(want)) return 0;
        body = take_text(in, want);
    } else {
        // A body framed by the end of the stream is complete only once `ended` is set.
        if (in.remaining() > HTTP_MAX_BODY) return -1;
        if (!ended) return 0;
        body = take_text(in, in.remaining());
    }
    reply->status = status;
    reply->body = body;
    return 1;
}

static bool read_reply(http_conn_t* conn, http_reply_t* reply)
{
    std::string raw;
    std::vector<char> buf(16384);
    int64_t deadline = get_time_ms() + HTTP_REPLY_DEADLINE_MS;
    for (;;) {
        bool closed = false;
        int n = http_recv(conn, buf.data(), buf.size(), HTTP_RECV_TIMEOUT_MS, &closed);
        if (n < 0) return false;
        raw.append(buf.data(), static_cast<size_t>(n));
        // A read of 0 bytes, whether a time-out or the end of the stream, is treated as the end of
        // the reply's data.
        bool ended = n == 0;
        int rc = http_parse_response(raw, ended, reply);
        if (rc > 0) return true;
        // Caps the buffer at twice HTTP_MAX_BODY beyond the head, which leaves room for chunk
        // framing around a body of the largest size.
        if (rc < 0 || raw.size() > HTTP_MAX_HEADER + 2 * HTTP_MAX_BODY) {
            printf("HTTP reply malformed or too large\n");
            return false;
        }
        if (ended || get_time_ms() > deadline) {
            printf("HTTP reply incomplete\n");
            return false;
        }
    }
}

bool http_post(const char* url, const std::string& json, http_reply_t* reply)
{
    http_url_t parsed;
    if (!http_parse_url(url, &parsed)) {
        printf("signing URL not usable: %s\n", url == nullptr ? "(null)" : url);
        return false;
    }
    size_t room = json.size() + 2048;
    if (room > HTTP_MAX_REQUEST) {
        printf("data_len is too long,%lu\n", static_cast<unsigned long>(room));
        return false;
    }
    http_conn_t conn;
    if (!http_connect(parsed.host, parsed.port, parsed.scope_id, parsed.tls, &conn)) return false;
    std::vector<char> head(2048);
    int head_len = snprintf(head.data(), head.size(),
                            "POST %s HTTP/%s\r\nHost: %s:%d\r\nUser-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X "
                            "10_9_2) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/33.0.1750.152 "
                            "Safari/537.36\r\nContent-Length: %lu\r\nContent-Type: "
                            "application/json;charset=UTF-8\r\n\r\n",
                            parsed.path.c_str(), "1.1", parsed.host.c_str(), parsed.port,
                            static_cast<unsigned long>(json.size()));
    // snprintf returns the length it needed, so a result at or over the buffer size means the head
    // was cut short, mostly by a long path or host.
    bool ok = head_len > 0 && static_cast<size_t>(head_len) < head.size();
    if (!ok) printf("signing URL path too long\n");
    std::string request = ok ? std::string(head.data(), static_cast<size_t>(head_len)) + json : std::string();
    ok = ok && http_send(&conn, request.data(), request.size()) && read_reply(&conn, reply);
    // Reached on every path after a successful connect, so the socket and the TLS state are
    // released each time.
    http_close(&conn);
    return ok;
}
