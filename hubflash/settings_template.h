// The settings template that HubFlash carries as resource "INI" 138 and writes out beside itself at every
// start, so that the settings it reads are always the ones it was built with.
#pragma once

#include <string>

#include "common/debug_log.h"
#include "os/system.h"

namespace hubflash {

constexpr wchar_t kSettingsFileName[] = L"VLM473xFWUpg.ini";

// Writes the template to `folder` + "\VLM473xFWUpg.ini", replacing a file that is there. 0 when written;
// 255 when the path is longer than 255 characters, the program has no template, or the old file cannot
// be removed or the new one written (each logged).
int nExtractINILib(os::System& system, common::DebugLog& log, const std::wstring& folder);

}  // namespace hubflash
