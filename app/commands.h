// The eighteen command handlers. Each takes the argument count and vector (the
// command word first) and returns the exit status; each lives in a file of its
// own in the folder of the subsystem whose work it drives.
#pragma once

int help(int argc, char** argv);      // app/cmd_help.cpp
int version(int argc, char** argv);   // app/cmd_version.cpp
int flash(int argc, char** argv);     // flash/cmd_flash.cpp
int image(int argc, char** argv);     // image/cmd_image.cpp
int diff(int argc, char** argv);      // ota/cmd_diff.cpp
int debug(int argc, char** argv);     // image/cmd_debug.cpp
int uart(int argc, char** argv);      // flash/cmd_uart.cpp
int ihex(int argc, char** argv);      // image/cmd_ihex.cpp
int csv(int argc, char** argv);       // image/cmd_csv.cpp
int key(int argc, char** argv);       // security/cmd_key.cpp
int sig(int argc, char** argv);       // image/cmd_sig.cpp
int sigx(int argc, char** argv);      // image/cmd_sigx.cpp
int kp(int argc, char** argv);        // security/cmd_kp.cpp
int pack(int argc, char** argv);      // image/cmd_pack.cpp
int combine(int argc, char** argv);   // image/cmd_combine.cpp
int lfs(int argc, char** argv);       // fsimage/cmd_lfs.cpp
int ext4(int argc, char** argv);      // fsimage/cmd_ext4.cpp
int flashbin(int argc, char** argv);  // flash/cmd_flashbin.cpp
