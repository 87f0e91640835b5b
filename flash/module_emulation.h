// The uart command's test mode: the host end of a serial line plays a module that
// answers every "AT+CIPSEND?" with its link status and, a random 0 to 999 ms later,
// 53 received bytes.
#pragma once

#include "flash/serial.h"

// Runs until the process is stopped; returns -1 only when the port fails.
int emulate_module(Serial& port);
