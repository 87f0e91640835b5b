// What the whole-flash image and the HEX totals leave out: the eMMC boot areas, which a
// programmer writes apart from the main flash, and the key partitions kp and otp unless
// they are asked for.
#pragma once

#include <string>

#include "image/package_records.h"

inline bool is_emmc_boot_area(const storage_info_t& storage)
{
    return storage.type == STORAGE_EMMC && (storage.area == EMMC_AREA_BOOT1 || storage.area == EMMC_AREA_BOOT2);
}

inline bool is_kp_or_otp(const std::string& name)
{
    return name == "kp" || name == "otp";
}
