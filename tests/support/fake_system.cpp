/*
 * Fakes of the operating system's services for tests, which keep their state in memory and let a
 * test script failures and count calls. FakeSystem ties the parts together and hands one LastError
 * to several of them, so a failing call leaves its error code where the calling thread can read
 * it. Files and registry values live in stores; the fakes add refusals and read faults that a test
 * sets beforehand. Threads are real ones, while child processes, events, dialogs and message boxes
 * answer at once from prepared state.
 */
#include "tests/support/fake_system.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "os/devices.h"
#include "os/pnp.h"
#include "os/processes.h"
#include "os/threads.h"
#include "os/ui.h"

namespace fakes {
namespace {

// The Windows code for a thread that has not ended. A body that itself returns 259 looks the same
// through exitCode(), so finished() is the call that tells them apart.
constexpr std::uint32_t kStillActive = 259;

// Whether a path (or key) is `top` or lies below it; both upper-cased.
bool AtOrBelow(const std::wstring& key, const std::wstring& top) {
    if (key == top) return true;
    const std::wstring prefix = !top.empty() && top.back() == L'\\' ? top : top + L'\\';
    return key.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

os::Bytes ToBytes(std::string_view text) { return os::Bytes(text.begin(), text.end()); }
std::string ToText(const os::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Errors are kept by thread id, as on Windows, so a failure on one thread does not disturb what
// another reads. A thread that has set none gets 0.
std::uint32_t LastError::get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = errors_.find(std::this_thread::get_id());
    return it == errors_.end() ? 0 : it->second;
}

void LastError::set(std::uint32_t error) {
    std::lock_guard<std::mutex> guard(mutex_);
    errors_[std::this_thread::get_id()] = error;
}

// ---------------------------------------------------------------------------------------------------------
// Files

FakeFileSystem::FakeFileSystem(LastError& lastError) : StoreFileSystem(store, *this), lastError_(lastError) {
    addDirectory(L"C:\\Program");
    addDirectory(L"C:\\Temp");
    addDirectory(L"C:\\Windows\\system32");
}

// Callers such as addDirectory and putFile already hold the guard when they come here, so hold()
// has to allow the same thread to take it again.
std::wstring FakeFileSystem::fullPath(const std::wstring& path) const {
    const auto guard = hold();
    return sim::FileStore::FullPath(path, currentDir_);
}

void FakeFileSystem::addDirectory(const std::wstring& path) {
    const auto guard = hold();
    store.makeDirectories(fullPath(path));
}

// Creates missing parent directories and writes straight to the store without asking refusal(), so
// a test can still prepare a file below a path given to denyWrites.
void FakeFileSystem::putFile(const std::wstring& path, const os::Bytes& data) {
    const auto guard = hold();
    const std::wstring full = fullPath(path);
    store.ensureParents(full);
    // Set-up writes through the file's attributes and keeps them.
    const bool wasReadOnly = store.readOnly(full);
    store.setReadOnly(full, false);
    std::uint32_t error = 0;
    // The hidden flag is read back and passed in again, so replacing the data of a hidden file
    // leaves it hidden.
    store.write(full, data, store.hidden(full), error);
    store.setReadOnly(full, wasReadOnly);
}

bool FakeFileSystem::exists(const std::wstring& path) const {
    const auto guard = hold();
    return store.exists(fullPath(path));
}

bool FakeFileSystem::isDirectory(const std::wstring& path) const {
    const auto guard = hold();
    return store.isDirectory(fullPath(path));
}

// Reads the store directly and does not ask refusal(), so a test can look at a file whose reads
// were made to fail. A failed read gives nullopt, while an empty file gives an empty array.
std::optional<os::Bytes> FakeFileSystem::contents(const std::wstring& path) const {
    const auto guard = hold();
    os::Bytes data;
    std::uint32_t error = 0;
    if (!store.read(fullPath(path), data, error)) return std::nullopt;
    return data;
}

bool FakeFileSystem::hidden(const std::wstring& path) const {
    const auto guard = hold();
    return store.hidden(fullPath(path));
}

bool FakeFileSystem::readOnly(const std::wstring& path) const {
    const auto guard = hold();
    return store.readOnly(fullPath(path));
}

void FakeFileSystem::setVersion(const std::wstring& path, std::array<std::uint16_t, 4> version) {
    const auto guard = hold();
    const std::wstring full = fullPath(path);
    // A version can only belong to a file that exists, so a missing one is first made with no
    // contents; an existing file keeps its data.
    if (!store.exists(full)) putFile(full, os::Bytes{});
    sim::FileVersion stored;
    std::copy(version.begin(), version.end(), stored.parts);
    store.setVersion(full, stored);
}

// Refuses writes to the path and to everything below it. The path is resolved against the current
// directory now, so changing that directory later does not move the refusal.
void FakeFileSystem::denyWrites(const std::wstring& path) {
    const auto guard = hold();
    denied_.insert(UpperCase(fullPath(path)));
}

// Applies to this one path, not to a tree as denyWrites does. A second call for the same path
// replaces the error.
void FakeFileSystem::failReads(const std::wstring& path, std::uint32_t error) {
    const auto guard = hold();
    readFaults_[UpperCase(fullPath(path))] = error;
}

void FakeFileSystem::setModulePath(const std::wstring& path) {
    const auto guard = hold();
    modulePath_ = fullPath(path);
}

void FakeFileSystem::setTempPath(const std::wstring& path) {
    const auto guard = hold();
    // Kept exactly as given, unlike the module path, so a relative or unusual text set here is not
    // resolved.
    tempPath_ = path;
}

// Decides whether an access fails before it is carried out; kErrorSuccess means no objection. Both
// tables hold upper-cased full paths, so the key must be upper-cased too.
std::uint32_t FakeFileSystem::refusal(Access access, const std::wstring& fullPath) {
    const std::wstring key = UpperCase(fullPath);
    if (access == Access::Read) {
        const auto fault = readFaults_.find(key);
        // A read fault counts only for a file that is there. For a missing path or a directory no
        // refusal is given, so the scripted error does not hide the ordinary outcome.
        const bool readable = store.exists(fullPath) && !store.isDirectory(fullPath);
        return fault != readFaults_.end() && readable ? fault->second : os::kErrorSuccess;
    }
    const bool denied =
        std::any_of(denied_.begin(), denied_.end(), [&](const std::wstring& top) { return AtOrBelow(key, top); });
    return denied ? os::kErrorAccessDenied : os::kErrorSuccess;
}

// ---------------------------------------------------------------------------------------------------------
// Registry

std::optional<FakeRegistry::Value> FakeRegistry::value(const std::wstring& subKey, const std::wstring& name) const {
    const auto guard = hold();
    sim::RegistryValue stored;
    if (store.query(subKey, name, stored) != os::kErrorSuccess) return std::nullopt;
    return Value{stored.type, stored.data};
}

void FakeRegistry::denyWrites(const std::wstring& subKey) {
    const auto guard = hold();
    denied_.insert(sim::RegistryStore::KeyId(subKey));
}

// Takes no guard itself: createKey and setValue hold it while they call. KeyId must be applied
// here as in denyWrites, or the two spellings of a key would not compare equal.
bool FakeRegistry::denied(const std::wstring& subKey) const {
    const std::wstring key = sim::RegistryStore::KeyId(subKey);
    return std::any_of(denied_.begin(), denied_.end(), [&](const std::wstring& top) { return AtOrBelow(key, top); });
}

long FakeRegistry::createKey(const std::wstring& subKey) {
    const auto guard = hold();
    // A key that is there opens for writing; only making a new one is refused.
    if (denied(subKey) && !store.keyExists(subKey)) return os::kErrorAccessDenied;
    return StoreRegistry::createKey(subKey);
}

long FakeRegistry::setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                            const os::Bytes& data) {
    const auto guard = hold();
    // As on Windows, a missing key is "not found" before its rights are looked at.
    if (denied(subKey) && store.keyExists(subKey)) return os::kErrorAccessDenied;
    return StoreRegistry::setValue(subKey, name, type, data);
}

// ---------------------------------------------------------------------------------------------------------
// Threads and locks

void FakeLock::enter() {
    mutex_.lock();
    // Counted after the mutex is obtained, so a thread still waiting for the lock is not yet
    // included.
    ++enters_;
}

std::vector<std::uint32_t> FakeThreads::lockRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lockRequests_;
}

std::unique_ptr<os::Lock> FakeThreads::createLock(std::uint32_t spinCount) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded before the failure check, so a test also sees the spin counts of requests that were
    // refused.
    lockRequests_.push_back(spinCount);
    if (lockFailure_) {
        lastError_.set(*lockFailure_);
        return nullptr;
    }
    return std::make_unique<FakeLock>(lockEnters_);
}

namespace {

// Runs the body on a real thread and publishes its result under the mutex, which wait(),
// finished() and exitCode() take in turn.
class FakeThread : public os::Thread {
public:
    explicit FakeThread(std::function<std::uint32_t()> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            std::uint32_t code = 0;
            // An exception that leaves a std::thread's function ends the whole test program.
            // FakeExit is therefore turned into the thread's exit code; other exceptions are not
            // caught here.
            try {
                code = body();
            } catch (const FakeExit& exit) {  // the process ended from this thread
                code = static_cast<std::uint32_t>(exit.code);
            }
            std::lock_guard<std::mutex> guard(mutex_);
            // Code and flag change under one lock, so whoever sees finished_ as true also sees the
            // final code.
            exitCode_ = code;
            finished_ = true;
            done_.notify_all();
        });
    }
    // Dropping the last reference blocks until the body returns. The body must therefore be able
    // to end by then, and the thread must not drop that last reference itself, since it cannot
    // join itself.
    ~FakeThread() override { thread_.join(); }

    bool wait(std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // kInfinite is a marker and not a duration, so it gets a wait without a deadline. The
        // condition on finished_ covers a thread that ended before the wait began as well as
        // spurious wake-ups.
        if (timeoutMs == os::kInfinite) {
            done_.wait(lock, [this] { return finished_; });
            return true;
        }
        // Gives the value of finished_ when the time is up; a timeout of 0 thus just polls.
        return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
    }
    bool finished() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return finished_;
    }
    std::uint32_t exitCode() override {
        std::lock_guard<std::mutex> guard(mutex_);
        return finished_ ? exitCode_ : kStillActive;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::uint32_t exitCode_ = 0;
    std::thread thread_;  // last: it starts running once everything it uses exists
};

}  // namespace

// Priority and name are ignored. Only threads really started are counted; a scripted failure
// returns null with the not-enough-memory error.
std::shared_ptr<os::Thread> FakeThreads::startThread(std::function<std::uint32_t()> body, bool, const std::string&) {
    if (threadsFail_) {
        lastError_.set(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    ++threadsStarted_;
    return std::make_shared<FakeThread>(std::move(body));
}

// ---------------------------------------------------------------------------------------------------------
// Dialog, boxes, processes, resources, devices

void FakeDialog::stepProgress(int id) {
    // Without settings of its own a bar runs from 0 to 100 in steps of 10, the defaults of a
    // Windows progress bar.
    const auto range = progressRanges.count(id) ? progressRanges[id] : std::pair<int, int>{0, 100};
    const int step = steps_.count(id) ? steps_[id] : 10;
    int pos = progress[id] + step;
    // Past the end the bar starts again with the excess: in 0 to 100 with step 10, 95 becomes 105
    // and then 5. Exactly 100 stays, and the step after it gives 10.
    if (pos > range.second) pos = range.first + (pos - range.second);
    progress[id] = pos;
}

void FakeDialog::sendCommand(int id) {
    // Commands sent before runDialog has supplied the handler are dropped.
    if (events) events->onCommand(id);
}

std::vector<FakeUi::Box> FakeUi::boxes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return boxes_;
}

void FakeUi::queueAnswers(std::vector<int> answers) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Replaces answers still waiting from an earlier call; it does not append to them.
    answers_ = std::move(answers);
}

int FakeUi::messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) {
    std::lock_guard<std::mutex> guard(mutex_);
    boxes_.push_back({text, caption, flags});
    // Answers are used up in order, one per box. Once none are left each box is answered with OK,
    // whatever buttons its flags ask for.
    if (answers_.empty()) return os::kIdOk;
    const int answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

// Returns right after onInitDialog, with no message loop. The handler's address is kept for
// sendCommand, so the handler must outlive the last command a test sends.
void FakeUi::runDialog(int resourceId, os::DialogEvents& events) {
    dialogResource_ = resourceId;
    dialog_.events = &events;
    events.onInitDialog();
}

void FakeProcesses::add(std::uint32_t id, const std::wstring& moduleBaseName) {
    processes_.push_back({id, moduleBaseName});
}

bool FakeProcesses::list(std::vector<os::ProcessEntry>& out) {
    out.clear();
    if (listFailure_) {
        lastError_.set(*listFailure_);
        return false;
    }
    out = processes_;
    return true;
}

// An unknown id is checked first, so a refusal set for a process that is not listed has no effect.
// A refused process stays in the list; an ended one leaves it, and ending it again gives
// NotOpened.
os::Processes::Termination FakeProcesses::terminate(std::uint32_t id, std::uint32_t exitCode) {
    const auto it = std::find_if(processes_.begin(), processes_.end(), [&](const os::ProcessEntry& p) { return p.id == id; });
    if (it == processes_.end()) {
        lastError_.set(os::kErrorInvalidParameter);
        return Termination::NotOpened;
    }
    if (auto refusal = terminationRefusals_.find(id); refusal != terminationRefusals_.end()) {
        lastError_.set(refusal->second);
        return Termination::NotEnded;
    }
    processes_.erase(it);
    terminated_[id] = exitCode;
    return Termination::Ended;
}

// Types compare without regard to case. When nothing is found, `out` keeps what it held.
bool FakeResources::find(const std::wstring& type, int id, os::Bytes& out) {
    const auto it = data_.find({UpperCase(type), id});
    if (it == data_.end()) return false;
    out = it->second;
    return true;
}

std::wstring FakeResources::string(int id) {
    const auto it = strings_.find(id);
    return it == strings_.end() ? std::wstring() : it->second;
}

os::DeviceHandle FakeDevices::open(const std::wstring& name, const os::DeviceOpenMode& mode) {
    // Recorded before the name is looked up, so the modes of failed opens are in the list too.
    openModes.push_back(mode);
    const std::wstring key = UpperCase(name);
    if (!devices_.count(key)) {
        lastError_.set(os::kErrorFileNotFound);
        return os::kInvalidDevice;
    }
    // Each open gets a new number, so two handles to the same device stay distinct.
    const os::DeviceHandle handle = next_++;
    open_[handle] = key;
    return handle;
}

os::IoControlResult FakeDevices::ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                           os::Bytes& reply) {
    const auto it = open_.find(handle);
    // The error travels in the result here; unlike open(), this path does not set the thread's
    // last error.
    if (it == open_.end()) return {os::IoControlResult::Status::Failed, os::kErrorInvalidHandle, 0};
    return devices_[it->second](code, request, reply);
}

// ---------------------------------------------------------------------------------------------------------
// System

FakeSystem::FakeSystem()
    : fileSystem(lastError_),
      threadControl(lastError_),
      processTable(lastError_),
      deviceTable(lastError_),
      plugAndPlay(lastError_) {}

std::vector<std::wstring> FakeSystem::debugLines() const {
    std::lock_guard<std::mutex> guard(debugMutex_);
    return debugLines_;
}

std::wstring FakeSystem::debugText() const {
    std::wstring all;
    for (const auto& line : debugLines()) all += line;
    return all;
}

// Records the line and also measures how many threads are in here at once, which shows whether
// callers serialize their output.
void FakeSystem::debugOutput(const std::wstring& line) {
    const int inFlight = ++inFlight_;
    int seen = maxInFlight_;
    // Raises the maximum without a lock. When another thread changes it first, the failed exchange
    // reloads `seen`, and the loop stops once the stored value is at least this call's count.
    while (inFlight > seen && !maxInFlight_.compare_exchange_weak(seen, inFlight)) {
    }
    // Runs while the call is counted but before debugMutex_ is taken, so a hook that blocks lets
    // other calls overlap instead of queueing behind it.
    if (hook_) hook_();
    {
        std::lock_guard<std::mutex> guard(debugMutex_);
        debugLines_.push_back(line);
    }
    --inFlight_;
}

namespace {
// A child that is already over: each wait succeeds at once, and the exit code is 0.
class FinishedProcess : public os::ChildProcess {
public:
    explicit FinishedProcess(std::uint32_t id) : id_(id) {}
    std::uint32_t id() override { return id_; }
    bool wait(std::uint32_t) override { return true; }
    std::uint32_t exitCode() override { return 0; }

private:
    std::uint32_t id_;
};
}  // namespace

std::unique_ptr<os::ChildProcess> FakeProcesses::start(const std::wstring& commandLine, const std::wstring&) {
    if (startFailure_) {
        lastError_.set(*startFailure_);
        return nullptr;
    }
    started_.push_back(commandLine);
    // Ids follow the number of recorded starts, so the first child is 9001. The child is not added
    // to processes_, so list() does not show it.
    return std::make_unique<FinishedProcess>(static_cast<std::uint32_t>(9000 + started_.size()));
}

bool FakeSystem::toSystemCodePage(const std::wstring& text, std::string& out) {
    out.clear();
    // Characters up to 0xFF become the byte of the same value and others a question mark: U+00E9
    // gives 0xE9, U+20AC gives '?'. The loss is not reported, as the result is true either way.
    for (wchar_t c : text) out += static_cast<std::uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?';
    return true;
}

bool FakeSystem::fromSystemCodePage(const std::string& text, std::wstring& out) {
    out.clear();
    // Goes through unsigned char because a signed char would be sign-extended: byte 0xE9 must
    // become U+00E9, not U+FFE9.
    for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return true;
}

void FakeSystem::setFileVersion(const std::wstring& path, std::array<std::uint16_t, 4> version) {
    fileSystem.setVersion(path, version);
}

bool FakeSystem::fileVersion(const std::wstring& path, std::uint16_t out[4]) {
    return fileSystem.fileVersion(path, out);
}

namespace {

// An event whose wait does not block for a signal. If it is unset, a finite timeout is passed to
// the threads' sleep and the wait then fails without looking again; an infinite one fails at once.
// An auto-reset event is cleared by the wait that succeeds.
class FakeEvent : public os::Event {
public:
    FakeEvent(FakeThreads& threads, bool manualReset, bool set) : threads_(threads), manualReset_(manualReset), set_(set) {}
    void set() override { set_ = true; }
    void reset() override { set_ = false; }
    bool wait(std::uint32_t timeoutMs) override {
        if (set_) {
            if (!manualReset_) set_ = false;
            return true;
        }
        if (timeoutMs != os::kInfinite) threads_.sleep(timeoutMs);
        return false;
    }

private:
    FakeThreads& threads_;
    bool manualReset_;
    std::atomic<bool> set_;
};

// Finds a device node for any name and counts the rescans asked for. The counter belongs to
// FakePlugAndPlay, so it outlasts this object, which in turn must not outlive its owner.
class FakeConfigManager : public os::ConfigManager {
public:
    explicit FakeConfigManager(int& rescans) : rescans_(rescans) {}
    std::optional<std::uint32_t> locateDevNode(std::uint32_t& devInst, const std::wstring&, std::uint32_t) override {
        devInst = 1;
        return os::kCrSuccess;
    }
    std::optional<std::uint32_t> reenumerateDevNode(std::uint32_t, std::uint32_t) override {
        ++rescans_;
        return os::kCrSuccess;
    }

private:
    int& rescans_;
};

}  // namespace

std::unique_ptr<os::Event> FakeThreads::createEvent(bool manualReset, bool initiallySet) {
    return std::make_unique<FakeEvent>(*this, manualReset, initiallySet);
}

std::unique_ptr<os::ChildProcess> FakeProcesses::shellExecute(const std::wstring& file, const std::wstring& parameters,
                                                              bool) {
    // Goes through start(), so it shares the scripted failure and the record of command lines. The
    // space is added even when there are no parameters, which a test comparing the text must
    // expect.
    return start(file + L" " + parameters);
}

// The common answer of the set's failing calls: the end of the enumeration. The error is set only
// if the set was given a LastError.
bool EmptyDeviceInfoSet::none() {
    if (lastError_) lastError_->set(os::kErrorNoMoreItems);
    return false;
}

// The class, enumerator and flags are ignored: whatever is asked for, the set is valid but has no
// devices.
std::unique_ptr<os::DeviceInfoSet> FakePlugAndPlay::classDevices(const os::Guid*, const std::wstring&, std::uint32_t) {
    return std::make_unique<EmptyDeviceInfoSet>(lastError_);
}

std::unique_ptr<os::ConfigManager> FakePlugAndPlay::loadConfigManager() {
    return std::make_unique<FakeConfigManager>(rescans);
}

}  // namespace fakes
