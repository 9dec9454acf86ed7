// The settings file: any bytes read without harm, and what was read, written back as a plain file,
// reads back the same.
#include <string>
#include <utility>

#include "common/ini_settings.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/simulated_pc.h"

namespace {

using S = common::UpdateSettings;
const std::wstring kPath = L"C:\\Program\\VLM473xFWUpg.ini";

// Written builds the file from this table and the next. A setting missing from both is not written
// back, so any value other than its default makes the final comparison fail.
const std::pair<const char*, std::uint8_t S::*> kFlags[] = {
    {"check_fw_version", &S::bCheckFWVersion},
    {"check_chip_type", &S::bCheckChipType},
    {"check_minor_byte_of_chip_type", &S::bCheckMinorByteOfChipType},
    {"check_product_string", &S::bCheckProductString},
    {"check_manufacture_string", &S::bCheckManufactureString},
    {"check_vid", &S::bCheckVID},
    {"check_pid", &S::bCheckPID},
    {"check_part_of_fw_version", &S::bCheckPartOfFWVersion},
    {"check_bounding_option", &S::bCheckBoundingOption},
    {"check_minor_byte_of_chip_type_BiggerThen", &S::bCheckMinorByteOfChipTypeBiggerThen},
    {"EnableRelinkToRomCode", &S::bEnableRelinkToRomCode},
    {"EnableRelinkAfterFWUpg", &S::bEnableRelinkAfterFWUpg},
    {"reg_edit_enable", &S::bRegEditEnable},
};
const std::pair<const char*, std::wstring S::*> kTexts[] = {
    {"fw_version", &S::strCheckFWVersion},
    {"chip_type", &S::strChipType},
    {"minor_byte_of_chip_type", &S::strMinorByteOfChipType},
    {"manufacture_string", &S::strManufactureString},
    {"product_string", &S::strProductString},
    {"vid", &S::strVID},
    {"pid", &S::strPID},
    {"part_of_fw_version", &S::strPartOfFWVersion},
    {"bounding_option1", &S::strBoundingOption1},
    {"bounding_option2", &S::strBoundingOption2},
    {"start_address_of_part_of_fw_version", &S::strStartAddressOfPartOfFWVersion},
    {"part_of_fw_version_length", &S::strPartOfFWVersionLength},
    {"minor_byte_of_chip_type_BiggerThen", &S::strMinorByteOfChipTypeBiggerThen},
    {"reg_edit_subkey", &S::strRegEditSubkey},
    {"reg_edit_keyname", &S::strRegEditKeyname},
    {"reg_edit_type", &S::strRegEditType},
    {"reg_edit_value", &S::strRegEditValue},
};

// Replaces the file at kPath, then loads it inside a process of the simulated PC. The return value
// is the loader's own verdict.
bool Load(tests::SimulatedPc& pc, const os::Bytes& file, S& settings) {
    pc.putFile(kPath, file);
    return pc.call([&](os::System& system) {
        common::DebugLog log(system);
        return common::vLoadINIFile(system, log, kPath, settings, nullptr);
    });
}

// Every key once, as the file format writes it.
os::Bytes Written(const S& settings) {
    std::string text = "[chk_item]\r\n";
    for (const auto& [name, flag] : kFlags) text += std::string(name) + "=" + std::to_string(settings.*flag) + "\r\n";
    for (const auto& [name, member] : kTexts) {
        text += std::string(name) + "=";
        // The narrowing loses nothing, because the target has already checked that each character
        // is at most 0xFF.
        for (wchar_t c : settings.*member) text.push_back(static_cast<char>(c));
        text += "\r\n";
    }
    return os::Bytes(text.begin(), text.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tests::SimulatedPc pc;
    S first;
    // The verdict is ignored here, as arbitrary bytes may be refused; the settings left behind
    // must still pass the checks below.
    Load(pc, os::Bytes(data, data + size), first);
    for (const auto& [name, member] : kTexts) {
        // A value is one line, trimmed and cut before a comment; its characters are the file's bytes.
        const std::wstring& value = first.*member;
        // A slash or line break inside a value would not survive the round trip: "ab/cd" written
        // back would be cut to "ab" on the second load.
        FUZZ_CHECK(value.find(L'/') == std::wstring::npos && value.find(L'\n') == std::wstring::npos);
        // For an empty input this demands that each text is empty, so it also covers the defaults.
        FUZZ_CHECK(value.size() <= size);
        for (wchar_t c : value) FUZZ_CHECK(c >= 0 && c <= 0xFF);
    }
    // A fresh object, so that equality cannot come from values left over from the first load. This
    // time the load must succeed, since the file is well formed.
    S second;
    FUZZ_CHECK(Load(pc, Written(first), second));
    FUZZ_CHECK(second == first);
    return 0;
}
