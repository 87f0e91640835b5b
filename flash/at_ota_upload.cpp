#include "flash/at_ota_upload.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/common.h"
#include "flash/at_client.h"
#include "flash/ota_crc16.h"

const char AT_OTA_REQUEST[] = "+OTAREQ\r\n";

namespace {

// Sends a closing command; the upload's outcome does not depend on its answer.
void tell_module(const char* command, const char* what)
{
    at_result_t result = at_send_cmd(command);
    printf("tell module to %s%s\n", what, result == AT_RESULT_OK ? "" : " failed");
}

// Waits for the module's request for the next piece; false (after AT+OTASTOP
// where the port still works) when it does not come.
bool wait_for_request()
{
    char reply[AT_CMD_BUF_SIZE + 1] = {0};
    at_result_t got = at_collect(reply, sizeof reply, get_time_ms(), [](std::string_view text) {
        return text.find(AT_OTA_REQUEST) != std::string_view::npos;
    });
    if (got == AT_RESULT_OK) {
        printf("<==== %s\nWAIT #### \n", reply);
        return true;
    }
    if (got == AT_RESULT_TIMEOUT) printf("read timeout\n");
    if (got != AT_RESULT_PORT_ERROR) at_send_cmd("AT+OTASTOP\r\n");
    return false;
}

// Announces a piece of pieceSize bytes (its data and CRC follow).
bool announce_piece(size_t pieceSize, std::vector<char>& piece)
{
    std::fill(piece.begin(), piece.end(), 0);
    int length = snprintf(piece.data(), piece.size(), "%s=%zu\r\n", "AT+OTAPOST", pieceSize + 2);
    if (at_send_wait(piece.data(), length, piece.size()) == AT_RESULT_OK) return true;
    printf("ota start failed444\n");
    return false;
}

// The announced piece at moduleOffset with its CRC; the result of the module's reply.
at_result_t send_piece(const uint8_t* data, size_t moduleOffset, size_t pieceSize, std::vector<char>& piece)
{
    memcpy(piece.data(), data + moduleOffset, pieceSize);
    uint16_t crc = ota_crc16(0, data + moduleOffset, pieceSize);
    printf("crc:0x%04x\n", crc);
    piece[pieceSize] = static_cast<char>(crc >> 8);
    piece[pieceSize + 1] = static_cast<char>(crc & 0xFF);
    return at_send_wait(piece.data(), static_cast<int>(pieceSize + 2), piece.size());
}

// One pass over the data from moduleOffset to its end, closed with AT+OTAFINISH.
// pieceSize is only ever lowered, and stays lowered for later passes.
int upload_pass(const uint8_t* data, size_t length, size_t moduleOffset, size_t& pieceSize)
{
    if (moduleOffset % AT_OTA_ALIGN != 0) {
        printf("offset[%zu] is not align[%zu]\n", moduleOffset, AT_OTA_ALIGN);
        return -1;
    }
    if (moduleOffset + pieceSize > length) pieceSize = length - moduleOffset;
    std::vector<char> piece(pieceSize + AT_OTA_PIECE_ROOM);
    at_result_t last = AT_RESULT_OK;
    while (moduleOffset != length) {
        if (moduleOffset + pieceSize > length) pieceSize = length - moduleOffset;
        printf("offset====%zu\nwait %s\n", moduleOffset, AT_OTA_REQUEST);
        if (!wait_for_request() || !announce_piece(pieceSize, piece)) return -1;
        last = send_piece(data, moduleOffset, pieceSize, piece);
        if (last != AT_RESULT_OK) break;
        sleep_ms(AT_OTA_PAUSE_MS);
        moduleOffset += pieceSize;
    }
    printf("out loop\n");
    sleep_ms(AT_OTA_PAUSE_MS);
    if (last == AT_RESULT_TIMEOUT) {
        tell_module("AT+OTASTOP\r\n", "stop");
        return -1;
    }
    if (moduleOffset != length) {
        printf("s ota error.[offset=%zu,length=%zu]\n", moduleOffset, length);
        return -1;
    }
    tell_module("AT+OTAFINISH\r\n", "reboot");
    printf("s ota ok.[offset=%zu]\n", moduleOffset);
    return 0;
}

}  // namespace

int at_ota_upload(Serial* port, const uint8_t* data, size_t length, size_t offset, bool loop)
{
    g_at_serial = port;
    printf("length=%zu\n", length);
    if (offset >= length) {
        printf("offset[%zu] error\n", offset);
        return -1;
    }
    char command[AT_CMD_BUF_SIZE] = {0};
    memcpy(command, "AT+OTAGETINFO\r\n", 15);
    if (at_send_wait(command, 15, sizeof command) != AT_RESULT_OK) {
        printf("ota start failed222\n");
        return -1;
    }
    std::vector<uint64_t> numbers;
    for (const std::string& field : at_reply_fields(command)) {
        printf("%s\npush back\n", field.c_str());
        numbers.push_back(leading_decimal(field));
    }
    if (numbers.size() < 2) {
        printf("get info argc e\n");
        return -1;
    }
    printf("offset:%llu, piece_size:%llu\n", static_cast<unsigned long long>(numbers[0]),
           static_cast<unsigned long long>(numbers[1]));
    // The module's numbers are checked before anything is sized or sent by them; a
    // piece larger than the data is lowered to it, so no buffer outgrows the data.
    bool offset_ok = numbers[0] < length;
    bool size_ok = numbers[1] > 0;
    if (!offset_ok || !size_ok) {
        if (!offset_ok)
            printf("offset[%llu] error\n", static_cast<unsigned long long>(numbers[0]));
        else
            printf("piece_size[%llu] error\n", static_cast<unsigned long long>(numbers[1]));
        tell_module("AT+OTAFINISH\r\n", "stop");
        return -1;
    }
    size_t moduleOffset = static_cast<size_t>(numbers[0]);
    size_t pieceSize = static_cast<size_t>(std::min<uint64_t>({numbers[1], length, AT_OTA_MAX_PIECE}));
    sleep_ms(AT_OTA_PAUSE_MS);
    if (at_send_cmd("AT+OTASTART\r\n") != AT_RESULT_OK) {
        printf("ota start failed333\n");
        return -1;
    }
    printf("-----------------------------------------\n");
    for (int completed = 1;; ++completed) {
        if (upload_pass(data, length, moduleOffset, pieceSize) != 0) return -1;
        printf("try_cnt:%d\n", completed);
        if (!loop) return 0;
        moduleOffset = 0;
    }
}
