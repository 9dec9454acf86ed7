#include "sim/scenarios/scenario.h"

#include <codecvt>
#include <locale>
#include <stdexcept>

#include "os/registry.h"
#include "sim/machine/model_kinds.h"
#include "sim/devices/hub_firmware.h"
#include "sim/machine/json_number.h"
#include "sim/machine/json_text.h"
#include "sim/scenarios/usb_bridge_scenario.h"

namespace sim {

std::wstring Widen(const std::string& utf8) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> convert;
    return convert.from_bytes(utf8);
}

std::string Narrow(const std::wstring& text) {
    std::wstring_convert<std::codecvt_utf8<wchar_t>> convert;
    return convert.to_bytes(text);
}

namespace {

using nlohmann::json;

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error("scenario: " + what); }

os::Bytes ParseHex(const std::string& text) {
    os::Bytes out;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    if (digits.size() % 2) Bad("odd number of hexadecimal digits in \"" + text + "\"");
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

FileVersion ParseVersion(const std::string& text) {
    FileVersion v;
    int part = 0;
    std::size_t pos = 0;
    while (part < 4 && pos <= text.size()) {
        std::size_t dot = text.find('.', pos);
        const std::string number = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            Bad("file version \"" + text + "\" is not four numbers");
        }
        v.parts[part++] = WholeNumberText<std::uint16_t>(number, "file version \"" + text + "\" part");
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    if (part != 4) Bad("file version \"" + text + "\" is not four numbers");
    return v;
}

std::uint16_t ParseId(const json& f, const char* key) {
    const std::string text = f.value(key, "0");
    std::size_t used = 0;
    const unsigned long v = std::stoul(text, &used, 16);
    if (used != text.size() || v > 0xFFFF) Bad(std::string(key) + " \"" + text + "\" is not 1 to 4 hexadecimal digits");
    return static_cast<std::uint16_t>(v);
}

// A hub firmware file made to order: {"version": "...", "size": 24576, "form": "plain|framed|config|package",
// "a2": true, "config_seed": 1, "package_config": false, "vid": "7408", "pid30": "0", "pid20": "0",
// "manufacturer": ""}.
os::Bytes HubFirmwareFile(const json& f) {
    FirmwareFileSpec spec;
    const std::string version = f.at("version").get<std::string>();
    const auto parsed = ParseVersionText(version);
    if (!parsed) Bad("firmware version \"" + version + "\" is not 12 hexadecimal digits");
    spec.version = *parsed;
    if (f.contains("size")) spec.size = WholeNumber<std::size_t>(f.at("size"), "firmware size");
    const std::string form = f.value("form", "plain");
    const auto parsedForm = ParseFirmwareForm(form);
    if (!parsedForm) Bad("unknown firmware form \"" + form + "\"");
    spec.form = *parsedForm;
    if (f.contains("a2")) spec.a2 = f.at("a2").get<bool>();
    if (f.contains("config_seed")) spec.configSeed = WholeNumber<std::uint32_t>(f.at("config_seed"), "firmware config_seed");
    spec.packageConfig = f.value("package_config", false);
    spec.target.vendorId = ParseId(f, "vid");
    spec.target.productId30 = ParseId(f, "pid30");
    spec.target.productId20 = ParseId(f, "pid20");
    spec.target.manufacturer = f.value("manufacturer", "");
    if (spec.target.manufacturer.size() > 43) Bad("a package's manufacturer text holds at most 43 characters");
    try {
        return MakeFirmwareFile(spec);
    } catch (const std::invalid_argument& e) {
        Bad(e.what());
    }
}

int ParseAnswer(const std::string& text) {
    static const std::pair<const char*, int> kAnswers[] = {{"IDOK", os::kIdOk},         {"IDCANCEL", os::kIdCancel},
                                                           {"IDABORT", os::kIdAbort},   {"IDRETRY", os::kIdRetry},
                                                           {"IDIGNORE", os::kIdIgnore}, {"IDYES", os::kIdYes},
                                                           {"IDNO", os::kIdNo}};
    for (const auto& [name, value] : kAnswers) {
        if (text == name) return value;
    }
    Bad("unknown message-box answer \"" + text + "\"");
}

void LoadOs(Machine& machine, const json& o) {
    auto& os = machine.os();
    if (o.contains("version")) {
        const std::string v = o.at("version").get<std::string>();
        const auto dot = v.find('.');
        if (dot == std::string::npos) Bad("os version \"" + v + "\" is not MAJOR.MINOR");
        os.version.major = WholeNumberText<std::uint32_t>(v.substr(0, dot), "os version \"" + v + "\" major");
        os.version.minor = WholeNumberText<std::uint32_t>(v.substr(dot + 1), "os version \"" + v + "\" minor");
    }
    if (o.contains("platform_id")) os.version.platformId = WholeNumber<std::uint32_t>(o.at("platform_id"), "os platform_id");
    os.wow64 = o.value("wow64", os.wow64);
    if (o.contains("windows_dir")) os.windowsDir = Widen(o.at("windows_dir").get<std::string>());
    if (o.contains("temp_dir")) {
        os.tempDir = Widen(o.at("temp_dir").get<std::string>());
        machine.files().makeDirectories(os.tempDir);  // a user's temporary folder is always there
    }
    if (o.contains("program_dir")) os.programDir = Widen(o.at("program_dir").get<std::string>());
    // 64-bit Windows keeps the 32-bit programs' system folder beside its own.
    if (os.wow64) machine.files().makeDirectories(os.windowsDir + L"\\SysWOW64\\drivers");
    os.configManagerLibrary = o.value("cfgmgr32", os.configManagerLibrary);
    os.shutdownPrivilege = o.value("shutdown_privilege", os.shutdownPrivilege);
}

void LoadFile(Machine& machine, const json& f) {
    auto& files = machine.files();
    const std::wstring path = FileStore::FullPath(Widen(f.at("path").get<std::string>()), L"C:\\");
    if (path.empty()) Bad("bad path " + JsonExcerpt(f.at("path")));
    files.ensureParents(path);
    std::uint32_t error = 0;
    if (f.value("folder", false)) {
        files.ensureParents(path + L"\\x");
    } else if (f.contains("program")) {
        machine.installProgram(path, Widen(f.at("program").get<std::string>()));
    } else {
        os::Bytes data;
        if (f.contains("text")) {
            const std::string t = f.at("text").get<std::string>();
            data.assign(t.begin(), t.end());
        } else if (f.contains("hex")) {
            data = ParseHex(f.at("hex").get<std::string>());
        } else if (f.contains("firmware")) {
            data = HubFirmwareFile(f.at("firmware"));
        } else if (f.contains("bridge_firmware")) {
            data = BridgeFirmwareFile(f.at("bridge_firmware"));
        }
        if (!files.write(path, data, f.value("hidden", false), error)) Bad("cannot write " + JsonExcerpt(f.at("path")));
    }
    if (f.contains("version")) files.setVersion(path, ParseVersion(f.at("version").get<std::string>()));
    if (f.value("read_only", false)) files.setReadOnly(path, true);
    if (f.value("locked", false)) files.setLocked(path, true);
}

void LoadRegistryKey(Machine& machine, const json& k) {
    auto& registry = machine.registry();
    const std::wstring key = Widen(k.at("key").get<std::string>());
    registry.createKey(key);
    for (const auto& v : k.value("values", json::array())) {
        const std::string type = v.value("type", "REG_SZ");
        const json& data = v.at("data");
        std::uint32_t typeCode = 0;
        os::Bytes bytes;
        if (type == "REG_DWORD") {
            typeCode = os::kRegDword;
            bytes = RegistryStore::Dword(WholeNumber<std::uint32_t>(data, "REG_DWORD data"));
        } else if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
            typeCode = type == "REG_SZ" ? os::kRegSz : os::kRegExpandSz;
            bytes = RegistryStore::Text(Widen(data.get<std::string>()));
        } else if (type == "REG_MULTI_SZ") {
            typeCode = os::kRegMultiSz;
            std::vector<std::wstring> texts;
            for (const auto& t : data) texts.push_back(Widen(t.get<std::string>()));
            bytes = RegistryStore::MultiText(texts);
        } else if (type == "REG_BINARY") {
            typeCode = os::kRegBinary;
            bytes = ParseHex(data.get<std::string>());
        } else {
            Bad("unknown registry type \"" + type + "\"");
        }
        registry.set(key, Widen(v.at("name").get<std::string>()), typeCode, bytes);
    }
    if (k.value("unwritable", false)) registry.setUnwritable(key, true);
}

// The hardware: each kind's list, in the order the kinds are built; then the machine powers on.
void LoadModels(Machine& machine, const json& scenario) {
    for (const ModelKind& kind : ModelKinds()) {
        if (!scenario.contains(kind.key)) continue;
        const json& list = scenario.at(kind.key);
        if (!list.is_array()) Bad(std::string(kind.key) + ": expected an array");
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto model = kind.make(machine, list[i], i);
            if (machine.model<DeviceModel>(model->id())) Bad(std::string(kind.key) + ": a second model with the id \"" + model->id() + "\"");
            machine.addModel(std::move(model));
        }
    }
    machine.startModels();
}

}  // namespace

void LoadScenario(Machine& machine, const json& scenario) {
    try {
        if (!scenario.is_object()) Bad("the top level must be an object");
        if (scenario.contains("os")) LoadOs(machine, scenario.at("os"));
        for (const auto& f : scenario.value("files", json::array())) LoadFile(machine, f);
        for (const auto& k : scenario.value("registry", json::array())) LoadRegistryKey(machine, k);
        for (const auto& p : scenario.value("processes", json::array())) {
            machine.addListedProcess(Widen(p.get<std::string>()));
        }
        for (const auto& b : scenario.value("message_boxes", json::array())) {
            machine.boxRules().push_back(
                MessageBoxRule{Widen(b.value("contains", "")), ParseAnswer(b.value("answer", "IDOK"))});
        }
        if (scenario.contains("press_default_button_after_ms")) {
            machine.pressDefaultButtonAfterMs() =
                WholeNumber<std::uint32_t>(scenario.at("press_default_button_after_ms"), "press_default_button_after_ms");
        }
        LoadModels(machine, scenario);
    } catch (const JsonNumberError& e) {
        Bad(e.what());
    } catch (const json::exception& e) {
        Bad(e.what());
    } catch (const std::invalid_argument& e) {
        Bad(std::string("bad number: ") + e.what());
    } catch (const std::out_of_range& e) {
        Bad(std::string("number out of range: ") + e.what());
    }
}

}  // namespace sim
