// The runtime's files on Windows: the volume root, every folder below it and
// the file itself are opened in turn, each with sharing that lets others
// only read, so while the image lives nobody can write, rename or delete any
// of them; a link or junction on the way is refused, never followed. Owner and
// DACL are read from those very handles. Windows cannot start a process from
// a handle, but the held chain makes the path lead to the checked file for
// as long as the image lives.
#include "../runtime_image.h"
#include "link_rules.h"
#include "security_descriptor.h"
#include "unique_handle.h"

#include <aclapi.h>

#include <cwctype>
#include <vector>

namespace quorix::vpn::os {

struct RuntimeImage::Impl {
    std::filesystem::path path;
    std::vector<win32::UniqueHandle> folders;  // from the volume root down
    win32::UniqueHandle file;
};

namespace {

// Reading (FILE_LIST_DIRECTORY is FILE_READ_DATA) makes the system record
// this handle's sharing: a handle with only attribute or security rights
// would not keep anyone out.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kFileAccess = GENERIC_READ | READ_CONTROL;

// Only a path from a drive's root ("C:\...") names the runtime: other roots
// (shares, device paths) lead to places whose owners mean nothing here, and
// a relative path depends on the current folder.
bool IsDriveRoot(const std::filesystem::path& program) {
    const std::wstring name = program.root_name().native();
    return name.size() == 2 && name[1] == L':' && std::iswalpha(name[0]) && program.has_root_directory();
}

// A name Windows takes as written: no "." or "..", no stream (":"), and
// nothing the path rules would strip (trailing dots and spaces).
bool IsPlainName(const std::filesystem::path& component) {
    const std::wstring& name = component.native();
    if (name.empty() || name == L"." || name == L"..") return false;
    if (name.find(L':') != std::wstring::npos) return false;
    return name.back() != L'.' && name.back() != L' ';
}

RuntimeRefusal RefusalForOpenError(DWORD failure) {
    switch (failure) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY: return RuntimeRefusal::missing;
    default: return RuntimeRefusal::unreadable;
    }
}

// Opens one entry as itself: a reparse point is opened, not followed, so it
// can be seen and refused.
win32::UniqueHandle OpenEntry(const std::filesystem::path& path, bool folder, RuntimeRefusal& refusal,
                              ErrorCode& error) {
    // Backup semantics also for the file: a folder at the file's name opens
    // and is then reported as missing rather than as unreadable.
    win32::UniqueHandle handle(::CreateFileW(path.c_str(), folder ? kFolderAccess : kFileAccess, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        error = LastError();
        refusal = RefusalForOpenError(error);
    }
    return handle;
}

RuntimeRefusal Examine(HANDLE handle, bool folder, RuntimeTrust trust, win32::RuntimePathEntry entry,
                       ErrorCode& error) {
    FILE_ATTRIBUTE_TAG_INFO information{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information, sizeof information)) {
        error = LastError();
        return RuntimeRefusal::unreadable;
    }
    if (win32::LeadsElsewhere(information.FileAttributes, information.ReparseTag)) return RuntimeRefusal::linkOnPath;
    const bool isFolder = (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isFolder != folder) return RuntimeRefusal::missing;
    if (!folder && ::GetFileType(handle) != FILE_TYPE_DISK) return RuntimeRefusal::missing;
    if (trust == RuntimeTrust::allowUserTree) return RuntimeRefusal::none;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD failure =
        ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                          nullptr, nullptr, nullptr, &descriptor);
    if (failure != ERROR_SUCCESS) {
        error = failure;
        return RuntimeRefusal::unreadable;
    }
    const win32::LocalMemory<void> held(descriptor);
    return win32::JudgeAdministratorOnly(descriptor, entry);
}

}  // namespace

std::unique_ptr<RuntimeImage> RuntimeImage::Open(const std::filesystem::path& program, RuntimeTrust trust,
                                                 std::uint32_t, RuntimeRefusal& refusal, ErrorCode& error) {
    refusal = RuntimeRefusal::missing;
    error = 0;
    if (!IsDriveRoot(program) || !program.has_filename()) return nullptr;
    std::vector<std::filesystem::path> names;
    for (const auto& component : program.relative_path()) {
        if (!IsPlainName(component)) {
            refusal = RuntimeRefusal::linkOnPath;  // no detours on the way, only names
            return nullptr;
        }
        names.push_back(component);
    }

    auto impl = std::make_unique<Impl>();
    // The path opened so far, written the same way as the path that the
    // child is started from.
    std::filesystem::path reached = program.root_name();
    reached += L"\\";
    for (std::size_t index = 0; index <= names.size(); ++index) {
        const bool isFile = index == names.size();
        if (index > 0) reached /= names[index - 1];
        win32::UniqueHandle handle = OpenEntry(reached, !isFile, refusal, error);
        if (!handle.valid()) return nullptr;
        auto entry = win32::RuntimePathEntry::outerFolder;
        if (isFile) {
            entry = win32::RuntimePathEntry::file;
        } else if (index + 1 == names.size()) {
            entry = win32::RuntimePathEntry::ownFolder;
        }
        if ((refusal = Examine(handle.get(), !isFile, trust, entry, error)) != RuntimeRefusal::none) return nullptr;
        if (isFile) {
            impl->file = std::move(handle);
        } else {
            impl->folders.push_back(std::move(handle));
        }
    }
    impl->path = reached;
    return std::make_unique<RuntimeImage>(std::move(impl));
}

RuntimeImage::RuntimeImage(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
RuntimeImage::~RuntimeImage() = default;

const std::filesystem::path& RuntimeImage::path() const { return _impl->path; }

// The helper needs no user id on Windows: the control pipe's name is checked
// for its form, and its owner-only DACL decides who may open it.
std::optional<std::uint32_t> ProcessUserId(std::uint32_t, ErrorCode&) { return 0; }

}  // namespace quorix::vpn::os
