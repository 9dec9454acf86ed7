#include "tests/support/fake_system.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace fakes {
namespace {

constexpr std::uint32_t kErrorDirNotEmpty = os::kErrorDirNotEmpty;
constexpr std::uint32_t kStillActive = 259;

bool IsRoot(const std::wstring& full) { return full.size() == 3 && full[1] == L':' && full[2] == L'\\'; }

std::wstring ParentOf(const std::wstring& full) {
    if (IsRoot(full)) return L"";
    const std::size_t slash = full.rfind(L'\\');
    if (slash == std::wstring::npos) return L"";
    return slash == 2 ? full.substr(0, 3) : full.substr(0, slash);
}

std::wstring NameOf(const std::wstring& full) { return full.substr(full.rfind(L'\\') + 1); }

bool AtOrBelow(const std::wstring& key, const std::wstring& top) {
    if (key == top) return true;
    const std::wstring prefix = !top.empty() && top.back() == L'\\' ? top : top + L'\\';
    return key.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

os::Bytes ToBytes(std::string_view text) { return os::Bytes(text.begin(), text.end()); }
std::string ToText(const os::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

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

FakeFileSystem::FakeFileSystem(LastError& lastError) : lastError_(lastError) {
    addDirectory(L"C:\\Program");
    addDirectory(L"C:\\Temp");
    addDirectory(L"C:\\Windows\\system32");
}

std::wstring FakeFileSystem::fullPath(const std::wstring& path) const {
    std::wstring p = path;
    std::replace(p.begin(), p.end(), L'/', L'\\');
    if (p.compare(0, 2, L"\\\\") == 0) return p;  // device and network names are taken as they are

    std::wstring drive;
    std::wstring rest;
    if (p.size() >= 2 && p[1] == L':') {
        drive = p.substr(0, 2);
        rest = p.substr(2);
    } else {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        drive = currentDir_.substr(0, 2);
        rest = !p.empty() && p[0] == L'\\' ? p : currentDir_.substr(2) + L'\\' + p;
    }
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos) end = rest.size();
        const std::wstring part = rest.substr(start, end - start);
        if (part == L"..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (!parts.empty()) {
        parts.back() = sim::WithoutTrailingBlanksAndDots(parts.back());
        if (parts.back().empty()) parts.pop_back();
    }
    std::wstring full = drive + L'\\';
    for (std::size_t i = 0; i < parts.size(); ++i) full += (i ? L"\\" : L"") + parts[i];
    return full;
}

const FakeFileSystem::Node* FakeFileSystem::find(const std::wstring& full) const {
    const auto it = nodes_.find(UpperCase(full));
    return it == nodes_.end() ? nullptr : &it->second;
}

FakeFileSystem::Node* FakeFileSystem::find(const std::wstring& full) {
    const auto it = nodes_.find(UpperCase(full));
    return it == nodes_.end() ? nullptr : &it->second;
}

bool FakeFileSystem::writable(const std::wstring& full) const {
    const std::wstring key = UpperCase(full);
    return std::none_of(denied_.begin(), denied_.end(), [&](const std::wstring& d) { return AtOrBelow(key, d); });
}

bool FakeFileSystem::fail(std::uint32_t error) {
    lastError_.set(error);
    return false;
}

bool FakeFileSystem::canCreate(const std::wstring& full) {
    const Node* parent = find(ParentOf(full));
    if (!parent || !parent->directory) return fail(os::kErrorPathNotFound);
    if (!writable(full)) return fail(os::kErrorAccessDenied);
    return true;
}

void FakeFileSystem::addDirectory(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const std::wstring parent = ParentOf(full);
    if (!parent.empty()) addDirectory(parent);
    Node& node = nodes_[UpperCase(full)];
    if (node.path.empty()) node.path = full;
    node.directory = true;
}

void FakeFileSystem::putFile(const std::wstring& path, const os::Bytes& data) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    addDirectory(ParentOf(full));
    Node& node = nodes_[UpperCase(full)];
    node.path = full;
    node.directory = false;
    node.data = data;
}

bool FakeFileSystem::exists(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return find(fullPath(path)) != nullptr;
}

bool FakeFileSystem::isDirectory(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* node = find(fullPath(path));
    return node && node->directory;
}

std::optional<os::Bytes> FakeFileSystem::contents(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* node = find(fullPath(path));
    if (!node || node->directory) return std::nullopt;
    return node->data;
}

bool FakeFileSystem::hidden(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* node = find(fullPath(path));
    return node && node->hidden;
}

bool FakeFileSystem::readOnly(const std::wstring& path) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* node = find(fullPath(path));
    return node && node->readOnly;
}

void FakeFileSystem::denyWrites(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    denied_.insert(UpperCase(fullPath(path)));
}

void FakeFileSystem::failReads(const std::wstring& path, std::uint32_t error) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    readFaults_[UpperCase(fullPath(path))] = error;
}

std::wstring FakeFileSystem::currentDirectory() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return currentDir_;
}

bool FakeFileSystem::setCurrentDirectory(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const Node* node = find(full);
    if (!node) return fail(os::kErrorFileNotFound);
    if (!node->directory) return fail(os::kErrorInvalidParameter);
    currentDir_ = full;
    return true;
}

std::vector<os::FileEntry> FakeFileSystem::list(const std::wstring& pattern) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(pattern);
    const std::wstring folder = UpperCase(ParentOf(full));
    const std::wstring namePattern = NameOf(full);
    std::vector<os::FileEntry> entries;
    const Node* parent = find(folder);
    if (!parent || !parent->directory) {
        fail(os::kErrorPathNotFound);
        return entries;
    }
    for (const auto& [key, node] : nodes_) {
        if (UpperCase(ParentOf(key)) != folder || IsRoot(key)) continue;
        const std::wstring name = NameOf(node.path);
        if (!WildcardMatch(namePattern, name)) continue;
        entries.push_back({name, node.directory, node.readOnly, node.hidden, node.data.size()});
    }
    if (entries.empty()) fail(os::kErrorFileNotFound);
    return entries;
}

int FakeFileSystem::access(const std::wstring& path, int mode, int* err) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* node = find(fullPath(path));
    int error = 0;
    if (!node)
        error = os::kErrnoNoEntry;
    else if ((mode & os::kAccessWrite) && !node->directory && node->readOnly)
        error = os::kErrnoAccess;
    if (err) *err = error;
    return error ? -1 : 0;
}

bool FakeFileSystem::readFile(const std::wstring& path, os::Bytes& out) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const Node* node = find(full);
    if (!node) {
        const Node* parent = find(ParentOf(full));
        return fail(parent && parent->directory ? os::kErrorFileNotFound : os::kErrorPathNotFound);
    }
    if (node->directory) return fail(os::kErrorAccessDenied);
    const auto fault = readFaults_.find(UpperCase(full));
    if (fault != readFaults_.end()) return fail(fault->second);
    out = node->data;
    return true;
}

bool FakeFileSystem::writeFile(const std::wstring& path, const os::Bytes& data, bool hidden) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const Node* existing = find(full);
    if (existing && (existing->directory || existing->readOnly)) return fail(os::kErrorAccessDenied);
    if (!canCreate(full)) return false;
    Node& node = nodes_[UpperCase(full)];
    if (node.path.empty()) node.path = full;
    node.data = data;
    node.hidden = hidden;
    return true;
}

bool FakeFileSystem::deleteFile(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const Node* node = find(full);
    if (!node) return fail(os::kErrorFileNotFound);
    if (node->directory || node->readOnly || !writable(full)) return fail(os::kErrorAccessDenied);
    nodes_.erase(UpperCase(full));
    return true;
}

bool FakeFileSystem::copyFile(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const Node* source = find(fullPath(from));
    if (!source || source->directory) return fail(os::kErrorFileNotFound);
    const std::wstring target = fullPath(to);
    const Node* existing = find(target);
    if (existing && failIfExists) return fail(os::kErrorFileExists);
    if (existing && (existing->directory || existing->readOnly)) return fail(os::kErrorAccessDenied);
    if (!canCreate(target)) return false;
    const Node copy = *source;
    Node& node = nodes_[UpperCase(target)];
    node = copy;
    node.path = target;
    return true;
}

bool FakeFileSystem::createDirectory(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    if (find(full)) return fail(os::kErrorAlreadyExists);
    if (!canCreate(full)) return false;
    nodes_[UpperCase(full)] = Node{full, true, false, false, {}};
    return true;
}

bool FakeFileSystem::removeDirectory(const std::wstring& path) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const std::wstring full = fullPath(path);
    const Node* node = find(full);
    if (!node) return fail(os::kErrorFileNotFound);
    if (!node->directory) return fail(os::kErrorInvalidParameter);
    if (!writable(full)) return fail(os::kErrorAccessDenied);
    const std::wstring key = UpperCase(full);
    for (const auto& entry : nodes_)
        if (entry.first != key && AtOrBelow(entry.first, key)) return fail(kErrorDirNotEmpty);
    nodes_.erase(key);
    return true;
}

bool FakeFileSystem::setReadOnly(const std::wstring& path, bool readOnly) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Node* node = find(fullPath(path));
    if (!node) return fail(os::kErrorFileNotFound);
    node->readOnly = readOnly;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Registry

std::optional<FakeRegistry::Value> FakeRegistry::value(const std::wstring& subKey, const std::wstring& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto key = keys_.find(UpperCase(subKey));
    if (key == keys_.end()) return std::nullopt;
    const auto it = key->second.find(UpperCase(name));
    if (it == key->second.end()) return std::nullopt;
    return it->second;
}

void FakeRegistry::denyWrites(const std::wstring& subKey) {
    std::lock_guard<std::mutex> guard(mutex_);
    denied_.insert(UpperCase(subKey));
}

bool FakeRegistry::denied(const std::wstring& key) const {
    return std::any_of(denied_.begin(), denied_.end(), [&](const std::wstring& d) { return AtOrBelow(key, d); });
}

long FakeRegistry::openKey(const std::wstring& subKey) {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_.count(UpperCase(subKey)) ? os::kErrorSuccess : os::kErrorFileNotFound;
}

long FakeRegistry::createKey(const std::wstring& subKey) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::wstring key = UpperCase(subKey);
    if (keys_.count(key)) return os::kErrorSuccess;
    if (denied(key)) return os::kErrorAccessDenied;
    // Every missing key on the way is created, as RegCreateKeyExW does.
    for (std::size_t slash = key.find(L'\\'); slash != std::wstring::npos; slash = key.find(L'\\', slash + 1))
        keys_[key.substr(0, slash)];
    keys_[key];
    return os::kErrorSuccess;
}

long FakeRegistry::queryValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t& type,
                              os::Bytes& data, std::uint32_t capacity) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto key = keys_.find(UpperCase(subKey));
    if (key == keys_.end()) return os::kErrorFileNotFound;
    const auto it = key->second.find(UpperCase(name));
    if (it == key->second.end()) return os::kErrorFileNotFound;
    type = it->second.type;
    if (it->second.data.size() > capacity) {
        data.clear();
        return os::kErrorMoreData;
    }
    data = it->second.data;
    return os::kErrorSuccess;
}

long FakeRegistry::setValue(const std::wstring& subKey, const std::wstring& name, std::uint32_t type,
                            const os::Bytes& data) {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::wstring keyName = UpperCase(subKey);
    const auto key = keys_.find(keyName);
    if (key == keys_.end()) return os::kErrorFileNotFound;
    if (denied(keyName)) return os::kErrorAccessDenied;
    key->second[UpperCase(name)] = Value{type, data};
    return os::kErrorSuccess;
}

long FakeRegistry::flushKey(const std::wstring& subKey) {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_.count(UpperCase(subKey)) ? os::kErrorSuccess : os::kErrorInvalidHandle;
}

// ---------------------------------------------------------------------------------------------------------
// Threads and locks

void FakeLock::enter() {
    mutex_.lock();
    ++enters_;
}

std::vector<std::uint32_t> FakeThreads::lockRequests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lockRequests_;
}

std::unique_ptr<os::Lock> FakeThreads::createLock(std::uint32_t spinCount) {
    std::lock_guard<std::mutex> guard(mutex_);
    lockRequests_.push_back(spinCount);
    if (lockFailure_) {
        lastError_.set(*lockFailure_);
        return nullptr;
    }
    return std::make_unique<FakeLock>(lockEnters_);
}

namespace {

class FakeThread : public os::Thread {
public:
    explicit FakeThread(std::function<std::uint32_t()> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            std::uint32_t code = 0;
            try {
                code = body();
            } catch (const FakeExit& exit) {  // the process ended from this thread
                code = static_cast<std::uint32_t>(exit.code);
            }
            std::lock_guard<std::mutex> guard(mutex_);
            exitCode_ = code;
            finished_ = true;
            done_.notify_all();
        });
    }
    ~FakeThread() override { thread_.join(); }

    bool wait(std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timeoutMs == os::kInfinite) {
            done_.wait(lock, [this] { return finished_; });
            return true;
        }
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

std::shared_ptr<os::Thread> FakeThreads::startThread(std::function<std::uint32_t()> body, bool, const std::string&) {
    if (threadsFail_) {
        lastError_.set(os::kErrorNotEnoughMemory);
        return nullptr;
    }
    return std::make_shared<FakeThread>(std::move(body));
}

// ---------------------------------------------------------------------------------------------------------
// Dialog, boxes, processes, resources, devices

void FakeDialog::stepProgress(int id) {
    const auto range = progressRanges.count(id) ? progressRanges[id] : std::pair<int, int>{0, 100};
    const int step = steps_.count(id) ? steps_[id] : 10;
    int pos = progress[id] + step;
    if (pos > range.second) pos = range.first + (pos - range.second);
    progress[id] = pos;
}

void FakeDialog::sendCommand(int id) {
    if (events) events->onCommand(id);
}

std::vector<FakeUi::Box> FakeUi::boxes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return boxes_;
}

void FakeUi::queueAnswers(std::vector<int> answers) {
    std::lock_guard<std::mutex> guard(mutex_);
    answers_ = std::move(answers);
}

int FakeUi::messageBox(const std::wstring& text, const std::wstring& caption, std::uint32_t flags) {
    std::lock_guard<std::mutex> guard(mutex_);
    boxes_.push_back({text, caption, flags});
    if (answers_.empty()) return os::kIdOk;
    const int answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

void FakeUi::runDialog(int resourceId, os::DialogEvents& events) {
    dialogResource_ = resourceId;
    dialog_.events = &events;
    events.onInitDialog();
}

void FakeProcesses::add(std::uint32_t id, const std::wstring& moduleBaseName) {
    processes_.push_back({id, moduleBaseName});
}

bool FakeProcesses::list(std::vector<os::ProcessEntry>& out) {
    out = processes_;
    return true;
}

bool FakeProcesses::terminate(std::uint32_t id, std::uint32_t exitCode) {
    const auto it = std::find_if(processes_.begin(), processes_.end(), [&](const os::ProcessEntry& p) { return p.id == id; });
    if (it == processes_.end()) {
        lastError_.set(os::kErrorInvalidParameter);
        return false;
    }
    processes_.erase(it);
    terminated_[id] = exitCode;
    return true;
}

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
    openModes.push_back(mode);
    const std::wstring key = UpperCase(name);
    if (!devices_.count(key)) {
        lastError_.set(os::kErrorFileNotFound);
        return os::kInvalidDevice;
    }
    const os::DeviceHandle handle = next_++;
    open_[handle] = key;
    return handle;
}

os::IoControlResult FakeDevices::ioControl(os::DeviceHandle handle, std::uint32_t code, const os::Bytes& request,
                                           os::Bytes& reply) {
    const auto it = open_.find(handle);
    if (it == open_.end()) return {os::IoControlResult::Status::Failed, os::kErrorInvalidHandle, 0};
    return devices_[it->second](code, request, reply);
}

// ---------------------------------------------------------------------------------------------------------
// System

FakeSystem::FakeSystem()
    : fileSystem(lastError_), threadControl(lastError_), processTable(lastError_), deviceTable(lastError_) {}

std::vector<std::wstring> FakeSystem::debugLines() const {
    std::lock_guard<std::mutex> guard(debugMutex_);
    return debugLines_;
}

void FakeSystem::debugOutput(const std::wstring& line) {
    const int inFlight = ++inFlight_;
    int seen = maxInFlight_;
    while (inFlight > seen && !maxInFlight_.compare_exchange_weak(seen, inFlight)) {
    }
    if (hook_) hook_();
    {
        std::lock_guard<std::mutex> guard(debugMutex_);
        debugLines_.push_back(line);
    }
    --inFlight_;
}

namespace {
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

std::unique_ptr<os::ChildProcess> FakeProcesses::start(const std::wstring& commandLine) {
    if (startFailure_) {
        lastError_.set(*startFailure_);
        return nullptr;
    }
    started_.push_back(commandLine);
    return std::make_unique<FinishedProcess>(static_cast<std::uint32_t>(9000 + started_.size()));
}

bool FakeSystem::toSystemCodePage(const std::wstring& text, std::string& out) {
    out.clear();
    for (wchar_t c : text) out += static_cast<std::uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?';
    return true;
}

bool FakeSystem::fromSystemCodePage(const std::string& text, std::wstring& out) {
    out.clear();
    for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return true;
}

void FakeSystem::setFileVersion(const std::wstring& path, std::array<std::uint16_t, 4> version) {
    fileVersions_[UpperCase(fileSystem.fullPath(path))] = version;
}

bool FakeSystem::fileVersion(const std::wstring& path, std::uint16_t out[4]) {
    const auto it = fileVersions_.find(UpperCase(fileSystem.fullPath(path)));
    if (it == fileVersions_.end()) return false;
    std::copy(it->second.begin(), it->second.end(), out);
    return true;
}

namespace {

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

class EmptyDeviceInfoSet : public os::DeviceInfoSet {
public:
    explicit EmptyDeviceInfoSet(LastError* lastError) : lastError_(lastError) {}
    bool enumInterface(const os::Guid&, std::uint32_t, os::DeviceInterfaceElement&) override { return none(); }
    bool interfaceDetail(const os::DeviceInterfaceElement&, std::wstring&, os::DeviceInfoElement&) override { return none(); }
    bool enumDevice(std::uint32_t, os::DeviceInfoElement&) override { return none(); }
    bool registryProperty(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t&, os::Bytes&, std::uint32_t,
                          std::uint32_t&) override {
        return none();
    }
    bool instanceId(const os::DeviceInfoElement&, std::wstring&) override { return none(); }
    bool listDetail(os::Guid&, std::wstring& remoteMachine) override {
        remoteMachine.clear();
        return true;
    }
    bool setPropertyChangeParams(const os::DeviceInfoElement&, std::uint32_t, std::uint32_t, std::uint32_t) override {
        return none();
    }
    bool callClassInstaller(std::uint32_t, const os::DeviceInfoElement&) override { return none(); }

private:
    bool none() { return false; }
    LastError* lastError_;
};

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
    return start(file + L" " + parameters);
}

std::unique_ptr<os::DeviceInfoSet> FakePlugAndPlay::classDevices(const os::Guid*, const std::wstring&, std::uint32_t) {
    return std::make_unique<EmptyDeviceInfoSet>(nullptr);
}

std::unique_ptr<os::ConfigManager> FakePlugAndPlay::loadConfigManager() {
    return std::make_unique<FakeConfigManager>(rescans);
}

}  // namespace fakes
