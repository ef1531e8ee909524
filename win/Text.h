#pragma once
#include "platform/windows/WideText.h"

#include <cstdint>
#include <string>

namespace vorkal {

// A name from outside as it may be shown: control and bidirectional-control characters escaped.
std::wstring Shown(const std::string& Utf8Name);
// Value with the user's digit grouping, as the list shows sizes.
std::wstring NumberText(std::int64_t Value);
// The user's decimal point, for ratios.
std::wstring DecimalPoint();
// The system's text for an errno value.
std::wstring ErrorText(int Error);

} // namespace vorkal
