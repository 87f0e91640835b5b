// A member's bytes as the readers of a package see them at one address.
#pragma once

#include <gtest/gtest.h>

#include "app/bytes.h"
#include "app/status.h"
#include "zip/member_bytes.h"

// The bytes view() places at one address, which must succeed.
inline Bytes viewed(const MemberBytes& member)
{
    const uint8_t* at = nullptr;
    Status st = member.view(&at);
    EXPECT_TRUE(st) << st.reason;
    return st ? Bytes(at, at + member.size()) : Bytes();
}
