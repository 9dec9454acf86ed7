// HubFlash's command line: any text is read without harm, the fixed-length values keep their lengths,
// the working text only ever loses characters, and the same line always gives the same options.
#include <string>

#include "common/wide_text.h"
#include "hubflash/options.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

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

    FUZZ_CHECK(o.bShowHelp == (upper.find(L"/?") != std::wstring::npos));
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
