/*
 * Compares an output name with input names by the file each one leads to. Inputs are always looked
 * up with stat, following links. The output uses stat with OutputLinks::follow and lstat
 * otherwise, so in that case a link at the output is looked at itself. A name that is empty or
 * cannot be looked up matches nothing.
 */
#include "app/same_file.h"

#include <sys/stat.h>

#include "app/console.h"

namespace {

bool file_of(const std::string& path, bool follow, struct stat* st)
{
    if (path.empty()) return false;
    return (follow ? stat(path.c_str(), st) : lstat(path.c_str(), st)) == 0;
}

}  // namespace

Status check_output_not_input(const std::string& output, const std::vector<std::string>& inputs, OutputLinks links)
{
    struct stat out;
    // When nothing exists at the output name, nothing can be replaced, so the check passes.
    if (!file_of(output, links == OutputLinks::follow, &out)) return Status::success();
    for (const std::string& input : inputs) {
        struct stat in;
        // Inputs are compared by device and inode, so a hard link or symlink to the output's file
        // matches.
        if (!file_of(input, true, &in) || in.st_dev != out.st_dev || in.st_ino != out.st_ino) continue;
        const std::string why = input == output ? output + " is an input of this run"
                                                : "The output " + output + " is the input " + input;
        return Status::failure(kResultFailed, why + "; write the output to another file.");
    }
    return Status::success();
}

bool output_apart_from_inputs(const std::string& output, const std::vector<std::string>& inputs, OutputLinks links)
{
    Status apart = check_output_not_input(output, inputs, links);
    if (!apart) MSG_ERROR("%s", apart.reason.c_str());
    return apart.ok();
}
