// The uart command: opens a serial port at 115200 8N1 and uploads an OTA image to
// the module on it, writes a fixed test command, reads a few bytes, or plays a
// module for another host. Its lines are plain lines.
#include "flash/cmd_uart.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/host_files.h"
#include "flash/at_ota_upload.h"
#include "flash/at_reply.h"
#include "flash/module_emulation.h"
#include "flash/posix_serial.h"

namespace {

// Failing to open the port returns 1, apart from the -1 that every operation returns on failure.
constexpr int kOpenFailedStatus = 1;

int upload_file(PosixSerial& port, const uart_args_t& a)
{
    std::vector<uint8_t> bytes;
    // A file that cannot be read leaves bytes empty, and the upload then refuses, since any offset
    // is at or past a length of 0.
    if (!ReadFileToVector(a.ota_file, bytes)) printf("cannot read OTA file %s\n", a.ota_file.c_str());
    // Leading digits only: "12abc" gives 12, and text without digits gives 0.
    uint64_t offset = leading_decimal(a.offset);
    printf("off=%llu\n", static_cast<unsigned long long>(offset));
    // A value beyond size_t becomes SIZE_MAX, so at_ota_upload refuses it as lying past the data
    // instead of seeing it wrapped.
    size_t start = offset > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(offset);
    return at_ota_upload(&port, bytes.data(), bytes.size(), start, a.loop);
}

int write_test_command(PosixSerial& port)
{
    // All 32 bytes of the array go out: the text followed by the zero bytes that fill the rest of
    // it.
    char command[32] = "AT+FLASH=misc";
    int n = port.write(command, sizeof command);
    printf("len=%d\n", n);
    if (n == static_cast<int>(sizeof command)) return 0;
    printf("write to %s failed\n", port.name().c_str());
    return -1;
}

int read_some(PosixSerial& port)
{
    char buffer[1024] = {0};
    // At most 32 bytes land in a zeroed 1024-byte buffer, so it stays null-terminated for printf;
    // only exactly 32 counts as success.
    int n = port.readAll(buffer, 32);
    printf("len=%d\n%s\n", n, buffer);
    if (n == 32) return 0;
    printf("read from %s failed\n", port.name().c_str());
    return -1;
}

}  // namespace

// -l belongs to the same alternative as -u, so it comes only with an upload.
opt::NodePtr uart_grammar(uart_args_t& a)
{
    return opt::group({
        opt::value("serial name", a.port),
        opt::one_of({
            opt::option({"-t", "--test"}).set(a.test).doc("test").required(),
            opt::option({"-r", "--read"}).set(a.read).doc("read data from uart").required(),
            opt::option({"-w", "--write"}).set(a.write).doc("write data to uart").required(),
            opt::group({
                opt::option({"-u", "--update"})
                    .set(a.update)
                    .value("OTA file", a.ota_file)
                    .value("offset", a.offset)
                    .doc("send ota data to module")
                    .required(),
                opt::option({"-l", "--loop"}).set(a.loop).doc("loop test"),
            }),
        }),
    });
}

int uart_run(uart_args_t& a)
{
    PosixSerial port;
    if (!port.open(a.port.c_str())) return kOpenFailedStatus;
    port.config(115200, 8, 1, 'n');
    port.setTimeout(0);
    // Each chosen operation overwrites status, so the result is that of the last one run, in the
    // order update, write, read, test; the port is closed on every path after a successful open.
    int status = 0;
    if (a.update) status = upload_file(port, a);
    if (a.write) status = write_test_command(port);
    if (a.read) status = read_some(port);
    if (a.test) status = emulate_module(port);
    port.close();
    return status;
}

int uart(int argc, char** argv)
{
    return run_command(argc, argv, uart_grammar, uart_run);
}
