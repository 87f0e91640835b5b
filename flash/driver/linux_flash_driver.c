/* The host flash driver: the "linux" chip. It serves the programmer's calling
 * convention on this machine, under the real debugger, with a file standing in for
 * the flash so that programming can be exercised end to end without a board.
 *
 * It is a freestanding, static, non-position-independent x86-64 program: the
 * programmer works with 32-bit addresses, and the symbol values it reads from the
 * file must be the run-time ones.
 *
 * The flash is NOR-like: erasing writes 0xFF, programming may only clear bits, and a
 * byte never written reads as 0xFF. Area 0 lives in the file named by
 * FWTOOL_FLASH_FILE (else "flash.img" in the working directory); eMMC areas 1 to 3
 * live beside it with ".1" to ".3" appended.
 *
 * FWTOOL_FLASH_FAULT="<request>:<n>[:hang]" makes the n-th request of one kind
 * (read_id, program, read, erase, chip_erase, uninit, verify, set_index) fail with
 * that request's error code, or never return to the stop label. */

#ifndef DRV_BUFFER_SIZE
#define DRV_BUFFER_SIZE 800
#endif

typedef unsigned char u8;
typedef unsigned int u32;
typedef long i64;
typedef unsigned long u64;

#include "driver_calls.h"

#ifdef DRV_ERASE_UNIT
/* Device description: the programmer reads the erase unit at offset 328 of this
 * section in a 64-bit driver. */
struct dev_dscr {
    u8 reserved[328];
    u32 erase_unit;
    u32 reserved_tail;
};
__attribute__((used, section("DevDscr"))) const struct dev_dscr g_devDscr = {{0}, DRV_ERASE_UNIT, 0};
#endif

/* The stop label: a 2-byte no-op and a return, so that "pc + 2" resumes at the ret. */
void __bkpt_label(void);
__asm__(".text\n"
        ".globl __bkpt_label\n"
        ".type __bkpt_label, @function\n"
        "__bkpt_label:\n"
        "  xchg %ax, %ax\n"
        "  ret\n"
        ".size __bkpt_label, . - __bkpt_label\n");

/* Entry: hand the initial stack (argc, argv, envp) to the C side. */
__asm__(".text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "  mov %rsp, %rdi\n"
        "  and $-16, %rsp\n"
        "  call driver_main\n"
        "  hlt\n");

#define SYS_READ 0
#define SYS_WRITE 1
#define SYS_OPEN 2
#define SYS_CLOSE 3
#define SYS_LSEEK 8
#define SYS_PREAD 17
#define SYS_PWRITE 18
#define SYS_FTRUNCATE 77
#define SYS_EXIT 60
#define O_RDWR 02
#define O_CREAT 0100
#define O_CLOEXEC 02000000
#define SEEK_END 2

static i64 sys3(i64 n, i64 a, i64 b, i64 c)
{
    i64 r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

static i64 sys4(i64 n, i64 a, i64 b, i64 c, i64 d)
{
    i64 r;
    register i64 r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return r;
}

static u64 text_len(const char* s)
{
    u64 n = 0;
    while (s[n]) ++n;
    return n;
}

static int starts_with(const char* s, const char* prefix)
{
    while (*prefix)
        if (*s++ != *prefix++) return 0;
    return 1;
}

static const char* env_value(char** envp, const char* name)
{
    u64 n = text_len(name);
    for (; *envp; ++envp)
        if (starts_with(*envp, name) && (*envp)[n] == '=') return *envp + n + 1;
    return 0;
}

/* --- fault switch ------------------------------------------------------------ */

static const char* const k_func_names[FUNC_COUNT] = {"read_id", "program", "read", "erase",
                                                     "chip_erase", "uninit", "verify", "set_index"};
static int fault_func = -1;
static u32 fault_count;
static int fault_hangs;
static u32 request_counts[FUNC_COUNT];

static void parse_fault(const char* fault)
{
    if (!fault) return;
    for (int f = 0; f < FUNC_COUNT; ++f) {
        u64 n = text_len(k_func_names[f]);
        if (starts_with(fault, k_func_names[f]) && fault[n] == ':') {
            const char* p = fault + n + 1;
            u32 count = 0;
            while (*p >= '0' && *p <= '9') count = count * 10 + (u32)(*p++ - '0');
            fault_func = f;
            fault_count = count;
            fault_hangs = starts_with(p, ":hang");
            return;
        }
    }
}

/* --- the flash files --------------------------------------------------------- */

#define PATH_ROOM 4096
#define AREA_COUNT 4
static char area_paths[AREA_COUNT][PATH_ROOM];
static int area_fds[AREA_COUNT] = {-1, -1, -1, -1};
static u32 area;

static void set_paths(const char* base)
{
    if (!base || !*base) base = "flash.img";
    u64 n = text_len(base);
    if (n + 3 > PATH_ROOM) n = PATH_ROOM - 3;
    for (int a = 0; a < AREA_COUNT; ++a) {
        for (u64 i = 0; i < n; ++i) area_paths[a][i] = base[i];
        u64 end = n;
        if (a > 0) {
            area_paths[a][end++] = '.';
            area_paths[a][end++] = (char)('0' + a);
        }
        area_paths[a][end] = 0;
    }
}

static int flash_fd(void)
{
    if (area_fds[area] < 0) area_fds[area] = (int)sys3(SYS_OPEN, (i64)area_paths[area], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return area_fds[area];
}

/* Reads n bytes at offset; bytes past the end of the file read as 0xFF. */
static int flash_read(u64 offset, volatile u8* out, u32 n)
{
    int fd = flash_fd();
    if (fd < 0) return 0;
    u8 chunk[512];
    u32 done = 0;
    while (done < n) {
        u32 want = n - done < sizeof chunk ? n - done : (u32)sizeof chunk;
        i64 got = sys4(SYS_PREAD, fd, (i64)chunk, want, (i64)(offset + done));
        if (got < 0) return 0;
        for (u32 i = 0; i < want; ++i) out[done + i] = i < (u64)got ? chunk[i] : 0xFF;
        done += want;
    }
    return 1;
}

static int put(int fd, u64 offset, const volatile u8* data, u64 n)
{
    for (u64 done = 0; done < n;) {
        i64 wrote = sys4(SYS_PWRITE, fd, (i64)(data + done), (i64)(n - done), (i64)(offset + done));
        if (wrote <= 0) return 0;
        done += (u64)wrote;
    }
    return 1;
}

static int put_ones(int fd, u64 offset, u64 n)
{
    static u8 ones[1 << 16];
    for (u32 i = 0; i < sizeof ones; ++i) ones[i] = 0xFF;
    for (u64 done = 0; done < n;) {
        u64 want = n - done < sizeof ones ? n - done : sizeof ones;
        if (!put(fd, offset + done, ones, want)) return 0;
        done += want;
    }
    return 1;
}

/* A write past the end of the file would leave the bytes between as a hole that
 * reads as 0x00; those bytes were never written, so they are written as erased. */
static int extend_erased(int fd, u64 offset)
{
    i64 size = sys3(SYS_LSEEK, fd, 0, SEEK_END);
    if (size < 0) return 0;
    return (u64)size >= offset || put_ones(fd, (u64)size, offset - (u64)size);
}

static int flash_write(u64 offset, const volatile u8* data, u32 n)
{
    int fd = flash_fd();
    return fd >= 0 && extend_erased(fd, offset) && put(fd, offset, data, n);
}

static int flash_fill(u64 offset, u32 n)
{
    int fd = flash_fd();
    return fd >= 0 && extend_erased(fd, offset) && put_ones(fd, offset, n);
}

/* --- requests ---------------------------------------------------------------- */

static int program(void)
{
    if (g_length > DRV_BUFFER_SIZE) return ERR_PROGRAM;
    u8 old[DRV_BUFFER_SIZE];
    if (!flash_read(g_dstAddress, old, g_length)) return ERR_PROGRAM;
    for (u32 i = 0; i < g_length; ++i)
        if ((old[i] & g_rwBuffer[i]) != g_rwBuffer[i]) return ERR_PROGRAM;  /* a 0 bit back to 1 */
    return flash_write(g_dstAddress, g_rwBuffer, g_length) ? 0 : ERR_PROGRAM;
}

static int verify(void)
{
    u8 chunk[512];
    u32 sum = 0;
    for (u32 done = 0; done < g_length;) {
        u32 want = g_length - done < sizeof chunk ? g_length - done : (u32)sizeof chunk;
        if (!flash_read((u64)g_dstAddress + done, chunk, want)) return ERR_CHECKSUM;
        for (u32 i = 0; i < want; ++i) sum += chunk[i];
        done += want;
    }
    return sum == g_checksum ? 0 : ERR_CHECKSUM;
}

static int chip_erase(void)
{
    int fd = flash_fd();
    return fd >= 0 && sys3(SYS_FTRUNCATE, fd, 0, 0) == 0 ? 0 : ERR_CHIP_ERASE;
}

static int set_index(void)
{
    if (g_flashIndex >= AREA_COUNT) return ERR_SET_INDEX;
    area = g_flashIndex;
    return 0;
}

static int serve(u32 func)
{
    switch (func) {
    case FUNC_READ_ID: g_flashID = 0x00EF4018; return 0;
    case FUNC_PROGRAM: return program();
    case FUNC_READ:
        if (g_length > DRV_BUFFER_SIZE) return ERR_READ;
        return flash_read(g_dstAddress, g_rwBuffer, g_length) ? 0 : ERR_READ;
    case FUNC_ERASE: return flash_fill(g_dstAddress, g_length) ? 0 : ERR_ERASE;
    case FUNC_CHIP_ERASE: return chip_erase();
    case FUNC_UNINIT: return 0;
    case FUNC_VERIFY: return verify();
    case FUNC_SET_INDEX: return set_index();
    }
    return ERR_INIT;
}

static const int k_func_errors[FUNC_COUNT] = {ERR_READ_ID, ERR_PROGRAM, ERR_READ, ERR_ERASE,
                                              ERR_CHIP_ERASE, ERR_UNINIT, ERR_CHECKSUM, ERR_SET_INDEX};

void driver_main(long* sp)
{
    char** envp = (char**)(sp + 1 + sp[0] + 1);
    set_paths(env_value(envp, "FWTOOL_FLASH_FILE"));
    parse_fault(env_value(envp, "FWTOOL_FLASH_FAULT"));
    for (;;) {
        __bkpt_label();
        u32 func = g_func;
        if (func < FUNC_COUNT && (int)func == fault_func && ++request_counts[func] == fault_count) {
            if (fault_hangs)
                for (;;) {
                }
            g_error = k_func_errors[func];
            continue;
        }
        g_error = serve(func);
    }
}
