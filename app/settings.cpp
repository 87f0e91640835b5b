/*
 * Finds and reads setting files. A per-setting environment variable can name a file directly.
 * Otherwise the name is looked up in a settings directory, taken from FWTOOL_SETTINGS_DIR or else
 * found beside the running executable.
 */
#include "app/settings.h"

#include <cctype>
#include <cstdlib>

#include "app/common.h"
#include "app/console.h"
#include "app/key_file.h"

static std::string settings_dir()
{
    const char* dir = getenv("FWTOOL_SETTINGS_DIR");
    if (dir != nullptr && *dir != '\0') return dir;
    // When the executable's path cannot be read, or holds no slash, the directory falls back to
    // "./settings".
    char* exe = read_link("/proc/self/exe");
    std::string base = ".";
    if (exe != nullptr) {
        std::string path = exe;
        free(exe);
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) base = path.substr(0, slash);
    }
    return base + "/settings";
}

std::string setting_path(const std::string& name)
{
    std::string var = "FWTOOL_";
    // For example, "boot-key.pem" is looked up in FWTOOL_BOOT_KEY_PEM_FILE.
    for (char c : name) var += (c == '-' || c == '.') ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(c)));
    var += "_FILE";
    const char* file = getenv(var.c_str());
    if (file != nullptr && *file != '\0') return file;
    return settings_dir() + "/" + name;
}

bool read_setting(const std::string& name, std::vector<uint8_t>& out)
{
    std::string path = setting_path(name);
    // Settings hold keys and passwords: they are read as key files are.
    Status read = read_key_file(path, out);
    // A file over the key-file bound prints its own reason. Any other failure prints a message
    // naming the setting and path in place of the reason.
    if (read.code == kKeyFileTooLarge) return ok_else_print(read);
    if (!read) {
        MSG_ERROR("cannot read setting %s from %s", name.c_str(), path.c_str());
        return false;
    }
    return true;
}
