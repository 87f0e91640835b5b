/* The calling convention that the flash programmer drives every built-in flash
 * driver by: the request codes it writes into g_func, the error codes it reads from
 * g_error, and the variables it reads and writes by name. A driver defines
 * DRV_BUFFER_SIZE, the size of its transfer buffer g_rwBuffer, and includes this
 * file once. */
#ifndef FLASH_DRIVER_CALLS_H
#define FLASH_DRIVER_CALLS_H

enum {
    FUNC_READ_ID = 0,
    FUNC_PROGRAM = 1,
    FUNC_READ = 2,
    FUNC_ERASE = 3,
    FUNC_CHIP_ERASE = 4,
    FUNC_UNINIT = 5,
    FUNC_VERIFY = 6,
    FUNC_SET_INDEX = 7,
    FUNC_COUNT = 8,
};

enum {
    ERR_INIT = -200,
    ERR_READ_ID = -201,
    ERR_PROGRAM = -202,
    ERR_READ = -203,
    ERR_ERASE = -204,
    ERR_CHIP_ERASE = -205,
    ERR_UNINIT = -206,
    ERR_CHECKSUM = -207,
    ERR_SET_INDEX = -208,
};

volatile unsigned int g_func;
volatile unsigned int g_dstAddress;
volatile unsigned int g_length;
volatile unsigned int g_checksum;
volatile unsigned int g_flashIndex;
volatile unsigned int g_flashID;
volatile int g_error;
volatile unsigned char g_rwBuffer[DRV_BUFFER_SIZE] __attribute__((aligned(4)));

#endif
