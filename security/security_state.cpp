/*
 * Defines the single process-wide signing state; a reset assigns a freshly constructed one.
 */
#include "security/security_state.h"

security_state_t g_security_state;

void reset_security_state() { g_security_state = security_state_t(); }

void set_net_sign_url(const std::string& url)
{
    g_security_state.net_sign_url_copy = url;
    // Reset sets the pointer back to null along with the copy.
    g_security_state.net_sign_url = g_security_state.net_sign_url_copy.c_str();
}
