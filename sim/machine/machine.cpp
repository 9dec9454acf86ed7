/*
 * Starts programs as simulated processes and drives them on the scheduler's virtual clock until
 * they end or hang. A run makes sure the program's file exists, creates a process record with its
 * SimProcess, spawns the main thread and then lets finishRun() turn the scheduler. However a
 * process ends, endProcess() notes the outcome in its record, which stays in the list afterwards.
 * Hardware models are started together once and singly from then on. Message boxes, traces and
 * device requests are kept as records for later reports.
 */
#include "sim/machine/machine.h"

#include <algorithm>

#include "sim/machine/device_model.h"
#include "sim/adapter/sim_process.h"

namespace sim {

namespace {
// startProcess() knows a program file by this prefix; the registered name follows it directly.
const char kProgramMark[] = "MZ simulated program: ";
}

// Nobody can have changed os() yet, so the folders made here are those of the default settings.
Machine::Machine(std::filesystem::path sandbox) : files_(std::move(sandbox)) {
    files_.ensureParents(os_.windowsDir + L"\\System32\\drivers\\x");
    files_.ensureParents(os_.tempDir + L"\\x");
}

// A vector does not promise the order in which it destroys its elements, hence the loop. It runs
// while the machine's other members still exist.
Machine::~Machine() {
    // Later models (trees) hold on to earlier ones (the devices on their ports): the later go first.
    while (!models_.empty()) models_.pop_back();
}

void Machine::registerProgram(ProgramInfo program) {
    const std::wstring key = UpperCase(program.name);
    programs_[key] = std::move(program);
}

// The pointer stays good while the machine lives, since entries are never removed; registering the
// same name again changes what it points to.
const ProgramInfo* Machine::program(const std::wstring& name) const {
    auto it = programs_.find(UpperCase(name));
    return it == programs_.end() ? nullptr : &it->second;
}

// Each character is cut to one byte and startProcess() widens it back, so a name must keep to
// characters up to 0xFF to be found again.
os::Bytes Machine::ProgramFileBytes(const std::wstring& programName) {
    std::string text = kProgramMark;
    for (wchar_t c : programName) text += static_cast<char>(c);
    return os::Bytes(text.begin(), text.end());
}

void Machine::installProgram(const std::wstring& fullPath, const std::wstring& programName) {
    files_.ensureParents(fullPath);
    std::uint32_t error = 0;
    files_.write(fullPath, ProgramFileBytes(programName), false, error);
}

// Parsed on the first request and kept by upper-cased name; the reference stays valid as other
// scripts are added. A program without resources gets the parse of two empty texts.
const RcScript& Machine::rcScript(const ProgramInfo& program) {
    auto it = rcScripts_.find(UpperCase(program.name));
    if (it != rcScripts_.end()) return it->second;
    std::string script, defines;
    // The table ends at an entry with a null type. If a type occurs twice, the later entry
    // replaces the earlier.
    for (const EmbeddedResource* r = program.resources; r && r->type; ++r) {
        if (std::wstring(r->type) == L"RC") script.assign(reinterpret_cast<const char*>(r->data), r->size);
        if (std::wstring(r->type) == L"RCH") defines.assign(reinterpret_cast<const char*>(r->data), r->size);
    }
    return rcScripts_[UpperCase(program.name)] = ParseRcScript(script, defines);
}

// The record's `process` stays null, so endProcess() only marks it as ended and has no threads to
// kill.
std::uint32_t Machine::addListedProcess(const std::wstring& moduleName) {
    auto record = std::make_unique<ProcessRecord>();
    record->id = nextProcessId_;
    nextProcessId_ += 4;
    record->moduleName = moduleName;
    record->imagePath = L"C:\\Windows\\" + moduleName;
    processes_.push_back(std::move(record));
    return processes_.back()->id;
}

// Finds ended processes as well. Records live on the heap, so the pointer survives growth of the
// list.
ProcessRecord* Machine::process(std::uint32_t id) {
    for (auto& p : processes_) {
        if (p->id == id) return p.get();
    }
    return nullptr;
}

std::uint32_t Machine::newProcess(const ProgramInfo& program, const std::wstring& imagePath,
                                  const std::wstring& commandLine, std::function<int(os::System&)> body,
                                  const std::wstring& currentDir) {
    auto record = std::make_unique<ProcessRecord>();
    const std::uint32_t id = nextProcessId_;
    nextProcessId_ += 4;
    record->id = id;
    record->imagePath = imagePath;
    // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole path becomes
    // the module name.
    record->moduleName = imagePath.substr(imagePath.find_last_of(L'\\') + 1);
    record->commandLine = commandLine;
    record->currentDir = currentDir;
    record->process = std::make_unique<SimProcess>(*this, id, program, imagePath, currentDir);
    SimProcess* system = record->process.get();
    processes_.push_back(std::move(record));
    // The record is already in the list here, so the handler can look the process up by its id.
    if (onProcessStart) onProcessStart(*processes_.back());
    scheduler_.spawn(
        [this, id, system, body = std::move(body)] {
            int code = 0;
            try {
                code = body(*system);
            } catch (const std::exception&) {
                addTrace(id, L"simpc: the program ended by an uncaught exception");
                // Ending its own process unwinds this thread, so the call below is not reached.
                // Even if it were, the process no longer counts as running and code 3 would stand.
                endProcess(id, 3, true);
            }
            endProcess(id, code);  // returning from the entry ends the process and all its threads
        },
        "main", id);
    return id;
}

// Ids count up from 1000, which leaves 0 free to mean failure. The file's content decides what
// runs, not its name, so a copy under another name starts the same program.
std::uint32_t Machine::startProcess(const std::wstring& imagePath, const std::wstring& commandLine,
                                    const std::wstring& currentDir, std::uint32_t& error) {
    os::Bytes bytes;
    if (!files_.read(imagePath, bytes, error)) return 0;
    const std::string text(bytes.begin(), bytes.end());
    const std::string mark = kProgramMark;
    const ProgramInfo* info = nullptr;
    if (text.rfind(mark, 0) == 0) {
        std::wstring name;
        // Going through unsigned char keeps a byte such as 0xE9 at 0xE9 where char is signed,
        // instead of extending its sign.
        for (char c : text.substr(mark.size())) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
        info = program(name);
    }
    // Reached both when the mark is missing and when the name after it is not registered.
    if (!info) {
        error = 193;  // ERROR_BAD_EXE_FORMAT
        return 0;
    }
    // The thread's body holds its own copies of the entry and the command line, because it may run
    // after this call has returned.
    ProgramEntry entry = info->entry;
    return newProcess(*info, imagePath, commandLine,
                      [entry, commandLine](os::System& s) { return entry(s, commandLine); }, currentDir);
}

// Only the first end counts: a later call, or one for an unknown id, returns false and leaves the
// recorded code alone. The record is filled in before the kill, which does not return when a
// process ends itself.
bool Machine::endProcess(std::uint32_t id, int code, bool crashed) {
    ProcessRecord* record = process(id);
    if (!record || !record->running) return false;
    record->running = false;
    record->exitCode = code;
    record->crashed = crashed;
    if (record->process) scheduler_.killProcess(id, code);  // unwinds the caller when it is this process
    return true;
}

// The machine's totals count the request even when no process has this id.
void Machine::requestRestart(std::uint32_t processId, bool privileged) {
    ++(privileged ? restartRequests_ : refusedRestartRequests_);
    if (ProcessRecord* record = process(processId)) {
        ++(privileged ? record->restartRequests : record->refusedRestartRequests);
    }
}

Machine::RunResult Machine::finishRun(std::uint32_t processId) {
    RunResult result;
    result.processId = processId;
    // run() gives false for a hang; the record then gets 259, the code of a process still active,
    // in place of what it held.
    result.hung = !scheduler_.run();
    result.virtualTime = scheduler_.now();
    ProcessRecord* record = process(processId);
    result.exitCode = record ? record->exitCode : -1;
    if (result.hung && record) {
        record->exitCode = 259;
        result.exitCode = 259;
    }
    return result;
}

Machine::RunResult Machine::run(const std::wstring& programName, const std::wstring& commandLine) {
    const ProgramInfo* info = program(programName);
    if (!info) return RunResult{-1, false, 0, 0};
    const std::wstring path = os_.programDir + L"\\" + info->fileName;
    // A file already at the path is kept, and its content then decides what starts.
    if (!files_.exists(path)) installProgram(path, info->name);
    std::uint32_t error = 0;
    const std::uint32_t id = startProcess(path, commandLine, os_.programDir, error);
    if (id == 0) return RunResult{-1, false, 0, 0};
    return finishRun(id);
}

Machine::RunResult Machine::runFunction(const std::wstring& programName, std::function<int(os::System&)> body) {
    const ProgramInfo* info = program(programName);
    // Static because the process is given a reference to it and may outlive this call. Its null
    // entry is never called, since `body` runs in its place.
    static const ProgramInfo kBare{L"Test", L"Test.exe", nullptr, nullptr};
    if (!info) info = &kBare;
    const std::wstring path = os_.programDir + L"\\" + info->fileName;
    if (!files_.exists(path)) installProgram(path, info->name);
    const std::uint32_t id = newProcess(*info, path, L"", std::move(body), os_.programDir);
    return finishRun(id);
}

void Machine::addModel(std::shared_ptr<DeviceModel> model) {
    models_.push_back(model);
    if (modelsStarted_) model->start(*this);
}

void Machine::startModels() {
    if (modelsStarted_) return;
    // Set before the loop so that addModel() starts at once whatever a starting model adds.
    // Looping over a copy avoids starting those twice and walking a vector that may reallocate.
    modelsStarted_ = true;
    // A model may add others while it starts; those start as they are added.
    const auto models = models_;
    for (const auto& m : models) m->start(*this);
}

// "\\.\Hub0" and "hub0" both give "HUB0". One prefix at most is removed.
std::wstring Machine::DeviceKey(const std::wstring& name) {
    std::wstring key = UpperCase(name);
    for (const wchar_t* prefix : {L"\\\\.\\", L"\\\\?\\", L"\\??\\"}) {
        if (key.rfind(prefix, 0) == 0) return key.substr(std::wstring(prefix).size());
    }
    return key;
}

void Machine::addDevice(const std::wstring& name, std::shared_ptr<Device> device) {
    devices_[DeviceKey(name)] = std::move(device);
}

void Machine::removeDevice(const std::wstring& name) { devices_.erase(DeviceKey(name)); }

// The caller shares ownership, so a device it holds outlives removeDevice().
std::shared_ptr<Device> Machine::device(const std::wstring& name) const {
    auto it = devices_.find(DeviceKey(name));
    return it == devices_.end() ? nullptr : it->second;
}

int Machine::answerBox(std::uint32_t processId, const std::wstring& caption, const std::wstring& text,
                       std::uint32_t flags, const DialogState* dialog) {
    MessageBoxRecord record;
    if (dialog != nullptr) record.dialog = *dialog;
    record.at = scheduler_.now();
    record.processId = processId;
    record.caption = caption;
    record.text = text;
    record.flags = flags;
    // The first matching rule wins, so a rule with an empty text hides those after it.
    auto rule = std::find_if(boxRules_.begin(), boxRules_.end(),
                             [&](const MessageBoxRule& r) { return text.find(r.contains) != std::wstring::npos; });
    if (rule != boxRules_.end()) {
        record.answer = rule->answer;
    } else {
        // The default button: the first of the box's buttons.
        const std::uint32_t buttons = flags & 0xF;
        record.answer = (buttons == os::kMbYesNo || buttons == os::kMbYesNoCancel) ? os::kIdYes : os::kIdOk;
        record.defaulted = true;
    }
    boxes_.push_back(record);
    // Recorded and reported before the wait, so observers see the box at the time it came up. The
    // answer comes from the local record, as other threads may add boxes meanwhile.
    if (onMessageBox) onMessageBox(record);
    // A person takes a moment to read and answer.
    scheduler_.sleep(2000 * kMillisecond);
    return record.answer;
}

void Machine::addTrace(std::uint32_t processId, const std::wstring& text) {
    trace_.push_back(TraceLine{scheduler_.now(), processId, text});
    // The handler's reference points into trace_ and holds only until the next line is added.
    if (onTrace) onTrace(trace_.back());
}

// `total` can also be raised through requestCount(), so it need not equal the sum over the control
// codes.
void RequestStats::count(std::uint32_t controlCode, std::optional<std::uint32_t> requestCode) {
    ++total;
    ++byControlCode[controlCode];
    if (requestCode) ++byRequestCode[{controlCode, *requestCode}];
}

namespace {

// The counts that grew since `before`, by how much.
template <class Counts>
Counts Growth(const Counts& now, const Counts& before) {
    Counts out;
    for (const auto& [key, n] : now) {
        const auto earlier = before.find(key);
        // From {A: 3} to {A: 5, B: 2} the growth is {A: 2, B: 2}; unchanged counts are left out.
        // The numbers are unsigned, so `before` must be the older copy or the difference wraps.
        const std::uint64_t grown = n - (earlier == before.end() ? 0 : earlier->second);
        if (grown != 0) out[key] = grown;
    }
    return out;
}

}  // namespace

RequestStats RequestStats::since(const RequestStats& earlier) const {
    RequestStats out;
    out.total = total - earlier.total;
    out.byControlCode = Growth(byControlCode, earlier.byControlCode);
    out.byRequestCode = Growth(byRequestCode, earlier.byRequestCode);
    return out;
}

}  // namespace sim
