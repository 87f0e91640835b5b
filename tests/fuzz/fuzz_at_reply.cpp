// A module's replies to AT commands: collected byte by byte into a bounded buffer,
// tested for their endings, and read for the numbers of AT+OTAGETINFO.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "flash/at_client.h"
#include "flash/at_reply.h"

namespace {

// Plays the fuzz input back as the module's reply, one byte per read; a failed
// port once it is used up.
class ReplayedModule final : public Serial {
public:
    ReplayedModule(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool open(const char*) override { return true; }
    bool close() override { return true; }
    std::vector<std::string> listPorts() override { return {}; }
    bool config(int, int, int, char) override { return true; }
    bool setTimeout(int) override { return true; }
    int read(void* buffer, int n) override { return readWithin(buffer, n, 0); }
    int readAll(void* buffer, int n) override { return readWithin(buffer, n, 0) == n ? n : -1; }
    int write(const void*, int n) override { return n; }
    int readWithin(void* buffer, int n, int) override
    {
        if (pos_ >= size_ || n <= 0) return -1;
        *static_cast<uint8_t*>(buffer) = data_[pos_++];
        return 1;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    at_result_t result;
    at_reply_ending(reply, &result);
    for (const std::string& field : at_reply_fields(reply)) leading_decimal(field);

    ReplayedModule module(data, size);
    g_at_serial = &module;
    char buffer[64] = {0};  // small, so that long replies reach its end
    memcpy(buffer, "AT+OTAGETINFO\r\n", 15);
    if (at_send_wait(buffer, 15, sizeof buffer) == AT_RESULT_OK) {
        for (const std::string& field : at_reply_fields(buffer)) leading_decimal(field);
    }
    return 0;
}
