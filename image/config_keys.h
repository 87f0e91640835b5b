// The keys config.yaml may carry, section by section. A key the loader does not know is
// most often a misspelt one (`partiton:`, `fiel:`), which would otherwise leave its
// section or value out in silence; files made for other tools may carry extra keys too,
// so an unknown key is told, not refused.
#pragma once

#include <string>
#include <vector>

#include "image/yaml_document.h"

// Each key of the document the loader does not read, in the order of the file, with its
// place: the top level, a section (`diff`, `flash`) or an
// entry of a list and its name (partition [boot], storage [spinor], pkey [root]).
// The maps of `kv` are free-form: their keys are data.
std::vector<unknown_key_t> unknownConfigKeys(const YAML::Node& root);
