// The serial-port interface through which the AT-command client and the uart
// command talk to a module on a serial line.
#pragma once

#include <string>
#include <vector>

class Serial {
public:
    virtual bool open(const char* name) = 0;  // null: the first free /dev/ttyUSB<n> or /dev/ttyS<n>
    virtual bool close() = 0;
    virtual std::vector<std::string> listPorts() = 0;
    virtual bool config(int baudRate, int dataBits, int stopBits, char parity) = 0;
    virtual bool setTimeout(int seconds) = 0;  // how long read() waits for data
    // One read of at most n bytes after waiting up to the port's time-out: the count,
    // 0 when nothing came, -1 when the port failed or the peer hung up.
    virtual int read(void* buffer, int n) = 0;
    // Waits for exactly n bytes: n, or -1 when the port failed first.
    virtual int readAll(void* buffer, int n) = 0;
    // Writes all n bytes (short writes are resumed): n, or what went out before the
    // port failed or stopped taking bytes (-1 when nothing did).
    virtual int write(const void* buffer, int n) = 0;
    // read() with its own wait in milliseconds (-1: until data or failure), for
    // dialogues that keep their own deadline.
    virtual int readWithin(void* buffer, int n, int timeoutMs) = 0;

protected:
    ~Serial() = default;
};
