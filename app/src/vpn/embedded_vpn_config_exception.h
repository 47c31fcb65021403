// The one failure of building the tunnel runtime's configuration.
#pragma once

#include <QString>

#include <exception>
#include <string>
#include <utility>

class EmbeddedVpnConfigException : public std::exception {
public:
    explicit EmbeddedVpnConfigException(QString message)
        : _message(std::move(message)), _utf8Message(_message.toStdString()) {}

    // The complete user-facing text; callers show it as it is.
    const QString& message() const { return _message; }
    const char* what() const noexcept override { return _utf8Message.c_str(); }

private:
    QString _message;
    std::string _utf8Message;
};

// Ends the build with one of the fixed user-facing texts.
[[noreturn]] inline void failEmbeddedVpnConfig(const char16_t* message) {
    throw EmbeddedVpnConfigException(QString::fromUtf16(message));
}
