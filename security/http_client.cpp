#include "security/http_client.h"

#include <net/if.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/common.h"
#include "security/http_conn.h"

// Longest header section accepted in a reply.
static constexpr size_t HTTP_MAX_HEADER = 16 * 1024;
// A reply, however slowly it trickles in, must be complete within this time.
static constexpr int HTTP_REPLY_DEADLINE_MS = 60000;

static bool parse_port(const std::string& text, uint16_t* port)
{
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

bool http_parse_url(const char* url, http_url_t* out)
{
    if (url == nullptr) return false;
    std::string text = url;
    // Blanks and control characters would end up inside the request's head.
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    size_t rest;
    http_url_t parsed;
    if (strncasecmp(url, "http://", 7) == 0) {
        rest = 7;
    } else if (strncasecmp(url, "https://", 8) == 0) {
        rest = 8;
        parsed.tls = true;
    } else {
        return false;
    }
    parsed.port = parsed.tls ? 443 : 80;
    size_t slash;
    if (rest < text.size() && text[rest] == '[') {
        size_t close = text.find(']', rest);
        if (close == std::string::npos) return false;
        parsed.host = text.substr(rest, close + 1 - rest);
        size_t pct = parsed.host.find('%');
        if (pct != std::string::npos) {
            std::string zone = parsed.host.substr(pct + 1, parsed.host.size() - pct - 2);
            if (zone.compare(0, 2, "25") == 0) zone.erase(0, 2);
            if (!parse_zone(zone, &parsed.scope_id)) return false;
        }
        slash = text.find('/', close);
        if (slash == std::string::npos) return false;
        std::string after = text.substr(close + 1, slash - close - 1);
        if (!after.empty() && (after[0] != ':' || !parse_port(after.substr(1), &parsed.port))) return false;
    } else {
        slash = text.find('/', rest);
        if (slash == std::string::npos) return false;
        std::string authority = text.substr(rest, slash - rest);
        size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos && !parse_port(authority.substr(colon + 1), &parsed.port)) return false;
    }
    if (parsed.host.empty() || parsed.host.size() > HTTP_MAX_HOST || parsed.host == "[]") return false;
    parsed.path = text.substr(slash);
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

// Decodes chunked framing from `pos`: 1 complete, 0 incomplete, -1 malformed or too large.
static int decode_chunks(const std::string& raw, size_t pos, std::string* body)
{
    body->clear();
    for (;;) {
        size_t nl = raw.find('\n', pos);
        if (nl == std::string::npos) return raw.size() - pos > 64 ? -1 : 0;
        std::string line = trim(raw.substr(pos, nl - pos));
        size_t ext = line.find(';');
        if (ext != std::string::npos) line = trim(line.substr(0, ext));
        if (line.empty() || line.size() > 8) return -1;
        for (char c : line)
            if (!isxdigit(static_cast<unsigned char>(c))) return -1;
        size_t size = strtoul(line.c_str(), nullptr, 16);
        pos = nl + 1;
        if (size == 0) return 1;
        if (size > HTTP_MAX_BODY - body->size()) return -1;
        if (raw.size() - pos < size) return 0;
        body->append(raw, pos, size);
        pos += size;
        if (raw.size() - pos < 1) return 0;
        if (raw[pos] == '\r') {
            if (raw.size() - pos < 2) return 0;
            if (raw[pos + 1] != '\n') return -1;
            pos += 2;
        } else if (raw[pos] == '\n') {
            pos += 1;
        } else {
            return -1;
        }
    }
}

int http_parse_response(const std::string& raw, bool ended, http_reply_t* reply)
{
    size_t crlf = raw.find("\r\n\r\n");
    size_t lf = raw.find("\n\n");
    size_t head_end;
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
        head_end = crlf + 4;
    } else if (lf != std::string::npos) {
        head_end = lf + 2;
    } else {
        return raw.size() > HTTP_MAX_HEADER ? -1 : 0;
    }
    if (head_end > HTTP_MAX_HEADER) return -1;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < head_end) {
        size_t nl = raw.find('\n', start);
        std::string line = trim(raw.substr(start, nl - start));
        if (!line.empty()) lines.push_back(line);
        start = nl + 1;
    }
    int status = 0;
    if (lines.empty() || sscanf(lines[0].c_str(), "HTTP/1.%*[01] %3d", &status) != 1 || status < 100) return -1;
    long long content_length = -1;
    bool chunked = false;
    for (size_t i = 1; i < lines.size(); i++) {
        size_t colon = lines[i].find(':');
        if (colon == std::string::npos) return -1;
        std::string name = trim(lines[i].substr(0, colon));
        std::string value = trim(lines[i].substr(colon + 1));
        if (strcasecmp(name.c_str(), "content-length") == 0) {
            if (value.empty() || value.size() > 10) return -1;
            for (char c : value)
                if (!isdigit(static_cast<unsigned char>(c))) return -1;
            long long length = strtoll(value.c_str(), nullptr, 10);
            if (content_length >= 0 && content_length != length) return -1;
            content_length = length;
        } else if (strcasecmp(name.c_str(), "transfer-encoding") == 0) {
            chunked = strncasecmp(value.c_str(), "chunked", 7) == 0;
        }
    }
    std::string body;
    if (chunked) {
        int rc = decode_chunks(raw, head_end, &body);
        if (rc <= 0) return rc;
    } else if (content_length >= 0) {
        if (static_cast<unsigned long long>(content_length) > HTTP_MAX_BODY) return -1;
        size_t want = static_cast<size_t>(content_length);
        if (raw.size() - head_end < want) return 0;
        body = raw.substr(head_end, want);
    } else {
        if (raw.size() - head_end > HTTP_MAX_BODY) return -1;
        if (!ended) return 0;
        body = raw.substr(head_end);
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
        bool ended = n == 0;
        int rc = http_parse_response(raw, ended, reply);
        if (rc > 0) return true;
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
    bool ok = head_len > 0 && static_cast<size_t>(head_len) < head.size();
    if (!ok) printf("signing URL path too long\n");
    std::string request = ok ? std::string(head.data(), static_cast<size_t>(head_len)) + json : std::string();
    ok = ok && http_send(&conn, request.data(), request.size()) && read_reply(&conn, reply);
    http_close(&conn);
    return ok;
}
