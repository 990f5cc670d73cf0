// The printf conversions of a text: a translated format may stand for the
// English one only when both hold the same conversions in the same order.
#pragma once
#include <string>
#include <vector>

namespace kelres {

// Each conversion as written ("%s", "%5.2f", "%ld"); "%%" is left out.
std::vector<std::string> PrintfConversions(const std::string& text);

}  // namespace kelres
