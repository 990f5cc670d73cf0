// The Windows constants that scripts use by name without defining them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kelrc {

std::optional<uint32_t> LookupConstant(const std::string& name);

}  // namespace kelrc
