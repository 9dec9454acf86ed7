// The simulated PC's system code page: Windows-1252, the Western European ANSI code page.
#pragma once

#include <string>

namespace sim {

// Characters that the code page lacks become '?', its default character.
std::string ToCodePage1252(const std::wstring& text);
std::wstring FromCodePage1252(const std::string& text);

}  // namespace sim
