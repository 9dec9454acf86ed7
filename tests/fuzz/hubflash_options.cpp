// HubFlash's command line: any text is read without harm, an option that begins a word is always
// recognised and none is recognised that the line does not hold, the fixed-length values keep their
// lengths, the working text only ever loses characters, and the same line always gives the same options.
#include <string>
#include <utility>

#include "common/wide_text.h"
#include "hubflash/options.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using O = hubflash::CommandLineOptions;

// True when `option` begins the text or follows a blank or tab somewhere in it.
bool BeginsAWord(const std::wstring& text, const std::wstring& option) {
    for (std::size_t at = text.find(option); at != std::wstring::npos; at = text.find(option, at + 1)) {
        if (at == 0 || text[at - 1] == L' ' || text[at - 1] == L'\t') return true;
    }
    return false;
}

// Whether each option was recognised.
const std::pair<const wchar_t*, bool (*)(const O&)> kOptions[] = {
    {L"/?", [](const O& o) { return o.bShowHelp; }},
    {L"/M", [](const O& o) { return o.bMPMode; }},
    {L"/S", [](const O& o) { return o.bSilent; }},
    {L"/A", [](const O& o) { return o.bAutoMode; }},
    {L"/O", [](const O& o) { return o.bOutputVersionFile; }},
    {L"/V", [](const O& o) { return o.strVID.has_value(); }},
    {L"/P3", [](const O& o) { return o.strPID30.has_value(); }},
    {L"/P2", [](const O& o) { return o.strPID20.has_value(); }},
    {L"/F", [](const O& o) { return o.strManuString.has_value(); }},
    {L"/N", [](const O& o) { return o.ucHubNumber.has_value(); }},
    {L"/DBG", [](const O& o) { return o.iMessageLevel.has_value(); }},
    {L"/I", [](const O& o) { return o.bCompareSerialNumber; }},
    {L"/E", [](const O& o) { return o.bExportFW; }},
    {L"/C", [](const O& o) { return o.bCheckFWVersion; }},
    {L"/U", [](const O& o) { return o.bAssignFWFile; }},
};

bool Same(const hubflash::CommandLineOptions& a, const hubflash::CommandLineOptions& b) {
    return a.bShowHelp == b.bShowHelp && a.bMPMode == b.bMPMode && a.bSilent == b.bSilent && a.bAutoMode == b.bAutoMode &&
           a.bOutputVersionFile == b.bOutputVersionFile && a.strVID == b.strVID && a.strPID30 == b.strPID30 &&
           a.strPID20 == b.strPID20 && a.strManuString == b.strManuString && a.ucHubNumber == b.ucHubNumber &&
           a.iMessageLevel == b.iMessageLevel && a.bCompareSerialNumber == b.bCompareSerialNumber &&
           a.bExportFW == b.bExportFW && a.bCheckFWVersion == b.bCheckFWVersion &&
           a.strChkCurFileFWVer == b.strChkCurFileFWVer && a.bAssignFWFile == b.bAssignFWFile &&
           a.strFWFile == b.strFWFile && a.strWorkingText == b.strWorkingText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line = fuzz::WideText(data, size);
    const std::wstring upper = common::UpperCase(line);
    const hubflash::CommandLineOptions o = hubflash::ParseCommandLineOptions(line);

    // No value reaches past the next option, so taking one option out never hides another.
    for (const auto& [option, recognised] : kOptions) {
        if (BeginsAWord(upper, option)) FUZZ_CHECK(recognised(o));
        if (recognised(o)) FUZZ_CHECK(upper.find(option) != std::wstring::npos);
    }
    FUZZ_CHECK(o.bShowHelp == BeginsAWord(upper, L"/?"));
    FUZZ_CHECK(o.strWorkingText.size() <= upper.size());
    FUZZ_CHECK(o.strFWFile.size() <= upper.size());
    if (o.strVID) FUZZ_CHECK(o.strVID->size() <= 5);
    if (o.strPID30) FUZZ_CHECK(o.strPID30->size() <= 4);
    if (o.strPID20) FUZZ_CHECK(o.strPID20->size() <= 4);
    if (o.strManuString) FUZZ_CHECK(o.strManuString->find(L'/') == std::wstring::npos);
    if (o.iMessageLevel) FUZZ_CHECK(*o.iMessageLevel >= 0 && *o.iMessageLevel <= 0xFF);
    FUZZ_CHECK(o.strChkCurFileFWVer.find(L'_') == std::wstring::npos);
    FUZZ_CHECK(Same(hubflash::ParseCommandLineOptions(line), o));
    FUZZ_CHECK(Same(hubflash::ParseCommandLineOptions(upper), o));
    return 0;
}
