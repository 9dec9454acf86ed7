// HubFlash's firmware files, any bytes: a framed image found good lies within the file and framing its
// body again gives the same bytes, and a configuration file or a packaged image splits into parts that
// are exactly the file's bytes, the manufacturer text within its field (all of it when no zero ends it).
#include <algorithm>
#include <cstring>

#include "common/packaged_image.h"
#include "hubflash/firmware_image.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past the file is seen.
    const os::Bytes file(data, data + size);

    const auto frameSize = hubflash::FramedImageSize(file.data(), file.size());
    if (frameSize) FUZZ_CHECK(*frameSize <= size);
    if (hubflash::CheckFramedImage(file.data(), file.size()) == hubflash::FrameProblem::None) {
        FUZZ_CHECK(frameSize && *frameSize >= 4 && *frameSize <= hubflash::kMaxWorkingImageSize);
        const std::size_t bodyLength = file[0] | (file[1] << 8);
        const os::Bytes body(file.begin() + 2, file.begin() + 2 + static_cast<std::ptrdiff_t>(bodyLength));
        bool reframed = false;
        for (bool a2 : {false, true}) {
            const auto framed = hubflash::FrameFirmwareBody(body, a2);
            reframed = reframed || (framed && framed->size() == *frameSize && std::equal(framed->begin(), framed->end(), file.begin()));
        }
        FUZZ_CHECK(reframed);
    }

    if (const auto config = hubflash::SplitConfigFile(file)) {
        FUZZ_CHECK(size >= hubflash::kConfigTableSize);
        FUZZ_CHECK(std::equal(config->table.begin(), config->table.end(), file.begin()));
        FUZZ_CHECK(config->image == os::Bytes(file.begin() + hubflash::kConfigTableSize, file.end()));
    } else {
        FUZZ_CHECK(size < hubflash::kConfigTableSize);
    }

    if (const auto package = common::SplitPackagedImage(file)) {
        FUZZ_CHECK(size >= common::kPackageTrailerSize);
        FUZZ_CHECK(package->content == os::Bytes(file.begin(), file.end() - common::kPackageTrailerSize));
        const std::uint8_t* trailer = file.data() + package->content.size();
        FUZZ_CHECK(std::memcmp(package->trailer.version.data(), trailer, common::kFirmwareVersionSize) == 0);
        FUZZ_CHECK(package->trailer.manufacturer.size() <= common::kTrailerManufacturerSize);
        FUZZ_CHECK(package->trailer.manufacturer.find('\0') == std::string::npos);
        FUZZ_CHECK(package->trailer.versionText().size() == 2 * common::kFirmwareVersionSize);
    } else {
        FUZZ_CHECK(size < common::kPackageTrailerSize);
    }

    FUZZ_CHECK(hubflash::VersionFromFileName(fuzz::WideText(data, size)).size() <= 12);
    return 0;
}
