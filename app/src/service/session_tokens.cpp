/*
 * Converts the session record to and from JSON under the same four keys, so a written record reads
 * back equal.
 */
#include "session_tokens.h"

SessionTokens SessionTokens::fromJson(const Json& object) {
    SessionTokens tokens;
    tokens.viziduToken = jsonTextOr(object, "vizidu_token", QString());
    tokens.refreshToken = jsonTextOr(object, "refresh_token", QString());
    // Accepts a number or its text: 3600 and "3600" both give 3600.
    tokens.expiresIn = jsonInt(jsonMember(object, "expires_in"));
    tokens.mode = jsonTextOr(object, "mode", QStringLiteral("web"));
    return tokens;
}

Json SessionTokens::toJson() const {
    Json object = Json::object();
    object["vizidu_token"] = viziduToken.toStdString();
    object["refresh_token"] = refreshToken.toStdString();
    object["expires_in"] = expiresIn;
    object["mode"] = mode.toStdString();
    return object;
}
