/*
 * Loops for ever: each cycle waits for the query text on the port, answers with the fixed status
 * reply, sleeps a random 0 to 999 ms and then sends a received-data notice whose payload is 53 't'
 * bytes. Only a failed read ends it.
 */
#include "flash/module_emulation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/common.h"

namespace {

constexpr char kQuery[] = "AT+CIPSEND?";
constexpr char kStatusReply[] =
    "\r\n+CIPSEND: 0,0\r\n+CIPSEND: 1,1460\r\n+CIPSEND: 2,0\r\n+CIPSEND: 3,0\r\n+CIPSEND: 4,0\r\n+CIPSEND: 5,0\r\n"
    "\r\nOK\r\n";
static_assert(sizeof kStatusReply - 1 == 101, "the status reply is 101 bytes");
constexpr char kServerAddress[] = "10.0.0.2:1883";
constexpr int kReceivedBytes = 53;

// Reads byte by byte until the query has arrived, keeping only as many of the
// latest bytes as the query is long. False when the port fails.
bool wait_for_query(Serial& port)
{
    const std::string query = kQuery;
    std::string latest;
    for (;;) {
        char c;
        // A -1 wait blocks until a byte arrives or the port fails.
        if (port.readWithin(&c, 1, -1) != 1) return false;
        latest += c;
        // A sliding window as long as the query (11 bytes), so the query still matches after any
        // preceding bytes.
        if (latest.size() > query.size()) latest.erase(0, 1);
        if (latest == query) return true;
    }
}

}  // namespace

int emulate_module(Serial& port)
{
    for (int cycle = 1;; ++cycle) {
        if (!wait_for_query(port)) {
            printf("serial port read failed\n");
            return -1;
        }
        printf("#### \n");
        const int status_length = static_cast<int>(sizeof kStatusReply - 1);
        // A short or failed write only skips the "send ok" line; the cycle continues.
        if (port.write(kStatusReply, status_length) == status_length) printf("send ok 1 \n");
        int delay = static_cast<int>(random() % 1000);
        printf("sleep %d ms\n", delay);
        sleep_ms(delay);
        char received[1024] = {0};
        int length = snprintf(received, sizeof received, "\r\n+RECEIVE,1,%d,%s\r\n", kReceivedBytes, kServerAddress);
        memset(received + length, 't', kReceivedBytes);
        length += kReceivedBytes;
        if (port.write(received, length) == length) printf("send ok 2 \n");
        printf("over[%d]\n", cycle);
    }
}
