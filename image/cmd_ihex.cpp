// The ihex command: a host file as text to embed in source code, either a C array
// definition with its length or one string of hexadecimal digits.
#include "image/cmd_ihex.h"

#include <cstdio>
#include <exception>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"

// The -e, -s and -b modes are alternatives inside one_of, each marked required, and the input and
// output files follow as two positional values.
opt::NodePtr ihex_grammar(ihex_args_t& a)
{
    return opt::group({
        opt::one_of({
            opt::option({"-e", "--hex"}).set(a.array).doc("convert bin file to ihex file").required(),
            opt::option({"-b", "--bin"}).set(a.binary).doc("convert ihex file to bin file").required(),
            opt::option({"-s", "--hexstring"}).set(a.string).doc("convert bin file to hex string file").required(),
        }),
        opt::value("input file", a.in_file),
        opt::value("output file", a.out_file),
    });
}

namespace {

// Indexed by a nibble value from 0 to 15, so every digit comes out in lower case.
const char k_digits[] = "0123456789abcdef";

// Appends two characters, high nibble first; for example 0x3A gives '3' then 'a'.
void append_hex(std::string& text, uint8_t byte)
{
    text += k_digits[byte >> 4];
    text += k_digits[byte & 0x0F];
}

}  // namespace

std::string c_array_text(const std::vector<uint8_t>& bytes)
{
    std::string text = "unsigned char out_hex[] = {\n";
    // Each byte takes "0x", two digits and ", ", which is six characters, plus one line feed per
    // 16 bytes and 64 spare for the trailer; 32 bytes reserve 28 + 192 + 2 + 64.
    text.reserve(text.size() + bytes.size() * 6 + bytes.size() / 16 + 64);
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += "0x";
        append_hex(text, bytes[i]);
        // A line feed follows byte indexes 15, 31 and so on; the last byte still gets its ", ", so
        // the list ends with a comma before "};".
        text += (i + 1) % 16 == 0 ? ", \n" : ", ";
    }
    // The length is the input's byte count, not the size of the text.
    return text + "};\nunsigned int out_hex_len = " + std::to_string(bytes.size()) + ";\n";
}

std::string hex_string_text(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Exactly two characters per byte, so this reservation is the final size.
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) append_hex(text, byte);
    return text;
}

namespace {

int ihex_run(ihex_args_t& a)
{
    printf("%s|%s\n", a.in_file.c_str(), a.out_file.c_str());
    // -b is refused before the output check or any read.
    if (a.binary) {
        MSG_ERROR("-b is not supported: the ihex command only turns a binary file into text (-e or -s).");
        return -1;
    }
    // Checked before the input is read, so a refused output costs no read.
    if (!output_apart_from_inputs(a.out_file, {a.in_file})) return -1;
    std::vector<uint8_t> bytes;
    if (!ReadFileToVector(a.in_file, bytes)) {
        MSG_ERROR("Can't read the input file [%s].", a.in_file.c_str());
        return -1;
    }
    std::string text;
    try {
        // -b has already returned, so any run that is not -e is -s.
        text = a.array ? c_array_text(bytes) : hex_string_text(bytes);
    } catch (const std::exception&) {  // the text is up to six times the input: no room for it
        MSG_ERROR("The input file [%s] is too large to convert.", a.in_file.c_str());
        return -1;
    }
    // write_file_atomic reports success as 0.
    if (write_file_atomic(a.out_file, reinterpret_cast<const uint8_t*>(text.data()), text.size()) != 0) {
        MSG_ERROR("Can't write the output file [%s].", a.out_file.c_str());
        return -1;
    }
    // Prints the input's byte count, the same number the C text gives as out_hex_len.
    printf("%zu\n", bytes.size());
    return 0;
}

}  // namespace

int ihex(int argc, char** argv)
{
    return run_command(argc, argv, ihex_grammar, ihex_run);
}
