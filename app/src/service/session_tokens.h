// The session record: what proves the sign-in to the service. Never logged.
#pragma once

#include "models_json.h"

#include <QString>

#include <cstdint>

struct SessionTokens {
    // Bearer token of the "Authorization" header.
    QString viziduToken;
    // Mobile mode: the service's refresh token. Web mode: the refresh cookie
    // as its first name=value pair.
    QString refreshToken;
    // Lifetime in seconds as the service reported it; kept, never scheduled on.
    std::int64_t expiresIn = 0;
    // "web" or "mobile"; any other text supports neither mode's extras.
    QString mode = QStringLiteral("web");

    bool isValid() const { return !viziduToken.isEmpty() && !refreshToken.isEmpty(); }

    // Lenient: wrong types give empty tokens, 0 and "web".
    static SessionTokens fromJson(const Json& object);
    // Keys in the stored order: vizidu_token, refresh_token, expires_in, mode.
    Json toJson() const;

    friend bool operator==(const SessionTokens&, const SessionTokens&) = default;
};
