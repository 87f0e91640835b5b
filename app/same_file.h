// Whether an output would land on one of the run's own inputs. An output is replaced
// by renaming a new file over its name (app/file_output.h), so what decides is the file
// the name leads to, by device and inode, whatever names or links reach it.
#pragma once

#include <string>
#include <vector>

#include "app/file_output.h"
#include "app/status.h"

// Refuses `output` when it is the same existing file as one of `inputs` (empty names
// are passed over): what the run writes would take the place of what it reads. With
// OutputLinks::replace a link at `output` is replaced itself and leads nowhere. The
// reason is the one line to print.
Status check_output_not_input(const std::string& output, const std::vector<std::string>& inputs,
                              OutputLinks links = OutputLinks::follow);

// The same for a command that reports in coloured messages: false after the reason in red.
bool output_apart_from_inputs(const std::string& output, const std::vector<std::string>& inputs,
                              OutputLinks links = OutputLinks::follow);
