// The firmware customiser ("/bin") over any image file, file name and option text: it never fails its
// caller; with an image beside the program (extension exactly ".bin", else exactly ".BIN") and the output
// folder present it writes a package that splits back into the image's bytes unchanged and a trailer of
// the version the name spells, the configuration flag of a "Config_" name, the ids and the manufacturer
// text of the options (in the system's code page, within its field); without either it writes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "common/packaged_image.h"
#include "hubsetup/firmware_customiser.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "sim/adapter/system_code_page.h"
#include "tests/fuzz/fuzz_system.h"

namespace {

constexpr wchar_t kProgramFolder[] = L"C:\\Tools\\Customer";
constexpr wchar_t kModulePath[] = L"C:\\Tools\\Customer\\HubSetup.exe";
constexpr wchar_t kOutputFolder[] = L"C:\\Tools\\External";
constexpr wchar_t kOutputPath[] = L"C:\\Tools\\External\\VLM473xFW.bin";
constexpr std::size_t kLargestImage = 4096;
constexpr char kOlderPackage[] = "an older package";
// Characters of the file names: those that spell versions, and a few others a name may hold.
constexpr wchar_t kNameCharacters[] = L"0123456789abcdefABCDEF_Config-xyz .";
const wchar_t* const kExtensions[] = {L".bin", L".BIN", L".Bin", L".bin.txt", L"", L".bi"};

std::wstring FileName(FuzzedDataProvider& input) {
    std::wstring name = input.ConsumeBool() ? hubsetup::kConfigPrefix : L"";
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 20);
    for (std::size_t i = 0; i < length; ++i) {
        name += kNameCharacters[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kNameCharacters) - 2)];
    }
    if (name.empty()) name = L"x";
    return name + input.PickValueInArray(kExtensions);
}

bool ExactExtension(const std::wstring& name, const wchar_t* extension) {
    const std::size_t dot = name.rfind(L'.');
    return dot != std::wstring::npos && name.substr(dot) == extension;
}

// What the package's manufacturer field holds for an option text: the text in the system's code page
// (Windows-1252, '?' for what it lacks) up to its first zero, at most one byte short of the field.
std::string ExpectedManufacturer(const std::wstring& text) {
    const std::string narrow = sim::ToCodePage1252(text.substr(0, text.find(L'\0')));
    return narrow.substr(0, common::kTrailerManufacturerSize - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzz::LoggedPc logged;
    tests::SimulatedPc& pc = logged.pc;
    // The customiser runs as HubSetup from its folder.
    pc.machine.os().programDir = kProgramFolder;
    pc.program = L"HubSetup";
    pc.addDirectory(kProgramFolder);
    const bool outputFolder = input.ConsumeBool();
    if (outputFolder) pc.addDirectory(kOutputFolder);
    if (outputFolder && input.ConsumeBool()) pc.putFile(kOutputPath, kOlderPackage);

    const std::wstring name = FileName(input);
    const bool folderNamedLikeImage = input.ConsumeBool();
    const std::string commandBytes = input.ConsumeRandomLengthString(200);
    const std::wstring commandLine =
        fuzz::WideText(reinterpret_cast<const std::uint8_t*>(commandBytes.data()), commandBytes.size());
    const std::vector<std::uint8_t> image =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, kLargestImage));
    const std::wstring imagePath = std::wstring(kProgramFolder) + L"\\" + name;
    if (folderNamedLikeImage) {
        pc.addDirectory(imagePath);
    } else {
        pc.putFile(imagePath, os::Bytes(image.begin(), image.end()));
    }

    logged.run([&](os::System& system, common::DebugLog& log) {
        FUZZ_CHECK(hubsetup::CreateVLM473xFWBin(system, log, kModulePath, commandLine) == 0);
    });

    const bool found = !folderNamedLikeImage && (ExactExtension(name, L".bin") || ExactExtension(name, L".BIN"));
    FUZZ_CHECK(pc.machine.boxes().size() == (found ? 0u : 1u));
    const std::optional<os::Bytes> written = pc.contents(kOutputPath);
    if (!found || !outputFolder) {
        FUZZ_CHECK(!written || *written == tests::ToBytes(kOlderPackage));
        return 0;
    }
    FUZZ_CHECK(written.has_value());
    const auto package = common::SplitPackagedImage(*written);
    FUZZ_CHECK(package.has_value());
    FUZZ_CHECK(package->content == os::Bytes(image.begin(), image.end()));
    const hubsetup::CustomerIds ids = hubsetup::CustomerIdsFromCommandLine(commandLine);
    const common::PackageTrailer& trailer = package->trailer;
    FUZZ_CHECK(trailer.version == hubsetup::VersionBytesFromName(name));
    FUZZ_CHECK(trailer.flag == (name.rfind(hubsetup::kConfigPrefix, 0) == 0 ? 1 : 0));
    FUZZ_CHECK(trailer.vendorId == ids.vendorId && trailer.productId30 == ids.productId30 &&
               trailer.productId20 == ids.productId20);
    FUZZ_CHECK(trailer.manufacturer == ExpectedManufacturer(ids.manufacturer));
    return 0;
}
