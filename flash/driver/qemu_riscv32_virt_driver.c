/* The flash driver of QEMU's riscv32 "virt" board: the "qemu-riscv32-virt" chip.
 * It runs in the board's RAM under the debugger and serves the programmer's calling
 * convention on the board's first parallel flash.
 *
 * That flash is a CFI flash with the Intel command set, mapped at 0x20000000: two
 * 16-bit devices side by side on a 32-bit bus, 32 MiB in 128 blocks of 256 KiB.
 * Every command goes to both devices at once (the command byte in each half of a
 * 32-bit write), and both halves of the status must say ready and show no error.
 * Addresses in requests are the bus addresses of the flash window.
 *
 * The emulated flash stores whatever word is programmed; a real one can only clear
 * bits. The driver refuses a program request that would set a bit back to 1, so that
 * the board behaves as a real flash does, and reads every programmed word back.
 *
 * An erase request erases every block that its range touches, whole; a block that
 * reads erased already is left alone. A flash that does not answer within its time
 * limit, or whose status shows an error, ends the request with the request's error
 * code; the flash is then cleared and left in read-array mode. A request beyond the
 * flash window fails the same way. */

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint32_t u32;

#define FLASH_BASE 0x20000000u
#define FLASH_SIZE 0x02000000u
#define BLOCK_SIZE 0x00040000u
#define DRV_BUFFER_SIZE 4096

/* The machine timer of the board's CLINT: 10 MHz, 64 bits in two words, and the
 * compare register of hart 0. */
#define MTIME ((volatile u32*)0x0200BFF8u)
#define MTIMECMP ((volatile u32*)0x02004000u)
#define TICKS_PER_MS 10000u
#define IDLE_WAKE_MS 50u
#define MIE_MTIE (1u << 7)
#define PROGRAM_TIMEOUT_MS 100u
/* Below the programmer's wait of 5 seconds for a request, so that a block that will
 * not erase is reported by the driver. */
#define ERASE_TIMEOUT_MS 4000u

/* Commands, each sent to both devices. */
#define BOTH(c) ((u32)(c) | ((u32)(c) << 16))
#define CMD_READ_ARRAY BOTH(0xFF)
#define CMD_CLEAR_STATUS BOTH(0x50)
#define CMD_READ_ID BOTH(0x90)
#define CMD_CFI_QUERY BOTH(0x98)
#define CMD_WORD_PROGRAM BOTH(0x40)
#define CMD_BLOCK_ERASE BOTH(0x20)
#define CMD_LOCK_SETUP BOTH(0x60)
#define CMD_CONFIRM BOTH(0xD0) /* erase confirm, and unlock after the lock setup */
#define STATUS_READY BOTH(0x80)
/* Erase, program and voltage errors, and a locked block. */
#define STATUS_ERRORS BOTH(0x3A)

#include "driver_calls.h"

/* Left in g_func once a request is taken. */
#define FUNC_NONE 0xFFFFFFFFu

/* Device description: the programmer reads the erase unit at offset 320. */
struct dev_dscr {
    char name[64];
    u32 base;
    u32 size;
    u32 program_unit;
    u32 erased_value;
    u8 reserved[240];
    u32 erase_unit;
    u32 block_count;
};
_Static_assert(offsetof(struct dev_dscr, erase_unit) == 320, "the erase unit's place is fixed");
__attribute__((used, section("DevDscr"))) const struct dev_dscr g_devDscr = {
    "QEMU riscv32 virt pflash0 (CFI, Intel command set)",
    FLASH_BASE, FLASH_SIZE, 4, 0xFF, {0}, BLOCK_SIZE, FLASH_SIZE / BLOCK_SIZE,
};

/* The stop label: a 2-byte instruction that changes nothing and a return, so that
 * "pc + 2" resumes at the return. A c.nop would not do: the debugger takes it for
 * the label's prologue and puts the breakpoint after it. */
void __bkpt_label(void);
__asm__(".pushsection .text\n"
        ".option push\n"
        ".option rvc\n"
        ".globl __bkpt_label\n"
        ".type __bkpt_label, @function\n"
        "__bkpt_label:\n"
        "  c.and a5, a5\n"
        "  c.jr ra\n"
        ".size __bkpt_label, . - __bkpt_label\n"
        ".option pop\n"
        ".popsection\n");

/* Entry: the board gives no stack and no global pointer; .bss is cleared because
 * the debugger's load leaves it as an earlier run left it, and the timer wake-up of
 * an earlier run's idle() is switched off. */
void driver_main(void);
__asm__(".pushsection .text.start, \"ax\"\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "  csrw mie, zero\n"
        ".option push\n"
        ".option norelax\n"
        "  la gp, __global_pointer$\n"
        ".option pop\n"
        "  la sp, __stack_top\n"
        "  la t0, __bss_start\n"
        "  la t1, __bss_end\n"
        "1:\n"
        "  bgeu t0, t1, 2f\n"
        "  sw zero, 0(t0)\n"
        "  addi t0, t0, 4\n"
        "  j 1b\n"
        "2:\n"
        "  call driver_main\n"
        "3:\n"
        "  j 3b\n"
        ".popsection\n");

/* --- the flash ---------------------------------------------------------------- */

static volatile u32* word_at(u32 address)
{
    return (volatile u32*)(address & ~3u);
}

static void command(u32 address, u32 cmd)
{
    *word_at(address) = cmd;
}

/* Waits for both devices to be ready after a program, erase or lock command, which
 * leaves them showing their status: 1 when they are, without an error. The status is
 * looked at once more after the time is up, so that a run held up by the host
 * between two looks is not taken for a flash that does not answer. The flash stays
 * in status mode: switching the emulated flash between modes costs milliseconds, so
 * a run of commands returns to reading the array only once, by finish(). */
static int wait_ready(u32 address, u32 timeout_ms)
{
    const u32 begin = *MTIME;
    const u32 limit = timeout_ms * TICKS_PER_MS;
    u32 status;
    for (;;) {
        int late = *MTIME - begin > limit;
        status = *word_at(address);
        if ((status & STATUS_READY) == STATUS_READY || late) break;
    }
    return (status & STATUS_READY) == STATUS_READY && (status & STATUS_ERRORS) == 0;
}

/* Clears the status (errors stay in it until cleared) and reads the array again. */
static void finish(u32 address)
{
    command(address, CMD_CLEAR_STATUS);
    command(address, CMD_READ_ARRAY);
}

static int in_flash(u32 address, u32 length)
{
    return address >= FLASH_BASE && address - FLASH_BASE <= FLASH_SIZE &&
           length <= FLASH_SIZE - (address - FLASH_BASE);
}

static void reset_flash(void)
{
    finish(FLASH_BASE);
}

/* The board's flash answers the CFI query with "QRY", one 32-bit word per byte of
 * the query table, and has the geometry this driver is built for. */
static int flash_is_known(void)
{
    volatile u32* query = word_at(FLASH_BASE);
    command(FLASH_BASE, CMD_CFI_QUERY);
    const int qry = query[0x10] == BOTH('Q') && query[0x11] == BOTH('R') && query[0x12] == BOTH('Y');
    const u32 device_size = 1u << (query[0x27] & 0x1F);
    const u32 regions = query[0x2C] & 0xFF;
    const u32 blocks = ((query[0x2D] & 0xFF) | (query[0x2E] & 0xFF) << 8) + 1;
    const u32 device_block = ((query[0x2F] & 0xFF) | (query[0x30] & 0xFF) << 8) * 256;
    reset_flash();
    return qry && 2 * device_size == FLASH_SIZE && regions == 1 && blocks == FLASH_SIZE / BLOCK_SIZE &&
           2 * device_block == BLOCK_SIZE;
}

static int read_id(void)
{
    volatile u32* id = word_at(FLASH_BASE);
    command(FLASH_BASE, CMD_READ_ID);
    const u32 maker = id[0] & 0xFFFF;
    const u32 device = id[1] & 0xFFFF;
    reset_flash();
    g_flashID = maker << 16 | device;
    return 0;
}

/* --- requests ---------------------------------------------------------------- */

static u8 flash_byte(u32 address)
{
    return *(volatile u8*)address;
}

/* The word at `word`: the request's bytes in the lanes they cover, what the flash
 * holds in the others (read only while the flash shows its array). */
static u32 word_value(u32 word, u32 address, u32 length)
{
    u32 value = 0;
    for (u32 lane = 0; lane < 4; ++lane) {
        const u32 at = word + lane;
        const u8 byte = at >= address && at - address < length ? g_rwBuffer[at - address] : flash_byte(at);
        value |= (u32)byte << (8 * lane);
    }
    return value;
}

/* Each word touched gets the request's bytes and keeps the flash's other bytes. The
 * words at the two ends, the only ones that keep some, are worked out before the
 * flash leaves read-array mode; the whole range is read back at the end. */
static int program(void)
{
    const u32 address = g_dstAddress, length = g_length;
    if (length > DRV_BUFFER_SIZE || !in_flash(address, length)) return ERR_PROGRAM;
    if (length == 0) return 0;
    for (u32 i = 0; i < length; ++i)
        if ((flash_byte(address + i) & g_rwBuffer[i]) != g_rwBuffer[i]) return ERR_PROGRAM; /* a 0 bit back to 1 */
    const u32 first = address & ~3u, last = (address + length - 1) & ~3u;
    const u32 head = word_value(first, address, length), tail = word_value(last, address, length);
    int ok = 1;
    for (u32 word = first; ok && word <= last; word += 4) {
        command(word, CMD_WORD_PROGRAM);
        *word_at(word) = word == first ? head : word == last ? tail : word_value(word, address, length);
        ok = wait_ready(word, PROGRAM_TIMEOUT_MS);
    }
    finish(first);
    for (u32 i = 0; ok && i < length; ++i) ok = flash_byte(address + i) == g_rwBuffer[i];
    return ok ? 0 : ERR_PROGRAM;
}

static int read_flash(void)
{
    const u32 address = g_dstAddress, length = g_length;
    if (length > DRV_BUFFER_SIZE || !in_flash(address, length)) return ERR_READ;
    for (u32 i = 0; i < length; ++i) g_rwBuffer[i] = flash_byte(address + i);
    return 0;
}

static int is_blank(u32 block)
{
    const volatile u32* word = word_at(block);
    for (u32 i = 0; i < BLOCK_SIZE / 4; ++i)
        if (word[i] != 0xFFFFFFFFu) return 0;
    return 1;
}

/* A block that reads erased is left alone: erasing takes a real flash's block a
 * second and wears it. */
static int erase_block(u32 block)
{
    if (is_blank(block)) return 1;
    command(block, CMD_LOCK_SETUP);
    command(block, CMD_CONFIRM);
    int ok = wait_ready(block, PROGRAM_TIMEOUT_MS);
    if (ok) {
        command(block, CMD_BLOCK_ERASE);
        command(block, CMD_CONFIRM);
        ok = wait_ready(block, ERASE_TIMEOUT_MS);
    }
    finish(block);
    return ok;
}

/* Every block that the range touches is erased whole. */
static int erase_range(u32 address, u32 length)
{
    if (!in_flash(address, length)) return 0;
    if (length == 0) return 1;
    const u32 last = (address + length - 1) & ~(BLOCK_SIZE - 1);
    for (u32 block = address & ~(BLOCK_SIZE - 1);; block += BLOCK_SIZE) {
        if (!erase_block(block)) return 0;
        if (block == last) return 1;
    }
}

static int verify(void)
{
    const u32 address = g_dstAddress, length = g_length;
    if (!in_flash(address, length)) return ERR_CHECKSUM;
    u32 sum = 0;
    for (u32 i = 0; i < length; ++i) sum += flash_byte(address + i);
    return sum == g_checksum ? 0 : ERR_CHECKSUM;
}

static int serve(u32 func)
{
    switch (func) {
    case FUNC_READ_ID: return read_id();
    case FUNC_PROGRAM: return program();
    case FUNC_READ: return read_flash();
    case FUNC_ERASE: return erase_range(g_dstAddress, g_length) ? 0 : ERR_ERASE;
    case FUNC_CHIP_ERASE: return erase_range(FLASH_BASE, FLASH_SIZE) ? 0 : ERR_CHIP_ERASE;
    case FUNC_UNINIT: reset_flash(); return 0;
    case FUNC_VERIFY: return verify();
    case FUNC_SET_INDEX: return g_flashIndex == 0 ? 0 : ERR_SET_INDEX; /* one flash, no areas */
    }
    return ERR_INIT;
}

static uint64_t mtime(void)
{
    u32 high, low;
    do {
        high = MTIME[1];
        low = MTIME[0];
    } while (high != MTIME[1]);
    return (uint64_t)high << 32 | low;
}

/* Waits for the next debugger without keeping a host core busy. The core sleeps and
 * the machine timer wakes it every few milliseconds (its interrupt is enabled for
 * the wake-up only: interrupts stay off): a sleeping core would not run the driver
 * that the next debugger loads and starts. */
static void idle(void)
{
    __asm__ volatile("csrs mie, %0" : : "r"(MIE_MTIE));
    for (;;) {
        const uint64_t wake = mtime() + IDLE_WAKE_MS * TICKS_PER_MS;
        MTIMECMP[1] = 0xFFFFFFFFu; /* no early wake-up while the low word changes */
        MTIMECMP[0] = (u32)wake;
        MTIMECMP[1] = (u32)(wake >> 32);
        __asm__ volatile("wfi");
    }
}

void driver_main(void)
{
    reset_flash();
    const int known = flash_is_known();
    for (;;) {
        __bkpt_label();
        const u32 func = g_func;
        g_func = FUNC_NONE;
        if (func != FUNC_NONE) {
            g_error = known ? serve(func) : ERR_INIT;
            continue;
        }
        /* Run on without a request: the debugger has left (its breakpoint with it).
         * The board waits quietly instead of serving the last request again and again. */
        idle();
    }
}
