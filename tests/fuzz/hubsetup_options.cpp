// HubSetup's command line and the customiser's option text: any text is read without harm. "/o" and "/s"
// are recognised exactly when either spelling stands in the line; "/un" cuts the line to a part of its own
// end; "/dbg" and "/bin" are recognised exactly when they stand in what is left, the level within a byte;
// the customer ids are 0 when their option is absent and read back what a line that spells them gives;
// the manufacturer text is a part of the line within its field; a file name's version bytes read back
// those its upper-case digits spell, whatever "_" stand between the digits; the package path stays beside
// the program's.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "common/packaged_image.h"
#include "common/wformat.h"
#include "hubsetup/firmware_customiser.h"
#include "hubsetup/installer_options.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool Holds(const std::wstring& text, const wchar_t* lower, const wchar_t* upper) {
    return text.find(lower) != std::wstring::npos || text.find(upper) != std::wstring::npos;
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void CheckInstallerOptions(const std::wstring& line) {
    const hubsetup::InstallerOptions o = hubsetup::ParseInstallerOptions(line);
    FUZZ_CHECK(o.bOutputVersionFile == Holds(line, L"/o", L"/O"));
    FUZZ_CHECK(o.bSilent == Holds(line, L"/s", L"/S"));
    FUZZ_CHECK(o.bKeepFilterDriver == Holds(line, L"/un", L"/UN"));
    FUZZ_CHECK(EndsWith(line, o.workingCommandLine));
    if (!o.bKeepFilterDriver) FUZZ_CHECK(o.workingCommandLine == line);
    if (o.bKeepFilterDriver) FUZZ_CHECK(o.workingCommandLine.size() + 4 <= line.size() || o.workingCommandLine.empty());
    FUZZ_CHECK(o.debugLevel.has_value() == Holds(o.workingCommandLine, L"/dbg", L"/DBG"));
    if (o.debugLevel) FUZZ_CHECK(*o.debugLevel >= 0 && *o.debugLevel <= 0xFF);
    FUZZ_CHECK(o.createBin == Holds(o.workingCommandLine, L"/bin", L"/BIN"));
}

void CheckCustomerIds(const std::wstring& line) {
    const hubsetup::CustomerIds ids = hubsetup::CustomerIdsFromCommandLine(line);
    if (!Holds(line, L"/v", L"/V")) FUZZ_CHECK(ids.vendorId == 0);
    if (!Holds(line, L"/p3", L"/P3")) FUZZ_CHECK(ids.productId30 == 0);
    if (!Holds(line, L"/p2", L"/P2")) FUZZ_CHECK(ids.productId20 == 0);
    if (!Holds(line, L"/f", L"/F")) FUZZ_CHECK(ids.manufacturer.empty());
    FUZZ_CHECK(ids.manufacturer.size() < common::kTrailerManufacturerSize);
    FUZZ_CHECK(ids.manufacturer.empty() || line.find(ids.manufacturer) != std::wstring::npos);
}

// A line that spells the ids in upper-case hexadecimal digits (as the reading expects), the manufacturer
// last: it gives them back.
void CheckSpelledIds(FuzzedDataProvider& input) {
    const auto vendor = input.ConsumeIntegral<std::uint16_t>();
    const auto pid30 = input.ConsumeIntegral<std::uint16_t>();
    const auto pid20 = input.ConsumeIntegral<std::uint16_t>();
    const bool upper = input.ConsumeBool();
    std::wstring maker;
    const std::string bytes = input.ConsumeRandomLengthString(100);
    for (wchar_t c : fuzz::WideText(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        if (c != L'/' && c != L'\0') maker += c;
    }
    maker = maker.substr(0, input.ConsumeIntegralInRange<std::size_t>(1, 43));
    if (maker.empty()) maker = L"x";
    const std::wstring line = common::FormatWide(
        upper ? L"/V %04X /P3 %04X /P2 %04X /F %s" : L"/v %04X /p3 %04X /p2 %04X /f %s", vendor, pid30, pid20, maker);
    const hubsetup::CustomerIds ids = hubsetup::CustomerIdsFromCommandLine(line);
    FUZZ_CHECK(ids.vendorId == vendor && ids.productId30 == pid30 && ids.productId20 == pid20);
    FUZZ_CHECK(ids.manufacturer == maker);
}

// A name that spells six version bytes as upper-case hexadecimal digit pairs, with "_" anywhere between
// the pairs.
void CheckVersionName(FuzzedDataProvider& input) {
    std::array<std::uint8_t, common::kFirmwareVersionSize> version{};
    std::wstring name = input.ConsumeBool() ? hubsetup::kConfigPrefix : L"";
    for (std::uint8_t& byte : version) {
        while (input.ConsumeBool()) name += L'_';
        byte = input.ConsumeIntegral<std::uint8_t>();
        name += common::FormatWide(L"%02X", byte);
    }
    while (input.ConsumeBool()) name += L'_';
    name += input.ConsumeBool() ? L".bin" : L".BIN";
    FUZZ_CHECK(hubsetup::VersionBytesFromName(name) == version);
}

void CheckPackagePath(const std::wstring& modulePath) {
    const std::wstring path = hubsetup::CustomisedPackagePath(modulePath);
    if (path.empty()) return;
    const std::wstring tail = std::wstring(hubsetup::kExternalFolder) + L"\\" + common::kPackagedImageName;
    FUZZ_CHECK(EndsWith(path, tail));
    FUZZ_CHECK(modulePath.rfind(path.substr(0, path.size() - tail.size()), 0) == 0);
    FUZZ_CHECK(path.size() - tail.size() < modulePath.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line = fuzz::WideText(data, size);
    CheckInstallerOptions(line);
    CheckCustomerIds(line);
    hubsetup::VersionBytesFromName(line);
    CheckPackagePath(line);
    FuzzedDataProvider input(data, size);
    CheckSpelledIds(input);
    CheckVersionName(input);
    return 0;
}
