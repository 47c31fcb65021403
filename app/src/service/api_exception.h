// The one error type of the service client: a short machine code (the
// service's own, "http_" + status, or one of the client's) and, when it came
// from an HTTP answer, the status. The user only ever sees userMessage().
#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

class ApiException : public std::exception {
public:
    explicit ApiException(QString code, std::optional<int> statusCode = std::nullopt);

    const QString& code() const { return _code; }
    const std::optional<int>& statusCode() const { return _statusCode; }
    // The sign-in is over: the service answered 401, or the client did not
    // send (or repeat) the request because its session had already ended,
    // for instance when a request running beside it met the 401 first.
    bool endsSession() const { return _statusCode == 401 || _code == QStringLiteral("authentication_required"); }
    // The Russian sentence shown for this code.
    QString userMessage() const;
    // "ApiException(code, 409)" or "ApiException(code, null)"; for diagnostics.
    QString toString() const;
    const char* what() const noexcept override { return _what.c_str(); }

private:
    QString _code;
    std::optional<int> _statusCode;
    std::string _what;
};

// The user-facing text of an error code; every code without its own text
// gets the general "try again" sentence. Codes are compared exactly.
QString apiErrorMessage(const QString& code);
