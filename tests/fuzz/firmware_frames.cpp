// Framed firmware images as the boot ROM checks them: any bytes, any room. An image found valid lies
// within the room, its length, marker, checksum and CRC agree with its body, and framing that body again
// gives the very same bytes.
#include <algorithm>

#include "sim/devices/hub_firmware.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past the room is seen.
    const os::Bytes image(data, data + size);
    const sim::FrameCheck check = sim::CheckFrame(image.data(), image.size());
    if (!check.valid) {
        FUZZ_CHECK(!check.problem.empty());
        return 0;
    }
    FUZZ_CHECK(check.problem.empty());
    FUZZ_CHECK(check.frameSize <= size);
    FUZZ_CHECK(check.frameSize == 2 + check.bodyLength + 2 + (check.a2 ? 4 : 0));
    const os::Bytes body(image.begin() + 2, image.begin() + 2 + static_cast<std::ptrdiff_t>(check.bodyLength));
    const os::Bytes framed = sim::FrameFirmware(body, check.a2);
    FUZZ_CHECK(framed.size() == check.frameSize);
    FUZZ_CHECK(std::equal(framed.begin(), framed.end(), image.begin()));
    FUZZ_CHECK(check.version == sim::BodyVersion(body.data(), body.size()));
    return 0;
}
