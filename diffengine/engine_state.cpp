/*
 * Holds the engine's single state record and its reset, and picks the piece and header limits from
 * double_control, which only the value 1 sets.
 */
#include "diffengine/engine_state.h"

diff_engine_t g_diff_engine;

void diff_engine_reset()
{
    g_diff_engine = diff_engine_t{};
}

void diff_set_double_control(int value)
{
    g_diff_engine.double_control = value == 1 ? 1 : 0;
}

int64_t diff_max_pieces()
{
    return g_diff_engine.double_control ? 127 : 50;
}

int64_t diff_max_dhlen()
{
    return g_diff_engine.double_control ? 3086 : 1238;
}
