/*
 * Checks how the settings loader turns the lines of an ini file into the members of
 * UpdateSettings, and how it reports lines or files it cannot use. A test writes the file's bytes
 * to a simulated PC and runs the loader in a process of that machine. It then looks at the
 * returned result, the settings, the message boxes shown and the debug lines. The settings are
 * filled with marker values beforehand, so a member the loader skipped is visible. Two
 * parameterized suites cover accepted values and unknown lines, and single tests cover missing,
 * unreadable, empty and shipped files.
 */
#include "common/ini_settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "os/ui.h"
#include "tests/support/simulated_pc.h"
#include "tests/support/source_tree.h"

namespace {

using common::UpdateSettings;

const std::wstring kPath = L"C:\\Program\\VLM473xFWUpg.ini";

// Every member starts from a value that no file in these tests writes, so a test can tell a value that
// was read from one that was left alone.
UpdateSettings Untouched() {
    UpdateSettings s;
    // The flags read in these tests come out as 0, 1 or 255, so 9 can only mean that nothing was
    // written. A flag added to UpdateSettings must join this list, or a skipped read would look
    // the same as its default value.
    for (std::uint8_t* flag : {&s.bCheckFWVersion, &s.bCheckChipType, &s.bCheckMinorByteOfChipType,
                               &s.bCheckProductString, &s.bCheckManufactureString, &s.bCheckVID, &s.bCheckPID,
                               &s.bCheckPartOfFWVersion, &s.bCheckBoundingOption,
                               &s.bCheckMinorByteOfChipTypeBiggerThen, &s.bEnableRelinkToRomCode,
                               &s.bEnableRelinkAfterFWUpg, &s.bRegEditEnable})
        *flag = 9;
    for (std::wstring* text :
         {&s.strCheckFWVersion, &s.strChipType, &s.strMinorByteOfChipType, &s.strManufactureString,
          &s.strProductString, &s.strVID, &s.strPID, &s.strPartOfFWVersion, &s.strBoundingOption1,
          &s.strBoundingOption2, &s.strStartAddressOfPartOfFWVersion, &s.strPartOfFWVersionLength,
          &s.strMinorByteOfChipTypeBiggerThen, &s.strRegEditSubkey, &s.strRegEditKeyname, &s.strRegEditType,
          &s.strRegEditValue})
        *text = L"untouched";
    return s;
}

class IniSettingsTest : public ::testing::Test {
protected:
    // Loads the file in a process of the machine, which shows its boxes; `box` false: the caller has none.
    bool load(const std::wstring& path = kPath, bool box = true) {
        // The loader runs inside the simulated process, and its result is handed back through the
        // call. The settings are filled in place, so they can be inspected even when the result is
        // false.
        return pc.call([&](os::System& system) {
            common::DebugLog log{system};
            // The tests that count debug lines rely on this level: they expect one line for an
            // unknown key or an unreadable file and none for a missing file.
            log.setLevel(common::kLogErrors);
            // Left empty when the caller has no box. Calling an empty std::function throws, so the
            // loader has to test it before use.
            std::function<void(const std::wstring&, std::uint32_t)> showBox;
            if (box) {
                showBox = [&system](const std::wstring& text, std::uint32_t flags) {
                    system.ui().messageBox(text, L"HubFlash", flags);
                };
            }
            return common::vLoadINIFile(system, log, path, settings, showBox);
        });
    }
    bool loadText(std::string_view text) {
        pc.putFile(kPath, text);
        return load();
    }

    tests::SimulatedPc pc;
    // GoogleTest builds a new fixture for each test, so the markers are fresh every time. Two
    // loads within one test share this object, and the second sees what the first wrote.
    UpdateSettings settings = Untouched();
};

// ----- values as read -----------------------------------------------------------------------------------

struct ValueCase {
    const char* name;
    const char* file;
    // Renders one or more members as a single string, joined by commas where a case checks
    // several, so that flags and texts can share one expected value.
    std::function<std::wstring(const UpdateSettings&)> field;
    std::wstring expected;
};

// GoogleTest finds this operator through the type's namespace and prints the case name on failure.
// Without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const ValueCase& c) { return os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second Test base
// beside the one the fixture already has.
class IniValues : public IniSettingsTest, public ::testing::WithParamInterface<ValueCase> {};

// An accepted file must also stay silent, so a case whose value is right still fails if a box
// appeared.
TEST_P(IniValues, ReadsTheValueAndAcceptsTheFile) {
    const ValueCase& c = GetParam();
    EXPECT_TRUE(loadText(c.file));
    EXPECT_EQ(c.field(settings), c.expected);
    EXPECT_TRUE(pc.machine.boxes().empty());
}

// std::to_wstring prints the byte as a number, so a flag of 255 reads "255" rather than becoming a
// character.
std::wstring Flag(std::uint8_t value) { return std::to_wstring(value); }

// A flag is parsed as a number and cut to its low byte: 256 is 0x100 and becomes 0, -1 becomes
// 255, and text with no leading digits gives 0. A value ends at the first forward slash, even a
// single one, which is why SOFTWARE/VELMORA/FWUpdate leaves SOFTWARE while backslashes survive.
// Only the first equals sign splits the line, blanks around key and value are trimmed, and a known
// key without an equals sign stores an empty value, or 0 for a flag.
INSTANTIATE_TEST_SUITE_P(
    Rules, IniValues,
    ::testing::Values(
        ValueCase{"CommentAfterSlashIsDropped", "fw_version=130319033915 // the shipped version\r\n",
                  [](auto& s) { return s.strCheckFWVersion; }, L"130319033915"},
        ValueCase{"BlanksAroundFlag", "check_vid =  1  \r\n", [](auto& s) { return Flag(s.bCheckVID); }, L"1"},
        ValueCase{"TabsAroundFlag", "\tcheck_pid\t=\t1\t\r\n", [](auto& s) { return Flag(s.bCheckPID); }, L"1"},
        ValueCase{"FlagKeepsLowByteSo256IsOff", "check_pid=256\r\n", [](auto& s) { return Flag(s.bCheckPID); }, L"0"},
        ValueCase{"FlagOfLettersIsOff", "check_pid=on\r\n", [](auto& s) { return Flag(s.bCheckPID); }, L"0"},
        ValueCase{"FlagStopsAtFirstNonDigit", "check_pid=1x\r\n", [](auto& s) { return Flag(s.bCheckPID); }, L"1"},
        ValueCase{"FlagWithSigns", "check_pid=+1\r\ncheck_vid=-1\r\n",
                  [](auto& s) { return Flag(s.bCheckPID) + L"," + Flag(s.bCheckVID); }, L"1,255"},
        ValueCase{"FlagOverflowStopsAtLongMaximum", "check_pid=99999999999\r\n",
                  [](auto& s) { return Flag(s.bCheckPID); }, L"255"},
        ValueCase{"EmptyFlagIsOff", "reg_edit_enable=\r\n", [](auto& s) { return Flag(s.bRegEditEnable); }, L"0"},
        ValueCase{"MixedCaseKey", "Check_VID=1\r\nFW_VERSION=ABC\r\n",
                  [](auto& s) { return Flag(s.bCheckVID) + L"," + s.strCheckFWVersion; }, L"1,ABC"},
        ValueCase{"SectionLinesAnywhere", "vid=1E4B\r\n[regEdit]\r\npid=0C3A\r\n[CHK_ITEM]\r\n  [chk_value]  \r\n",
                  [](auto& s) { return s.strVID + L"," + s.strPID; }, L"1E4B,0C3A"},
        ValueCase{"RegistryPathWithForwardSlashesKeepsFirstPart", "reg_edit_subkey=SOFTWARE/VELMORA/FWUpdate\r\n",
                  [](auto& s) { return s.strRegEditSubkey; }, L"SOFTWARE"},
        ValueCase{"RegistryPathWithBackslashesIsWhole", "reg_edit_subkey=SOFTWARE\\VELMORA\\FWUpdate\r\n",
                  [](auto& s) { return s.strRegEditSubkey; }, L"SOFTWARE\\VELMORA\\FWUpdate"},
        ValueCase{"DuplicateKeyTakesLastValue", "vid=1111\r\nvid=2222\r\n", [](auto& s) { return s.strVID; },
                  L"2222"},
        ValueCase{"LineFeedOnlyLines", "vid=1E4B\nchip_type=C\npid=0C3A",
                  [](auto& s) { return s.strVID + L"," + s.strChipType + L"," + s.strPID; }, L"1E4B,C,0C3A"},
        ValueCase{"TextKeepsInnerBlanks", "product_string=  USB3 Dock DS420  \r\n",
                  [](auto& s) { return s.strProductString; }, L"USB3 Dock DS420"},
        ValueCase{"OnlyTheFirstEqualsSplits", "reg_edit_value=a=b\r\n", [](auto& s) { return s.strRegEditValue; },
                  L"a=b"},
        ValueCase{"EmptyText", "vid=\r\n", [](auto& s) { return s.strVID; }, L""},
        ValueCase{"KeyWithoutEqualsTakesAnEmptyValue", "vid=1E4B\r\nvid\r\nEnableRelinkAfterFWUpg\r\n",
                  [](auto& s) { return s.strVID + L"," + Flag(s.bEnableRelinkAfterFWUpg); }, L",0"},
        ValueCase{"BlankLinesSkipped", "\r\n   \r\n\r\nvid=1E4B\r\n\r\n", [](auto& s) { return s.strVID; }, L"1E4B"},
        ValueCase{"TextIsWidenedByteByByte", "manufacture_string=VELMOR\xC1\r\n",
                  [](auto& s) { return s.strManufactureString; }, L"VELMOR\u00C1"},
        ValueCase{"KeysAbsentFromTheFileAreLeftAlone", "vid=1E4B\r\n",
                  [](auto& s) { return s.strPID + L"," + Flag(s.bCheckPID); }, L"untouched,9"},
        ValueCase{"SimilarKeysStayApart",
                  "check_minor_byte_of_chip_type_BiggerThen=1\r\nminor_byte_of_chip_type_BiggerThen=3\r\n"
                  "minor_byte_of_chip_type=5\r\n",
                  [](auto& s) {
                      // One key is the beginning of another here, so this fails if keys are
                      // matched by prefix. The last number stays 9 because
                      // check_minor_byte_of_chip_type itself is not in the file.
                      return Flag(s.bCheckMinorByteOfChipTypeBiggerThen) + L"," + s.strMinorByteOfChipTypeBiggerThen +
                             L"," + s.strMinorByteOfChipType + L"," + Flag(s.bCheckMinorByteOfChipType);
                  },
                  L"1,3,5,9"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// ----- unknown lines --------------------------------------------------------------------------------------

struct UnknownCase {
    const char* name;
    // The text carries no line ending, because the test adds it when placing the line between two
    // valid ones.
    const char* line;
};

std::ostream& operator<<(std::ostream& os, const UnknownCase& c) { return os << c.name; }

class IniUnknownLines : public IniSettingsTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(IniUnknownLines, FailWithAnEmptyBoxAfterReadingOn) {
    // The bad line sits between vid and pid, so vid shows that earlier values are kept and pid
    // shows that later ones are still read.
    const std::string file = std::string("vid=1E4B\r\n") + GetParam().line + "\r\npid=0C3A\r\n";
    EXPECT_FALSE(loadText(file));

    const std::vector<sim::MessageBoxRecord> boxes = pc.machine.boxes();
    // Stops the test here when the count is wrong, since the next checks index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"");
    EXPECT_EQ(boxes[0].flags, os::kMbOk);
    // Reading went on past the bad line.
    EXPECT_EQ(settings.strVID, L"1E4B");
    EXPECT_EQ(settings.strPID, L"0C3A");
}

// Blank lines are skipped, but a line that is a comment from its first character counts as
// unknown, as does one with an empty key. A comment is accepted only after a value.
INSTANTIATE_TEST_SUITE_P(Rules, IniUnknownLines,
                         ::testing::Values(UnknownCase{"UnknownKey", "check_everything=1"},
                                           UnknownCase{"MisspeltKey", "fw_versoin=130319033915"},
                                           UnknownCase{"UnknownSection", "[chk_more]"},
                                           UnknownCase{"UnknownLineWithoutEquals", "vidd"},
                                           UnknownCase{"CommentLine", "// a comment is no key"},
                                           UnknownCase{"EmptyKey", "=1"}),
                         [](const ::testing::TestParamInfo<UnknownCase>& info) { return std::string(info.param.name); });

// The box belongs to the whole load and not to each bad line: two unknown keys still give one box,
// and vid after them is read.
TEST_F(IniSettingsTest, SeveralUnknownKeysShowOneBox) {
    EXPECT_FALSE(loadText("a=1\r\nb=2\r\nvid=1E4B\r\n"));
    EXPECT_EQ(pc.machine.boxes().size(), 1u);
    EXPECT_EQ(settings.strVID, L"1E4B");
}

TEST_F(IniSettingsTest, UnknownKeyIsNamedInTheLog) {
    EXPECT_FALSE(loadText("bogus_key=1\r\n"));
    const std::vector<std::wstring> lines = pc.debugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(L"bogus_key"), std::wstring::npos) << "line: " << testing::PrintToString(lines[0]);
}

// ----- the file itself ------------------------------------------------------------------------------------

TEST_F(IniSettingsTest, MissingFileFailsQuietly) {
    // A missing file and a missing folder are treated alike. The false result is the only sign, so
    // a caller that wants to tell the user must do so itself.
    EXPECT_FALSE(load(L"C:\\Program\\absent.ini"));
    EXPECT_FALSE(load(L"D:\\no\\folder\\absent.ini"));
    EXPECT_TRUE(pc.machine.boxes().empty());
    EXPECT_TRUE(pc.debugLines().empty());
    EXPECT_EQ(settings, Untouched());
}

TEST_F(IniSettingsTest, UnreadableFileFailsWithTheLogLineAndNoBox) {
    // A folder of the file's name: Windows refuses to open it as a file with "access denied".
    pc.addDirectory(kPath);

    // Unlike a missing file, a file that exists but cannot be opened leaves a log line. Its error
    // code 5 is the Windows code for access denied.
    EXPECT_FALSE(load());
    EXPECT_TRUE(pc.machine.boxes().empty());
    const std::vector<std::wstring> lines = pc.debugLines();
    ASSERT_EQ(lines.size(), 1u);
    const std::wstring head = L"\r\nERR::\r\nUtility::vLoadINIFile:";
    const std::wstring tail = L": vLoadINIFile: strINIFilePath : " + kPath + L" , dwErrorCode 5";
    // Start and end are compared separately, which leaves the text between them open.
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    // If the line were shorter than the tail, the unsigned subtraction below would wrap round and
    // substr would throw, so the length is asserted first.
    ASSERT_GE(lines[0].size(), tail.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
    EXPECT_EQ(settings, Untouched());
}

// A file with no lines is a success that changes nothing, while a missing file leaves the settings
// just as untouched but returns false.
TEST_F(IniSettingsTest, EmptyFileIsAccepted) {
    EXPECT_TRUE(loadText(""));
    EXPECT_EQ(settings, Untouched());
}

// Without a box function the unknown key must still make the load fail, and the load must return
// normally instead of calling the empty function.
TEST_F(IniSettingsTest, CallerWithoutABoxStillGetsFailure) {
    pc.putFile(kPath, "bogus=1\r\n");
    EXPECT_FALSE(load(kPath, false));
}

TEST_F(IniSettingsTest, ShippedTemplateLoadsCleanWithItsValues) {
    // Binary mode keeps the carriage returns, so the loader gets the template's bytes exactly as
    // they are stored.
    std::ifstream in(tests::SourcePath("resources/VLM473xFWUpg.ini"), std::ios::binary);
    ASSERT_TRUE(in) << "settings template missing from the source tree";
    // The extra parentheses round the first iterator keep the compiler from reading this as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    EXPECT_TRUE(loadText(bytes));
    EXPECT_TRUE(pc.machine.boxes().empty());
    EXPECT_TRUE(pc.debugLines().empty());

    UpdateSettings expected;
    // A 0 here still proves that the template has the key, because a missing key would leave the
    // flag at 9.
    expected.bCheckFWVersion = 0;
    expected.bCheckChipType = 1;
    expected.bCheckMinorByteOfChipType = 0;
    expected.bCheckProductString = 0;
    expected.bCheckManufactureString = 0;
    expected.bCheckVID = 0;
    expected.bCheckPID = 0;
    expected.bCheckPartOfFWVersion = 0;
    expected.bCheckBoundingOption = 0;
    expected.bCheckMinorByteOfChipTypeBiggerThen = 0;
    expected.bEnableRelinkToRomCode = 0;
    expected.bEnableRelinkAfterFWUpg = 1;
    expected.strCheckFWVersion = L"130319033915";
    expected.strChipType = L"C";
    expected.strMinorByteOfChipType = L"5";
    expected.strManufactureString = L"VELMORA";
    expected.strProductString = L"USB3 Dock DS420";
    expected.strVID = L"1E4B";
    expected.strPID = L"0C3A";
    expected.strPartOfFWVersion = L"121005010000";
    expected.strBoundingOption1 = L"Support UASP";
    expected.strBoundingOption2 = L"3";
    expected.strStartAddressOfPartOfFWVersion = L"0";
    expected.strPartOfFWVersionLength = L"12";
    expected.strMinorByteOfChipTypeBiggerThen = L"3";
    expected.bRegEditEnable = 0;
    // The path comes through whole because the template writes it with backslashes. A forward
    // slash would end the value after SOFTWARE.
    expected.strRegEditSubkey = L"SOFTWARE\\VELMORA\\FWUpdate";
    expected.strRegEditKeyname = L"VersionNumber";
    expected.strRegEditType = L"REG_SZ";
    expected.strRegEditValue = L"130925211106";
    // Every member is named above, so the template leaves nothing untouched.
    EXPECT_EQ(settings, expected);
}

}  // namespace
