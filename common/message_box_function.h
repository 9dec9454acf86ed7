// How shared code asks its program for a message box: the program decides the caption, the icon and
// whether the box is shown at all (a silent run shows none).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace common {

// Called as box(text, button flags); the answer is not used.
using MessageBoxFunction = std::function<void(const std::wstring& text, std::uint32_t flags)>;

}  // namespace common
