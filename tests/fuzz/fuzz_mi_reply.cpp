// The debugger's machine-interface replies on outside bytes: the input is the text a
// reply wait collected. Every reader of the records runs over it, line by line too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flash/mi_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    int64_t value = 0;
    mi_print_value(reply, &value);
    size_t start = 0;
    while (start <= reply.size()) {
        size_t end = reply.find('\n', start);
        if (end == std::string::npos) end = reply.size();
        const std::string line = reply.substr(start, end - start);
        mi_is_result(line, "done");
        if (mi_is_result(line, "error")) mi_error_message(line);
        mi_field(line, "reason");
        mi_field(line, "signal-name");
        std::string text;
        mi_c_string(line, line.find('"') == std::string::npos ? 0 : line.find('"'), text);
        start = end + 1;
    }
    return 0;
}
