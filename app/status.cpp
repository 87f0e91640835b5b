/*
 * Builds a failing Status from a printf format by measuring the text in one pass and writing it in
 * a second.
 */
#include "app/status.h"

#include <cstdarg>
#include <cstdio>

Status refusal(int code, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The measuring pass consumes ap, so the writing pass needs its own copy. A negative length
    // leaves the reason empty.
    va_copy(again, ap);
    const int len = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string reason(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    if (len > 0) vsnprintf(&reason[0], reason.size() + 1, fmt, again);
    va_end(again);
    return Status::failure(code, std::move(reason));
}
