// The hub tables with what a device reports: names of any length and content kept in their fixed arrays
// (cut, always terminated), identification bytes shown as a version text that reads back as the same
// bytes, list indexes from byte counters found only among the listed entries, and a cleared list empty.
#include <fuzzer/FuzzedDataProvider.h>

#include <cwchar>
#include <string>

#include "hubflash/hub_tables.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    hubflash::DRIVER_INFO info;
    hubflash::HubList list;

    const std::uint8_t depth = input.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t ports = input.ConsumeIntegral<std::uint8_t>();
    const std::uint8_t port = input.ConsumeIntegral<std::uint8_t>();
    FUZZ_CHECK(hubflash::ucCalcPositionIndex(depth, ports, port) == ((depth * ports + port) & 0xFF));

    std::uint8_t identification[16];
    for (auto& b : identification) b = input.ConsumeIntegral<std::uint8_t>();
    const std::wstring version = hubflash::strFirmwareVersionText(identification);
    FUZZ_CHECK(version.size() == 12);
    for (std::size_t i = 0; i < 6; ++i) {
        const unsigned parsed = static_cast<unsigned>(std::wcstoul(version.substr(2 * i, 2).c_str(), nullptr, 16));
        FUZZ_CHECK(parsed == identification[i]);
    }
    for (wchar_t c : version) FUZZ_CHECK((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'));

    const std::size_t listed = input.ConsumeIntegralInRange<std::size_t>(0, hubflash::kMaxHubListEntries);
    list.entries.resize(listed);
    const std::size_t index = input.ConsumeIntegral<std::uint8_t>();
    FUZZ_CHECK((list.entry(index) != nullptr) == (index < listed));
    if (auto* entry = list.entry(index)) {
        entry->ucListIndex = static_cast<std::uint8_t>(index);
        entry->m_strFWVersion = version;
        list.dwHubCount = static_cast<std::uint32_t>(index + 1);
    }

    while (input.remaining_bytes() > 0) {
        const std::string bytes = input.ConsumeRandomLengthString(2 * hubflash::kDriverInfoTextChars + 40);
        std::wstring text;
        for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
            text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[k]) |
                                                (static_cast<unsigned char>(bytes[k + 1]) << 8)));
        }
        info.DriverName = text;
        const std::wstring kept = info.DriverName.str();
        const std::wstring expected = text.substr(0, std::min(text.find(L'\0'), hubflash::kDriverInfoTextChars - 1));
        FUZZ_CHECK(kept == expected);
        FUZZ_CHECK(info.DriverName.empty() == expected.empty());
    }

    list.clear();
    FUZZ_CHECK(list.dwHubCount == 0 && list.entry(0) == nullptr);
    return 0;
}
