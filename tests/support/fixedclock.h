// The clock of every test that converts: 17 May 2024, 14:30:59 local time, and the stamp
// that the output-name rule makes of it.
#pragma once

#include "convert/run.h"

#include <string_view>

namespace testdata {

inline constexpr LocalDateTime kFixedNow{2024, 5, 17, 14, 30, 59};
inline constexpr std::string_view kFixedStamp = "202405171430";

inline LocalDateTime FixedClock()
{
    return kFixedNow;
}

}  // namespace testdata
