// A serial port on a Linux terminal device (termios). Opening a named port first
// makes sure no other process of the user holds it, and offers to stop the holder.
#pragma once

#include <string>
#include <vector>

#include "flash/serial.h"

// openPort's failures.
constexpr int SERIAL_OPEN_FAILED = -1;  // not a terminal that can be opened (errno tells why)
constexpr int SERIAL_PORT_KEPT = -2;    // another process holds it and keeps it

// The descriptor of `device`, opened for reading and writing, non-blocking, not as
// the controlling terminal. When a process holds it: with askHolder the user is asked
// whether to stop that process, else the port counts as kept.
int openPort(const std::string& device, bool askHolder);

class PosixSerial final : public Serial {
public:
    PosixSerial() = default;
    ~PosixSerial() { close(); }
    PosixSerial(const PosixSerial&) = delete;
    PosixSerial& operator=(const PosixSerial&) = delete;

    // A named port that cannot be opened prints why and returns false (the uart
    // command then ends with status 1). The scan without a name skips busy ports.
    bool open(const char* name) override;
    bool close() override;
    std::vector<std::string> listPorts() override;
    // Messages go to standard error.
    bool config(int baudRate, int dataBits, int stopBits, char parity) override;
    bool setTimeout(int seconds) override;
    int read(void* buffer, int n) override;
    int readAll(void* buffer, int n) override;
    int write(const void* buffer, int n) override;
    int readWithin(void* buffer, int n, int timeoutMs) override;

    const std::string& name() const { return m_name; }
    int fd() const { return m_fd; }

private:
    std::string m_name;
    int m_fd = -1;
    std::vector<std::string> m_ports;
    int m_timeoutMs = 0;  // read()'s wait, mirrors VTIME
};
