/*
 * Splits a firmware file into content and trailer at fixed offsets counted from its end, and joins
 * the two again at the same offsets, so a change to the layout has to be made in both directions.
 */
#include "common/packaged_image.h"

#include <algorithm>

#include "common/byte_order.h"
#include "common/wformat.h"

namespace common {

std::wstring FirmwareVersionText(const std::uint8_t* version) {
    return FormatWide(L"%02x%02x%02x%02x%02x%02x", version[0], version[1], version[2], version[3], version[4],
                      version[5]);
}

std::optional<PackagedImage> SplitPackagedImage(const os::Bytes& file) {
    // Guards the unsigned subtraction below; a file of exactly 57 bytes passes and gives empty
    // content.
    if (file.size() < kPackageTrailerSize) return std::nullopt;
    const std::size_t contentSize = file.size() - kPackageTrailerSize;
    const std::uint8_t* t = file.data() + contentSize;
    PackagedImage package;
    package.content.assign(file.begin(), file.begin() + contentSize);
    PackageTrailer& trailer = package.trailer;
    std::copy_n(t, kFirmwareVersionSize, trailer.version.begin());
    trailer.flag = t[6];
    trailer.vendorId = GetLe16(t + 7);
    trailer.productId30 = GetLe16(t + 9);
    trailer.productId20 = GetLe16(t + 11);
    const std::uint8_t* text = t + 13;
    // When the field holds no zero byte the search stops at its end, and the text is all 44 bytes.
    const std::uint8_t* end = std::find(text, text + kTrailerManufacturerSize, 0);
    trailer.manufacturer.assign(text, end);
    return package;
}

os::Bytes JoinPackagedImage(const PackagedImage& package) {
    os::Bytes file = package.content;
    const std::size_t at = file.size();
    // The zero fill ends and pads the manufacturer text. The pointer is taken afterwards because
    // resizing may move the buffer.
    file.resize(at + kPackageTrailerSize, 0);
    std::uint8_t* t = file.data() + at;
    const PackageTrailer& trailer = package.trailer;
    std::copy(trailer.version.begin(), trailer.version.end(), t);
    t[6] = trailer.flag;
    PutLe16(t + 7, trailer.vendorId);
    PutLe16(t + 9, trailer.productId30);
    PutLe16(t + 11, trailer.productId20);
    const std::size_t length = std::min(trailer.manufacturer.size(), kTrailerManufacturerSize - 1);
    std::copy_n(trailer.manufacturer.begin(), length, t + 13);
    return file;
}

}  // namespace common
