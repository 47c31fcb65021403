// Processes on Windows: handles to wait on, CreateProcessW with redirected
// standard handles as the only inherited ones (held suspended until resumed
// when asked), and a job object with kill-on-close as the runtime's
// supervision.
#include "../process.h"
#include "../../command_line.h"
#include "../runtime_image.h"
#include "process_impl.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace quorix::vpn::os {

namespace {

DWORD Milliseconds(std::chrono::milliseconds limit) {
    if (limit < std::chrono::milliseconds::zero()) return INFINITE;
    return static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1));
}

WaitOutcome WaitOne(HANDLE handle, std::chrono::milliseconds limit) {
    switch (::WaitForSingleObject(handle, Milliseconds(limit))) {
    case WAIT_OBJECT_0: return WaitOutcome::signalled;
    case WAIT_TIMEOUT: return WaitOutcome::timedOut;
    default: return WaitOutcome::failed;
    }
}

// Arguments that need no quoting are written as they are, so the runtime
// sees exactly "check -c stdin"; anything else is quoted.
std::string CommandLineArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    return QuoteCommandLineArgument(argument);
}

// An inheritable handle to the NUL device for a stream the caller left out.
win32::UniqueHandle OpenNullDevice(DWORD access, ErrorCode& error) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    win32::UniqueHandle handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                             OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) error = LastError();
    return handle;
}

// An inheritable duplicate of one of the caller's handles, for the child's
// handle list (which takes only inheritable handles) whatever the caller's
// own handle is; closed again once the child has its copy.
win32::UniqueHandle InheritableCopy(HANDLE source, ErrorCode& error) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        error = LastError();
        return {};
    }
    return win32::UniqueHandle(copy);
}

// A process-and-thread attribute list naming the only handles a child may
// inherit.
class HandleListAttribute {
public:
    static std::unique_ptr<HandleListAttribute> Create(std::span<HANDLE> handles, ErrorCode& error) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) {
            error = LastError();
            return nullptr;
        }
        auto attribute = std::unique_ptr<HandleListAttribute>(new HandleListAttribute(size));
        auto* list = attribute->list();
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error = LastError();
            return nullptr;
        }
        attribute->_initialized = true;
        // The list keeps pointing at `handles`: they must outlive the start.
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                         handles.size_bytes(), nullptr, nullptr)) {
            error = LastError();
            return nullptr;
        }
        return attribute;
    }
    ~HandleListAttribute() {
        if (_initialized) ::DeleteProcThreadAttributeList(list());
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_storage.data()); }

private:
    explicit HandleListAttribute(SIZE_T size) : _storage((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {}

    std::vector<std::max_align_t> _storage;  // the list is opaque; keep it aligned
    bool _initialized = false;
};

}  // namespace

struct ProcessJob::Impl {
    win32::UniqueHandle job;
};

std::uint32_t CurrentProcessId() { return ::GetCurrentProcessId(); }

std::unique_ptr<Event> Event::Create(ErrorCode& error) {
    auto impl = std::make_unique<Impl>();
    impl->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));  // manual reset, not signalled
    if (!impl->event.valid()) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<Event>(std::move(impl));
}

Event::Event(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
Event::~Event() = default;

void Event::set() { ::SetEvent(_impl->event.get()); }

bool Event::isSet() const { return ::WaitForSingleObject(_impl->event.get(), 0) == WAIT_OBJECT_0; }

std::unique_ptr<Process> Process::Open(std::uint32_t processId, ErrorCode& error) {
    auto impl = std::make_unique<Impl>();
    // Only to notice when it ends: no other right is asked for.
    impl->process.reset(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!impl->process.valid()) {
        error = LastError();
        return nullptr;
    }
    impl->id = processId;
    return std::make_unique<Process>(std::move(impl));
}

Process::Process(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

Process::~Process() {
    // A child never resumed would stay suspended for ever: end it instead.
    if (_impl->mainThread.valid()) ::TerminateProcess(_impl->process.get(), 1);
}

std::uint32_t Process::id() const { return _impl->id; }

bool Process::hasExited() const { return wait(std::chrono::milliseconds::zero()) == WaitOutcome::signalled; }

std::optional<std::uint32_t> Process::exitCode() const {
    if (!_impl->child || !hasExited()) return std::nullopt;
    DWORD code = 0;
    if (!::GetExitCodeProcess(_impl->process.get(), &code)) return std::nullopt;
    return code;
}

WaitOutcome Process::wait(std::chrono::milliseconds limit) const { return WaitOne(_impl->process.get(), limit); }

bool Process::resume(ErrorCode& error) {
    if (!_impl->mainThread.valid()) {
        error = ERROR_INVALID_HANDLE;
        return false;
    }
    const DWORD previous = ::ResumeThread(_impl->mainThread.get());
    if (previous == static_cast<DWORD>(-1)) {
        error = LastError();
        return false;
    }
    _impl->mainThread.reset();
    return true;
}

void Process::terminate(std::uint32_t exitCode) { ::TerminateProcess(_impl->process.get(), exitCode); }

WaitAnyResult WaitForAny(std::initializer_list<Waitable> waitables, std::chrono::milliseconds limit) {
    std::vector<HANDLE> handles;
    for (const auto& waitable : waitables) {
        handles.push_back(std::visit([](auto* object) { return object->impl().waitHandle(); }, waitable));
    }
    WaitAnyResult result;
    const DWORD outcome =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, Milliseconds(limit));
    if (outcome == WAIT_TIMEOUT) {
        result.outcome = WaitOutcome::timedOut;
    } else if (outcome >= WAIT_OBJECT_0 && outcome < WAIT_OBJECT_0 + handles.size()) {
        result.outcome = WaitOutcome::signalled;
        result.index = outcome - WAIT_OBJECT_0;
    } else {
        result.error = LastError();
    }
    return result;
}

std::unique_ptr<Process> StartChildProcess(const ChildProcessSetup& setup, ErrorCode& error) {
    // On Windows a process cannot be bound to its parent's lifetime by
    // itself: `bindToParentLifetime` children are put in a kill-on-close
    // ProcessJob by the caller, which is why they can be started suspended.
    // A checked runtime image is started by the path its held handles keep
    // leading to that very file.
    const std::wstring program = setup.image != nullptr ? setup.image->path().wstring() : setup.program.wstring();
    bool valid = true;
    std::wstring commandLine =
        win32::Utf8ToWide(QuoteCommandLineArgument(win32::WideToUtf8(setup.program.wstring(), &valid)));
    for (const auto& argument : setup.arguments) {
        bool ok = true;
        commandLine += L' ';
        commandLine += win32::Utf8ToWide(CommandLineArgument(argument), &ok);
        valid = valid && ok;
    }
    if (!valid) {
        error = ERROR_NO_UNICODE_TRANSLATION;
        return nullptr;
    }

    // The child gets inheritable copies of its standard handles and, through
    // the handle list, nothing else: not the control pipe, the held runtime
    // files or any other handle of ours that happens to be inheritable.
    win32::UniqueHandle input;
    win32::UniqueHandle output;
    if (setup.standardInput != nullptr) {
        input = InheritableCopy(reinterpret_cast<HANDLE>(setup.standardInput->native()), error);
    } else {
        input = OpenNullDevice(GENERIC_READ, error);
    }
    if (!input.valid()) return nullptr;
    if (setup.standardOutput != nullptr) {
        output = InheritableCopy(reinterpret_cast<HANDLE>(setup.standardOutput->native()), error);
    } else {
        output = OpenNullDevice(GENERIC_WRITE, error);
    }
    if (!output.valid()) return nullptr;
    HANDLE inherited[] = {input.get(), output.get()};
    auto attributes = HandleListAttribute::Create(inherited, error);
    if (!attributes) return nullptr;

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = output.get();
    startup.lpAttributeList = attributes->list();
    DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (setup.suspended) flags |= CREATE_SUSPENDED;
    const std::wstring directory = setup.workingDirectory.wstring();

    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &started)) {
        error = LastError();
        return nullptr;
    }
    auto impl = std::make_unique<Process::Impl>();
    impl->process.reset(started.hProcess);
    win32::UniqueHandle thread(started.hThread);
    if (setup.suspended) impl->mainThread = std::move(thread);
    impl->id = started.dwProcessId;
    impl->child = true;
    return std::make_unique<Process>(std::move(impl));
}

std::unique_ptr<ProcessJob> ProcessJob::Create(ErrorCode& error) {
    auto impl = std::make_unique<Impl>();
    impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
    if (!impl->job.valid()) {
        error = LastError();
        return nullptr;
    }
    return std::make_unique<ProcessJob>(std::move(impl));
}

ProcessJob::ProcessJob(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

// Closing the last handle of a kill-on-close job ends everything in it.
ProcessJob::~ProcessJob() = default;

bool ProcessJob::enableKillOnClose(ErrorCode& error) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(_impl->job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        error = LastError();
        return false;
    }
    return true;
}

bool ProcessJob::assign(const Process& process, ErrorCode& error) {
    if (!::AssignProcessToJobObject(_impl->job.get(), process.impl().process.get())) {
        error = LastError();
        return false;
    }
    return true;
}

void ProcessJob::terminate(std::uint32_t exitCode) { ::TerminateJobObject(_impl->job.get(), exitCode); }

}  // namespace quorix::vpn::os
