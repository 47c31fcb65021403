#include "security_descriptor.h"

#include <sddl.h>

#include <cstddef>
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

}  // namespace quorix::vpn::os::win32
