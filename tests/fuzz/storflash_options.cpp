// StorFlash's command line: any text is read without harm; help is recognised exactly when "/?" stands in
// it and then nothing else is taken; "/S" is recognised exactly when it stands in the text; the version
// option is recognised exactly when "/C:" or "/E:" stands in what "/S" leaves, takes out at most its 15
// characters from where it stands and nothing else, and its version is a part of them no longer than 12;
// joining the command line drops exactly its tabs and line feeds.
#include <algorithm>
#include <string>

#include "common/wide_text.h"
#include "storflash/options.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

bool Holds(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

bool Same(const storflash::StorFlashOptions& a, const storflash::StorFlashOptions& b) {
    return a.bShowHelp == b.bShowHelp && a.bSilent == b.bSilent && a.bCheckFW == b.bCheckFW &&
           a.bEnableHub == b.bEnableHub && a.strChkFWVersion == b.strChkFWVersion && a.strRemaining == b.strRemaining;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring line = fuzz::WideText(data, size);

    const std::wstring joined = storflash::JoinCommandLine(line);
    FUZZ_CHECK(joined.size() == static_cast<std::size_t>(std::count_if(
                                    line.begin(), line.end(), [](wchar_t c) { return c != L'\t' && c != L'\n'; })));
    FUZZ_CHECK(joined.find_first_of(L"\t\n") == std::wstring::npos);
    // What is kept keeps its order.
    std::size_t at = 0;
    for (wchar_t c : joined) {
        at = line.find(c, at);
        FUZZ_CHECK(at != std::wstring::npos);
        ++at;
    }

    const std::wstring text = common::UpperCase(joined);
    const storflash::StorFlashOptions o = storflash::ParseStorFlashOptions(text);
    FUZZ_CHECK(Same(storflash::ParseStorFlashOptions(text), o));
    FUZZ_CHECK(o.bShowHelp == Holds(text, L"/?"));
    if (o.bShowHelp) {
        FUZZ_CHECK(!o.bSilent && !o.bCheckFW && !o.bEnableHub && o.strChkFWVersion.empty() && o.strRemaining == text);
        return 0;
    }
    FUZZ_CHECK(o.bSilent == Holds(text, L"/S"));
    const std::wstring afterSilent = common::ReplaceAll(text, L"/S", L"");
    const bool check = Holds(afterSilent, L"/C:");
    const bool enable = !check && Holds(afterSilent, L"/E:");
    FUZZ_CHECK(o.bCheckFW == (check || enable));
    FUZZ_CHECK(o.bEnableHub == enable);
    FUZZ_CHECK(o.strChkFWVersion.size() <= 12);
    if (!o.bCheckFW) {
        FUZZ_CHECK(o.strRemaining == afterSilent && o.strChkFWVersion.empty());
        return 0;
    }
    // The option's characters are cut out where it stands: the rest of the text is untouched around them.
    const std::size_t option = afterSilent.find(check ? L"/C:" : L"/E:");
    const std::wstring taken = afterSilent.substr(option, 15);
    FUZZ_CHECK(o.strRemaining.size() + taken.size() == afterSilent.size());
    FUZZ_CHECK(o.strRemaining == afterSilent.substr(0, option) + afterSilent.substr(option + taken.size()));
    FUZZ_CHECK(taken.find(o.strChkFWVersion, 3) != std::wstring::npos);
    FUZZ_CHECK(o.strChkFWVersion == common::Trim(o.strChkFWVersion));
    return 0;
}
