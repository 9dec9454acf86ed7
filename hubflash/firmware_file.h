// The firmware file of one HubFlash run. It is named once, before the update starts (by /U, or by the
// search of the program folder), and read at most once: where the run first needs its bytes, which is the
// Start handler for a packaged image and the preparation of the working image for the others. Every later
// step is handed the same bytes, whatever happens to the file on disk meanwhile; after a failed read every
// step sees the same failure. The path names the file in the log and in the working files' names.
//
// A file the run writes itself (the content of a packaged image, unpacked beside the program) is a
// FirmwareFile made from the bytes written, so that the steps after it take it as they take the file named
// on the command line, without reading it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hubflash/firmware_image.h"
#include "os/system.h"
#include "os/types.h"

namespace hubflash {

class FirmwareFile {
public:
    FirmwareFile() = default;
    explicit FirmwareFile(std::wstring path) : path_(std::move(path)) {}
    // A file whose bytes the run wrote itself.
    FirmwareFile(std::wstring path, os::Bytes bytes) : path_(std::move(path)), read_(true), bytes_(std::move(bytes)) {}

    const std::wstring& path() const { return path_; }
    bool isPackagedImage() const { return IsPackagedImagePath(path_); }
    bool isConfigFile() const { return IsConfigFilePath(path_); }

    // The file's bytes, read on the first call; null when they could not be read, with `error` set to the
    // system's error of that one read. A read that ran out of memory (std::bad_alloc) is not kept.
    const os::Bytes* bytes(os::System& system, std::uint32_t& error);

private:
    std::wstring path_;
    bool read_ = false;
    std::optional<os::Bytes> bytes_;
    std::uint32_t readError_ = 0;
};

}  // namespace hubflash
