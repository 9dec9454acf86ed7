/*
 * Compares a bridge's record with the settings through a local table, each row holding a flag, a
 * test and the message for its failure. The tests are lambdas, so a text is cut out, parsed or
 * logged only when the loop reaches its row and finds the flag on. Text comparisons ignore case,
 * and numeric ones go through ReadDecimal.
 */
#include "storflash/customized_check.h"

#include <algorithm>
#include <functional>

#include "common/decimal_text.h"
#include "common/wide_text.h"

namespace storflash {
namespace {

constexpr char kFunction[] = "CStorFlashDlg::bCustomizedCheck";
constexpr wchar_t kSupportUasp[] = L"support UASP";
// Firmware whose "AA" part of YYMMDDAABBCC is at least this supports UASP.
constexpr int kFirstUaspFirmware = 80;
// Counted from 0: in "140821800001" the two digits at 6 are "80".
constexpr std::size_t kUaspDigitsAt = 6;
constexpr std::size_t kUaspDigits = 2;

// A part of a text as a clamping substring operation takes it: a start beyond the end gives nothing, a
// length past the end stops there.
std::wstring Part(const std::wstring& text, int start, int length) {
    // A negative start becomes 0 and a negative length gives an empty text. The return below also
    // keeps substr from throwing, which it does for a start beyond the end.
    const std::size_t from = static_cast<std::size_t>(std::max(start, 0));
    if (from >= text.size()) return {};
    return text.substr(from, static_cast<std::size_t>(std::max(length, 0)));
}

void LogChipTexts(common::DebugLog& log, const std::wstring& device, const std::wstring& expected, bool differ) {
    log.Msg(L"\r\n%S:%d: -****- ChipTypeDev:[%s]", kFunction, __LINE__, device);
    log.Msg(L"\r\n%S:%d: -****- ChipTypeINI:[%s]", kFunction, __LINE__, expected);
    if (differ) log.Msg(L"\r\n%S:%d: -****- ChipType:ERROR!", kFunction, __LINE__);
}

}  // namespace

bool CustomizedCheck(const DEV_ENTRY& d, const common::UpdateSettings& s, std::wstring& strErrMsg,
                     common::DebugLog& log) {
    using common::EqualsNoCase;
    using common::ReadDecimal;
    struct Check {
        std::uint8_t flag;
        std::function<bool()> passes;
        const wchar_t* failure;
    };
    // The order of the rows decides which message is reported when several checks would fail. The
    // lambdas hold references to the arguments, so the table must not outlive this call.
    const Check checks[] = {
        {s.bCheckFWVersion, [&] { return EqualsNoCase(d.m_strFWVersion, s.strCheckFWVersion); },
         L"FW version is not correct"},
        {s.bCheckChipType,
         [&] {
             const bool same = EqualsNoCase(d.m_strChipType, s.strChipType);
             LogChipTexts(log, d.m_strChipType, s.strChipType, !same);
             return same;
         },
         L"ChipType:ERROR! Firmware Update Process Failed."},
        {s.bCheckMinorByteOfChipType,
         [&] {
             const bool same = EqualsNoCase(d.m_strChipTypeMinor, s.strMinorByteOfChipType);
             LogChipTexts(log, d.m_strChipTypeMinor, s.strMinorByteOfChipType, !same);
             return same;
         },
         L"Chip Type is not correct"},
        {s.bCheckMinorByteOfChipTypeBiggerThen,
         [&] { return ReadDecimal(d.m_strChipTypeMinor) >= ReadDecimal(s.strMinorByteOfChipTypeBiggerThen); },
         L"Chip Type is not correct"},
        {s.bCheckManufactureString, [&] { return EqualsNoCase(d.m_strManufacturer, s.strManufactureString); },
         L"Manufacturer string is not correct"},
        {s.bCheckProductString, [&] { return EqualsNoCase(d.m_strProduct, s.strProductString); },
         L"Product string is not correct"},
        {s.bCheckVID, [&] { return EqualsNoCase(d.m_strVID, s.strVID); }, L"VID is not correct"},
        {s.bCheckPID, [&] { return EqualsNoCase(d.m_strPID, s.strPID); }, L"PID is not correct"},
        {s.bCheckPartOfFWVersion,
         [&] {
             // With start 8 and length 4, "140821800001" yields "0001". A version that was not
             // read is empty and yields an empty part.
             const std::wstring part = Part(d.m_strFWVersion, ReadDecimal(s.strStartAddressOfPartOfFWVersion),
                                            ReadDecimal(s.strPartOfFWVersionLength));
             return EqualsNoCase(part, s.strPartOfFWVersion);
         },
         L"Customer ID is not correct"},
        {s.bCheckBoundingOption,
         [&] {
             // Passes at once unless the option asks for UASP. If it does, "140821790001" fails,
             // as 79 is below 80, and "140821800001" passes.
             return !EqualsNoCase(s.strBoundingOption1, kSupportUasp) ||
                    ReadDecimal(Part(d.m_strFWVersion, kUaspDigitsAt, kUaspDigits)) >= kFirstUaspFirmware;
         },
         L"Chip Type is not correct (Do Not support UASP)"},
    };
    for (const Check& check : checks) {
        // The flag is tested first, so a check that is off neither runs nor logs.
        if (check.flag == 0 || check.passes()) continue;
        strErrMsg = check.failure;
        return false;
    }
    // strErrMsg is left as it came in, so it has a meaning only after false.
    return true;
}

}  // namespace storflash
