// The resource script reader, line by line: which lines it takes as a dialog's head, its caption, its
// controls, string table entries and id definitions, and which it passes over.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/adapter/rc_script.h"

namespace {

// What was read, in a line per item: "dialog ID caption TEXT", "control ID TEXT x,y,w,h [flags]",
// "string ID TEXT".
std::string Described(const sim::RcScript& rc) {
    // Cuts each wide character to one char, which keeps the text only while the cases stay within
    // ASCII.
    auto narrow = [](const std::wstring& text) {
        std::string out;
        for (wchar_t c : text) out.push_back(static_cast<char>(c));
        return out;
    };
    // The order is fixed whatever the script's own order: captions, then controls, then strings.
    // An expected text with several kinds of item has to follow it.
    std::string out;
    // A dialog shows up here only through its caption. That is why the dialog head cases all carry
    // a CAPTION line: if the head is not taken, the caption belongs to no dialog and the result is
    // empty.
    for (const auto& [id, caption] : rc.dialogCaptions) out += "dialog " + std::to_string(id) + " caption " + narrow(caption) + "\n";
    // A dialog without controls adds no line, so a control line that was passed over leaves an
    // empty result, not a bare dialog.
    for (const auto& [id, controls] : rc.dialogs) {
        for (const sim::RcControl& c : controls) {
            // Flags are written only when they differ from a plain visible control, in the order
            // hidden, progress, percent, button. An empty text leaves two spaces in a row, as in
            // "control -1  5,6,7,8 in 102".
            out += "control " + std::to_string(c.id) + " " + narrow(c.text) + " " + std::to_string(c.x) + "," +
                   std::to_string(c.y) + "," + std::to_string(c.width) + "," + std::to_string(c.height) +
                   (c.visible ? "" : " hidden") + (c.progress ? " progress" : "") + (c.percentText ? " percent" : "") +
                   (c.button ? " button" : "") + " in " + std::to_string(id) + "\n";
        }
    }
    for (const auto& [id, text] : rc.strings) out += "string " + std::to_string(id) + " " + narrow(text) + "\n";
    return out;
}

// One script with the definitions it is read against; an empty `read` means that nothing at all
// was taken from it.
struct LineCase {
    const char* name;
    std::string defines;
    std::string script;
    std::string read;  // as Described gives it
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages; without
// it the struct would be dumped as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class RcScriptLineTest : public ::testing::TestWithParam<LineCase> {};

// The parser takes the script first and the definitions second, the reverse of their order in
// LineCase. Both are std::string, so the compiler would not notice a swap.
TEST_P(RcScriptLineTest, ReadsWhatTheLineSays) {
    EXPECT_EQ(Described(sim::ParseRcScript(GetParam().script, GetParam().defines)), GetParam().read);
}

// IDOK and IDC_NONE are left out on purpose of the cases: IDOK still reads as 1, so the reader
// knows it without a definition, while IDC_NONE is unknown and reads as -1.
const std::string kIds = "#define IDD_MAIN 102\n#define IDC_STATUS 1003\n#define IDS_ABOUT 101\n";

// Dialog 102, whose body is `lines`.
std::string Dialog(const std::string& lines) { return "102 DIALOGEX 0, 0, 287, 195\nBEGIN\n" + lines + "END\n"; }

// A malformed control line is dropped whole: a doubled quote, a missing space after the kind, a
// lone minus as id or a carriage return before the line feed each give an empty result. An id name
// without a usable definition does not drop the control but gives it id -1, so "#define IDC_STATUS
// -x" yields "control -1 a 1,2,3,4", whereas "12abc" yields 12 from its leading digits. Text after
// a complete caption, string or definition is ignored. Controls and strings count only between
// BEGIN and END.
INSTANTIATE_TEST_SUITE_P(
    Lines, RcScriptLineTest,
    ::testing::Values(
        // dialog heads: DIALOG or DIALOGEX as a whole word after the dialog's name
        LineCase{"head_dialogex", kIds, "IDD_MAIN DIALOGEX 0, 0, 1, 1\nCAPTION \"Main\"\n", "dialog 102 caption Main\n"},
        LineCase{"head_dialog_then_comma", kIds, " IDD_MAIN\tDIALOG,0\nCAPTION \"Main\"\n", "dialog 102 caption Main\n"},
        LineCase{"head_at_line_end", kIds, "102 DIALOG\nCAPTION \"Main\"\n", "dialog 102 caption Main\n"},
        LineCase{"head_longer_word", kIds, "IDD_MAIN DIALOGEXTRA 0\nCAPTION \"Main\"\n", ""},
        LineCase{"head_without_space", kIds, "IDD_MAINDIALOGEX 0\nCAPTION \"Main\"\n", ""},
        LineCase{"head_lower_case", kIds, "IDD_MAIN dialogex 0\nCAPTION \"Main\"\n", ""},
        // captions
        LineCase{"caption_spaced", kIds, "IDD_MAIN DIALOGEX 0\n  CAPTION\t\"Hub \\ Flash\" more\n", "dialog 102 caption Hub \\ Flash\n"},
        LineCase{"caption_without_space", kIds, "IDD_MAIN DIALOGEX 0\nCAPTION\"Main\"\n", ""},
        LineCase{"caption_unterminated", kIds, "IDD_MAIN DIALOGEX 0\nCAPTION \"Main\n", ""},
        // controls
        LineCase{"control_by_name", kIds, Dialog("    CTEXT \"Update Status\", IDC_STATUS, 7, 7, 273, 22\n"),
                 "control 1003 Update Status 7,7,273,22 in 102\n"},
        LineCase{"control_without_spaces", kIds, Dialog("LTEXT \"a\",1000,1,2,3,4\n"), "control 1000 a 1,2,3,4 in 102\n"},
        LineCase{"control_spaces_before_commas", kIds, Dialog("LTEXT \"a\" , 1000 , 1 , 2 , 3 , 4\n"),
                 "control 1000 a 1,2,3,4 in 102\n"},
        LineCase{"control_negative_id", kIds, Dialog("CONTROL \"\", -1, \"Static\", WS_CHILD, 5, 6, 7, 8\n"),
                 "control -1  5,6,7,8 in 102\n"},
        LineCase{"control_unknown_name", kIds, Dialog("LTEXT \"a\", IDC_NONE, 1, 2, 3, 4\n"), "control -1 a 1,2,3,4 in 102\n"},
        LineCase{"control_flags", kIds,
                 Dialog("DEFPUSHBUTTON \"OK\", IDOK, 1, 2, 3, 4, NOT WS_VISIBLE\n"
                        "CONTROL \"\", 1002, \"msctls_progress32\", WS_BORDER, 7, 33, 273, 12\n"
                        "CONTROL \"\", 1004, \"TextProgressBar\", WS_BORDER, 7, 47, 273, 12\n"),
                 "control 1 OK 1,2,3,4 hidden button in 102\ncontrol 1002  7,33,273,12 progress in 102\n"
                 "control 1004  7,47,273,12 progress percent in 102\n"},
        LineCase{"control_line_break_at_end", kIds, Dialog("LTEXT \"a\", 1000, 1, 2, 3, 4\r\n"), ""},
        LineCase{"control_doubled_quote", kIds, Dialog("LTEXT \"a\"\"b\", 1000, 1, 2, 3, 4\n"), ""},
        LineCase{"control_without_space_after_kind", kIds, Dialog("LTEXT\"a\", 1000, 1, 2, 3, 4\n"), ""},
        LineCase{"control_minus_without_id", kIds, Dialog("LTEXT \"a\", -, 1, 2, 3, 4\n"), ""},
        LineCase{"control_without_place", kIds, Dialog("LTEXT \"a\", 1000\n"), ""},
        LineCase{"control_outside_a_body", kIds, "IDD_MAIN DIALOGEX 0\nLTEXT \"a\", 1000, 1, 2, 3, 4\n", ""},
        // string table entries
        LineCase{"string_by_name", kIds, "STRINGTABLE\nBEGIN\n    IDS_ABOUT \"&About HubFlash...\"\nEND\n",
                 "string 101 &About HubFlash...\n"},
        LineCase{"string_by_number", kIds, "STRINGTABLE\nBEGIN\n7 \"seven\" trailing\nEND\n", "string 7 seven\n"},
        LineCase{"string_without_space", kIds, "STRINGTABLE\nBEGIN\nIDS_ABOUT\"x\"\nEND\n", ""},
        LineCase{"string_after_the_table", kIds, "STRINGTABLE\nBEGIN\nEND\nIDS_ABOUT \"x\"\n", ""},
        // id definitions
        LineCase{"define_spaced_negative", "  #define\tIDC_STATUS   -7 // a note\n", Dialog("LTEXT \"a\", IDC_STATUS, 1, 2, 3, 4\n"),
                 "control -7 a 1,2,3,4 in 102\n"},
        LineCase{"define_digits_then_text", "#define IDC_STATUS 12abc\n", Dialog("LTEXT \"a\", IDC_STATUS, 1, 2, 3, 4\n"),
                 "control 12 a 1,2,3,4 in 102\n"},
        LineCase{"define_minus_without_digits", "#define IDC_STATUS -x\n", Dialog("LTEXT \"a\", IDC_STATUS, 1, 2, 3, 4\n"),
                 "control -1 a 1,2,3,4 in 102\n"},
        LineCase{"define_without_space", "#defineIDC_STATUS 7\n", Dialog("LTEXT \"a\", IDC_STATUS, 1, 2, 3, 4\n"),
                 "control -1 a 1,2,3,4 in 102\n"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
