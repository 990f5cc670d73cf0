// The active string table for texts that are made below the user-interface
// layer (the HTTP layer's failure texts, on any thread): the user-interface
// layer hands in the table of the chosen language with its resources.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace kelres {

// The source of string texts; empty: none (every text is then empty).
void SetStringSource(std::function<std::string(uint32_t id)> source);
// The text of a string id, "" when there is no source or no such string.
std::string LoadText(uint32_t id);
// The text with each "%s" in turn replaced by the next argument ("%%" is a
// '%'); "" when the string is missing.
std::string FormatText(uint32_t id, std::initializer_list<std::string> args);

}  // namespace kelres
