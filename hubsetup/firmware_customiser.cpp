/*
 * Builds a packaged firmware image for a customer out of a .bin file lying next to the program.
 * The command line supplies the manufacturer and the USB ids, while the version and the
 * configuration flag are read from the input file's name; together they form the trailer that is
 * joined to the file's content. The result goes into the External folder next to the program's own
 * folder. CreateVLM473xFWBin runs these steps in order, and the functions before it only take
 * texts apart and touch no files. It returns 0 on failure as well, so problems show in the log or
 * a message box.
 */
#include "hubsetup/firmware_customiser.h"

#include <algorithm>
#include <new>

#include "common/file_search.h"
#include "common/hex_text.h"
#include "hubsetup/installer_options.h"
#include "os/files.h"
#include "os/ui.h"

namespace hubsetup {
namespace {

constexpr char kFunction[] = "CreateVLM473xFWBin";
constexpr std::size_t npos = std::wstring::npos;
constexpr std::size_t kIdDigits = 4;
constexpr std::size_t kManufacturerTextLimit = common::kTrailerManufacturerSize - 1;
// The part of the program folder's path that is replaced by "\External": a folder name of 8 characters
// and the backslash that ends the path.
constexpr std::size_t kDroppedFolderLength = 9;
constexpr std::size_t kExtensionLength = 4;  // ".bin"

// The value of an option: it starts one separator after the option and runs for `width` characters.
std::wstring OptionValue(const std::wstring& text, std::size_t at, std::size_t optionLength, std::size_t width) {
    // The start is capped at the text's length because substr throws beyond it; an option at the
    // very end thus yields an empty value. For "/v 1234" the start is 0 + 2 + 1 = 3, which gives
    // "1234". The value is cut by width and not at a space.
    const std::size_t from = std::min(at + optionLength + 1, text.size());
    return text.substr(from, width);
}

// An absent option gives 0. The length of the lower-case spelling serves for both, so the two
// spellings must be equally long.
std::uint16_t IdOption(const std::wstring& text, const wchar_t* lower, const wchar_t* upper) {
    const std::size_t at = FindEitherSpelling(text, lower, upper);
    if (at == npos) return 0;
    return static_cast<std::uint16_t>(common::ParseHexText(OptionValue(text, at, std::wcslen(lower), kIdDigits)));
}

}  // namespace

// Reads two hex digits per byte and skips underscores between them. "12_34.bin" has 9 characters,
// so reading ends at 5: 0x12 comes from position 0, the underscore at 2 is skipped, and 0x34 comes
// from position 3. Bytes that the name does not supply stay 0, and digits beyond the array's size
// are ignored.
std::array<std::uint8_t, common::kFirmwareVersionSize> VersionBytesFromName(const std::wstring& name) {
    std::array<std::uint8_t, common::kFirmwareVersionSize> bytes{};
    const std::wstring_view prefix = kConfigPrefix;
    std::size_t at = name.rfind(prefix, 0) == 0 ? prefix.size() : 0;
    // A name no longer than the extension gives 0, which keeps the unsigned subtraction from
    // wrapping and leaves the version all zero.
    const std::size_t end = name.size() > kExtensionLength ? name.size() - kExtensionLength : 0;
    std::size_t found = 0;
    while (at < end && found < bytes.size()) {
        if (name[at] == L'_') {
            ++at;
            continue;
        }
        bytes[found++] = static_cast<std::uint8_t>(common::ParseHexText(std::wstring_view(name).substr(at, 2)));
        at += 2;
    }
    return bytes;
}

// The options are searched for independently over the whole command line, so none is required; a
// missing one leaves an empty manufacturer or a zero id.
CustomerIds CustomerIdsFromCommandLine(const std::wstring& commandLine) {
    CustomerIds ids;
    if (const std::size_t at = FindEitherSpelling(commandLine, L"/f", L"/F"); at != npos) {
        ids.manufacturer = OptionValue(commandLine, at, 2, kManufacturerTextLimit);
    }
    ids.vendorId = IdOption(commandLine, L"/v", L"/V");
    ids.productId30 = IdOption(commandLine, L"/p3", L"/P3");
    ids.productId20 = IdOption(commandLine, L"/p2", L"/P2");
    return ids;
}

// For C:\Tools\Customer\Setup.exe the last backslash is at 17, so 18 - 9 = 9 characters are kept,
// "C:\Tools\", and the package goes into C:\Tools\External.
std::wstring CustomisedPackagePath(const std::wstring& modulePath) {
    const std::size_t slash = modulePath.find_last_of(L'\\');
    // Without a backslash, or with fewer than nine characters up to it, the subtraction below
    // would wrap; the empty result tells the caller that there is no output folder.
    if (slash == npos || slash + 1 < kDroppedFolderLength) return {};
    std::wstring kept = modulePath.substr(0, slash + 1 - kDroppedFolderLength);
    // With a folder name of 8 characters the kept part ends with a backslash already.
    if (!kept.empty() && kept.back() == L'\\') kept.pop_back();
    return kept + kExternalFolder + L"\\" + common::kPackagedImageName;
}

int CreateVLM473xFWBin(os::System& system, common::DebugLog& log, const std::wstring& modulePath,
                       const std::wstring& commandLine) {
    const CustomerIds ids = CustomerIdsFromCommandLine(commandLine);
    common::PackagedImage package;
    if (!ids.manufacturer.empty()) {
        system.toSystemCodePage(ids.manufacturer, package.trailer.manufacturer);
        log.Msg(L"\r\n%S:%d:  Get Manufactory string!!szManu[%s]", kFunction, __LINE__, ids.manufacturer);
    }
    package.trailer.vendorId = ids.vendorId;
    package.trailer.productId30 = ids.productId30;
    package.trailer.productId20 = ids.productId20;
    log.Msg(L"\r\n%S:%d:  extract assign VID string!!wVID[%x]", kFunction, __LINE__, ids.vendorId);
    log.Msg(L"\r\n%S:%d:  extract assign U3 PID string!!wPIDU3[%x]", kFunction, __LINE__, ids.productId30);
    log.Msg(L"\r\n%S:%d:  extract assign U2 PID string!!wPIDU2[%x]", kFunction, __LINE__, ids.productId20);

    // Has to precede the search and the reading, which use bare file names. For a path without a
    // backslash, npos + 1 wraps to 0 and the folder is empty.
    system.files().setCurrentDirectory(modulePath.substr(0, modulePath.find_last_of(L'\\') + 1));
    // A lower-case match wins; the capital spelling is tried only when there is none.
    std::wstring input = common::FindFileWithExactExtension(system.files(), L"*.bin");
    if (input.empty()) input = common::FindFileWithExactExtension(system.files(), L"*.BIN");
    if (input.empty()) {
        system.ui().messageBox(L"Can Not Find Any bin file!!", L"Error", os::kMbOkCancel | os::kMbIconError);
        return 0;
    }
    package.trailer.version = VersionBytesFromName(input);
    package.trailer.flag = input.rfind(kConfigPrefix, 0) == 0 ? 1 : 0;

    // Reading the file and joining it with the trailer both need buffers of the image's size, so
    // both lie inside the try block.
    try {
        if (!system.files().readFile(input, package.content)) {
            log.Err(L"\r\n%S:%d:   read [%s] failed, Erroe=%d", kFunction, __LINE__, input, system.lastError());
            return 0;
        }
        const std::wstring output = CustomisedPackagePath(modulePath);
        if (output.empty()) {
            log.Err(L"\r\n%S:%d:   no output folder for [%s]", kFunction, __LINE__, modulePath);
            return 0;
        }
        // The previous package is deleted only now, with the input read and the output path known,
        // so a failure up to here leaves it in place.
        if (system.files().access(output, os::kAccessExists, nullptr) == 0) system.files().deleteFile(output);
        if (!system.files().writeFile(output, common::JoinPackagedImage(package))) {
            log.Err(L"\r\n%S:%d:   write [%s] failed, Erroe=%d", kFunction, __LINE__, output, system.lastError());
        }
    } catch (const std::bad_alloc&) {
        log.Err(L"\r\n%S:%d:   mameory alloc failed, Erroe=%d", kFunction, __LINE__, os::kErrorNotEnoughMemory);
    }
    return 0;
}

}  // namespace hubsetup
