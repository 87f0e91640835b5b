// The combine command: firmware images with their run addresses and compression into
// one combined image file of PKLT records.
#include "image/cmd_combine.h"

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/console.h"
#include "image/combine_images.h"

opt::NodePtr combine_grammar(combine_args_t& a)
{
    return opt::group({
        opt::option({"-i", "--input"})
            .values("input file and paramters", a.entries)
            .doc("the input binary files and parameters of them.\ne.g. prim,null,null cpu2,0x11223344,xz")
            .required(),
        opt::option({"-o", "--output"}).value("output file", a.output).doc("the output binary file").required(),
        opt::option({"-d", "--debug-print"}).set(a.debug).doc("print the debug info"),
    });
}

namespace {

// The device's loader reads records at this alignment; there is no option for it.
const int kCombineAlign = 64;

int combine_run(combine_args_t& a)
{
    if (a.debug) g_log_level = 3;
    return CombineImages(a.entries, a.output, kCombineAlign) ? 0 : -1;
}

}  // namespace

int combine(int argc, char** argv)
{
    return run_command(argc, argv, combine_grammar, combine_run);
}
