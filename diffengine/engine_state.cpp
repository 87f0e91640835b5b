#include "diffengine/engine_state.h"

#include "diffengine/patch_apply.h"
#include "diffengine/ram_account.h"

int g_diff_log_switch = 0;
int g_diff_double_control = 0;
bool g_diff_incremental_order = true;

void diff_engine_reset()
{
    g_diff_log_switch = 0;
    g_diff_double_control = 0;
    g_diff_incremental_order = true;
    patch_settings_reset();
    diff_ram_init(0);
}

void diff_set_double_control(int value)
{
    g_diff_double_control = value == 1 ? 1 : 0;
}

int64_t diff_max_pieces()
{
    return g_diff_double_control ? 127 : 50;
}

int64_t diff_max_dhlen()
{
    return g_diff_double_control ? 3086 : 1238;
}
