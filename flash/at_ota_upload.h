// Uploading an OTA image to a module over AT commands: the module says where to
// start and how large each piece may be, then asks for every piece with +OTAREQ;
// each piece is announced with AT+OTAPOST and sent with its CRC-16, high byte first.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "flash/serial.h"

constexpr size_t AT_OTA_ALIGN = 128;        // piece offsets are multiples of this
constexpr size_t AT_OTA_PIECE_ROOM = 128;   // room beyond a piece for its announcement and reply
// The most one piece can carry: its bytes, CRC and room go to the port in one write
// of an int's length. A module's larger piece size is lowered like one above the data.
constexpr size_t AT_OTA_MAX_PIECE = INT_MAX - AT_OTA_PIECE_ROOM;
constexpr int AT_OTA_PAUSE_MS = 50;
extern const char AT_OTA_REQUEST[];         // "+OTAREQ\r\n"

// 0 after a completed upload, -1 on every failure (each prints its line). offset
// only has to lie within the data: where the upload starts is the module's choice.
// In loop mode a completed upload is followed by the next pass, for ever, until
// one fails.
int at_ota_upload(Serial* port, const uint8_t* data, size_t length, size_t offset, bool loop);
