// The signing options' variables as the commands' grammar tables name them.
#pragma once

#include "security/signing_options.h"
#include "unit/support/grammar_table.h"

inline void add_signing_fields(grammar_table::Filled& f, const signing_options_t& s)
{
    f.flags["-spk"] = s.sign;
    f.texts.insert({{"key", s.private_key},
                    {"digest", s.digest},
                    {"scheme", s.signature},
                    {"iv", s.iv},
                    {"aad", s.aad},
                    {"tlen", s.tag_len}});
}
