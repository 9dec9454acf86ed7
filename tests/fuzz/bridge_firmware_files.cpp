// The bridge's firmware files over any bytes and names: a firmware file's name gives a version of at most
// 12 characters taken from it; a plain file becomes a working image of its bytes framed by the low 16
// bits of its length, the code of the bridge's chip type and their checksum (refused for a chip type
// without a code), which the bridge's boot ROM accepts whenever that length holds the file, and the
// configuration ROM file is the configuration block followed by that image; every flag byte names a chip
// type with a code; the boot ROM's check of any EEPROM content stays within it and accepts only an image
// whose frame it holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "common/wide_text.h"
#include "sim/devices/bridge_firmware.h"
#include "storflash/bridge_contract.h"
#include "storflash/chip_type.h"
#include "storflash/firmware_file.h"
#include "storflash/utility.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_system.h"

namespace {

using namespace storflash;

constexpr wchar_t kFirmwareName[] = L"130319033915.bin";
constexpr wchar_t kConfigRomPath[] = L"C:\\Bridge\\Temp\\Config_130319033915.bin";
constexpr wchar_t kWorkingImagePath[] = L"C:\\Bridge\\Temp\\TempBinData.bin";
constexpr std::size_t kLargestFirmware = 70000;  // past what the length field holds
const wchar_t* const kChipTypeTexts[] = {L"00",  L"001_B0", L"001", L"010", L"011",   L"101",
                                         L"110", L"111",    L"100", L"",    L"001_b0"};

void CheckName(const std::wstring& name) {
    const std::wstring version = FirmwareVersionOfName(name);
    FUZZ_CHECK(version.size() <= 12);
    FUZZ_CHECK(version.find(L'_') == std::wstring::npos);
    FUZZ_CHECK(common::ReplaceAll(name, L"_", L"").find(version) != std::wstring::npos);
    FUZZ_CHECK(IsCombinedFirmwareFile(name) == (name.find(L"Config_") != std::wstring::npos));
    FirmwareFitsChipD(name, 0);
}

void CheckBootRom(const os::Bytes& eeprom, std::uint8_t code) {
    const sim::BridgeImageCheck check = sim::CheckBridgeImage(eeprom, code);
    if (!check.valid) {
        FUZZ_CHECK(!check.problem.empty());
        return;
    }
    FUZZ_CHECK(check.length > 0 && check.length + kWorkingLengthFieldSize + kWorkingTrailerSize <= eeprom.size());
    FUZZ_CHECK(check.code == code && eeprom[kWorkingLengthFieldSize + check.length] == code);
    FUZZ_CHECK(eeprom[kWorkingLengthFieldSize + check.length + 1] ==
               WorkingImageChecksum(eeprom.data() + kWorkingLengthFieldSize, check.length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    const ChipType type = DecodeChipType(flags);
    FUZZ_CHECK(type.letter.size() == 1 && type.letter[0] >= L'A' && type.letter[0] <= L'G');
    FUZZ_CHECK(ChipTypeCode(type.fwAndChipType).has_value());
    FUZZ_CHECK(sim::BridgeChipCode(flags) == *ChipTypeCode(type.fwAndChipType));

    const std::string nameBytes = input.ConsumeRandomLengthString(64);
    CheckName(fuzz::WideText(reinterpret_cast<const std::uint8_t*>(nameBytes.data()), nameBytes.size()));

    fuzz::LoggedPc logged;
    tests::SimulatedPc& pc = logged.pc;
    // StorFlash runs from C:\Bridge.
    pc.machine.os().programDir = L"C:\\Bridge";
    pc.program = L"StorFlash";
    pc.addDirectory(L"C:\\Bridge");
    logged.run([&](os::System& system, common::DebugLog& log) {
        CUtility utility(system, log);
        const bool knownType = input.ConsumeBool();
        utility.m_strFWAndChipType = knownType ? type.fwAndChipType : input.PickValueInArray(kChipTypeTexts);
        for (std::uint8_t& byte : utility.m_ucConfigBlock) byte = input.ConsumeIntegral<std::uint8_t>();
        utility.m_strFWBinFilePath = std::wstring(L"C:\\Bridge\\") + kFirmwareName;
        const bool large = input.ConsumeProbability<float>() < 0.01f;
        os::Bytes firmware = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
        if (large) firmware.resize(input.ConsumeIntegralInRange<std::size_t>(0xFFF0, kLargestFirmware), 0x5A);
        const bool present = input.ConsumeBool();
        if (present) pc.putFile(utility.m_strFWBinFilePath, firmware);

        const std::optional<std::uint8_t> code = ChipTypeCode(utility.m_strFWAndChipType);
        const bool made = utility.vCreateConfigRomFile(kFirmwareName);
        FUZZ_CHECK(made == (present && code.has_value()));
        if (made) {
            const auto image = pc.contents(kWorkingImagePath);
            FUZZ_CHECK(image && *image == sim::MakeBridgeWorkingImage(firmware, *code));
            FUZZ_CHECK((*image)[0] == (firmware.size() & 0xFF) && (*image)[1] == ((firmware.size() >> 8) & 0xFF));
            const auto rom = pc.contents(kConfigRomPath);
            FUZZ_CHECK(rom && rom->size() == kConfigBlockSize + image->size());
            FUZZ_CHECK(std::equal(utility.m_ucConfigBlock.begin(), utility.m_ucConfigBlock.end(), rom->begin()));
            FUZZ_CHECK(std::equal(image->begin(), image->end(), rom->begin() + kConfigBlockSize));
            const sim::BridgeImageCheck boot = sim::CheckBridgeImage(*image, *code);
            if (!firmware.empty() && firmware.size() < 0xFFFF) FUZZ_CHECK(boot.valid && boot.length == firmware.size());
            CheckBootRom(*image, *code);
            FUZZ_CHECK(utility.vDeleteTempFile(kFirmwareName));
            FUZZ_CHECK(!pc.exists(kWorkingImagePath) && !pc.exists(kConfigRomPath));
        }
    });

    const auto expectedCode = input.ConsumeIntegral<std::uint8_t>();
    CheckBootRom(input.ConsumeRemainingBytes<std::uint8_t>(), expectedCode);
    return 0;
}
