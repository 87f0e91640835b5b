/*
 * Builds the options that the flash commands share. Each function returns an opt::Option whose
 * flags are tied to variables the caller passes by reference, so those variables must outlive the
 * option.
 */
#include "flash/flash_options.h"

opt::Option erase_chip_option(bool& given)
{
    return opt::option({"-ep", "--erase-chip"}).set(given).doc("erase chip");
}

opt::Option erase_range_option(bool& given, std::string& start, std::string& end)
{
    // The two values come in order, range_start then range_end, and stay text;
    // FlashProgrammer::eraseRange turns them into numbers and checks them.
    opt::Option option({"-eg", "--erase-range"});
    option.set(given).value("range_start", start).value("range_end", end).doc("erase with range address");
    return option;
}

opt::Option driver_file_option(std::string& path)
{
    return opt::option({"-f", "--elf"}).value("flash elf file", path).doc("flash elf file for program");
}

opt::Option toolchain_option(std::string& path)
{
    return opt::option({"-p", "--path"}).value("toolchain path", path).doc("specify the brel toolchain path");
}

opt::Option verify_option(bool& given)
{
    return opt::option({"-v", "--verify"}).set(given).doc("verify data when burn image");
}

opt::Option init_file_option(std::string& path)
{
    return opt::option({"-x", "--excute"}).value("gdbinit file", path).doc("gdbinit file");
}

opt::Option debug_option(bool& given)
{
    return opt::option({"-d", "--debug-print"}).set(given).doc("print the debug info");
}
