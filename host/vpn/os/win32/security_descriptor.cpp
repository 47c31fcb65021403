#include "security_descriptor.h"

#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

namespace quorix::vpn::os::win32 {

std::wstring CurrentUserSidText(ErrorCode& error) {
    HANDLE rawToken = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        error = LastError();
        return {};
    }
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) {
        error = LastError();
        return {};
    }
    // TOKEN_USER holds pointers: keep the buffer suitably aligned.
    std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        error = LastError();
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR rawText = nullptr;
    if (!::ConvertSidToStringSidW(user->User.Sid, &rawText)) {
        error = LastError();
        return {};
    }
    const LocalMemory<wchar_t> text(rawText);
    return std::wstring(text.get());
}

LocalMemory<void> CreateOwnerOnlySecurityDescriptor(ErrorCode& error) {
    const std::wstring sid = CurrentUserSidText(error);
    if (sid.empty()) return nullptr;
    const std::wstring descriptorText = L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        error = LastError();
        return nullptr;
    }
    return LocalMemory<void>(descriptor);
}

namespace {

// NT SERVICE\TrustedInstaller: S-1-5-80-956008885-3418522649-1831038044-1850168911-2147883270,
// the owner of the system's own folders ("C:\", "Program Files").
constexpr DWORD kTrustedInstallerSubAuthorities[] = {80, 956008885, 3418522649, 1831038044, 1850168911, 2147883270};

bool IsTrustedInstaller(PSID sid) {
    constexpr SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    const auto* authority = ::GetSidIdentifierAuthority(sid);
    if (std::memcmp(authority->Value, ntAuthority.Value, sizeof ntAuthority.Value) != 0) return false;
    if (static_cast<std::size_t>(*::GetSidSubAuthorityCount(sid)) != std::size(kTrustedInstallerSubAuthorities)) {
        return false;
    }
    for (DWORD i = 0; i < std::size(kTrustedInstallerSubAuthorities); ++i) {
        if (*::GetSidSubAuthority(sid, i) != kTrustedInstallerSubAuthorities[i]) return false;
    }
    return true;
}

// The accounts an installed program's files belong to, and the only ones
// that may change them.
bool IsAdministratorAccount(PSID sid) {
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsTrustedInstaller(sid);
}

// Rights that let their holder replace, rename or delete the entry, or give
// itself those rights.
constexpr ACCESS_MASK kChangesTheEntry =
    DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES;
// Writing a file's data; adding names to a folder (FILE_ADD_FILE and
// FILE_ADD_SUBDIRECTORY are the same bits).
constexpr ACCESS_MASK kWritesData = FILE_WRITE_DATA | FILE_APPEND_DATA;

ACCESS_MASK RefusedRights(RuntimePathEntry entry) {
    return entry == RuntimePathEntry::outerFolder ? kChangesTheEntry : kChangesTheEntry | kWritesData;
}

// The SID an allow entry grants to; nullptr for the object kinds, whose
// layout differs (they belong to directory objects, not to files).
PSID GrantedSid(const ACE_HEADER* header) {
    switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
        return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart);
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_CALLBACK_ACE*>(header)->SidStart);
    default: return nullptr;
    }
}

bool IsAllowEntry(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE ||
           type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE;
}

}  // namespace

RuntimeRefusal JudgeAdministratorOnly(PSECURITY_DESCRIPTOR descriptor, RuntimePathEntry entry) {
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (!::GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted) || !IsAdministratorAccount(owner)) {
        return RuntimeRefusal::untrustedOwner;
    }
    BOOL present = FALSE;
    BOOL daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &daclDefaulted)) return RuntimeRefusal::unreadable;
    // No DACL at all grants everyone everything.
    if (!present || dacl == nullptr) return RuntimeRefusal::writableByOthers;
    ACL_SIZE_INFORMATION size{};
    if (!::GetAclInformation(dacl, &size, sizeof size, AclSizeInformation)) return RuntimeRefusal::unreadable;
    GENERIC_MAPPING fileRights{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    const ACCESS_MASK refused = RefusedRights(entry);
    for (DWORD index = 0; index < size.AceCount; ++index) {
        void* ace = nullptr;
        if (!::GetAce(dacl, index, &ace)) return RuntimeRefusal::unreadable;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Entries only passed on to new children do not apply here; deny
        // entries are not counted on: a grant alone is enough to refuse.
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 || !IsAllowEntry(header->AceType)) continue;
        ACCESS_MASK mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
        ::MapGenericMask(&mask, &fileRights);
        if ((mask & refused) == 0) continue;
        const PSID grantee = GrantedSid(header);
        if (grantee == nullptr || !IsAdministratorAccount(grantee)) return RuntimeRefusal::writableByOthers;
    }
    return RuntimeRefusal::none;
}

}  // namespace quorix::vpn::os::win32
