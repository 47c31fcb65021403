/*
 * Builds the account records from JSON objects sent by the service. Most text fields pass the
 * record's own initial value as the fallback, so the defaults are kept in the class definitions
 * and a sparse answer still gives a filled record.
 */
#include "models_account.h"

AccountUser AccountUser::fromJson(const Json& object) {
    return AccountUser(jsonTextOr(object, "email", QString()));
}

ServiceStatus ServiceStatus::fromJson(const Json& object) {
    ServiceStatus status;
    status._status = jsonTextOr(object, "status", status._status);
    status._activeNodes = jsonInt(jsonMember(object, "active_nodes"));
    return status;
}

TariffSummary TariffSummary::fromJson(const Json& object) {
    TariffSummary tariff;
    tariff._code = jsonTextOr(object, "code", tariff._code);
    tariff._name = jsonTextOr(object, "name", tariff._name);
    tariff._priceMinor = jsonInt(jsonMember(object, "price_minor"));
    tariff._currency = jsonTextOr(object, "currency", tariff._currency);
    tariff._deviceLimit = jsonInt(jsonMember(object, "device_limit"));
    tariff._isTrial = jsonBool(object, "is_trial");
    return tariff;
}

MobileSessionSummary MobileSessionSummary::fromJson(const Json& object) {
    MobileSessionSummary session;
    // "id" is tried before "public_id"; with neither, the id is an empty string.
    session._id = jsonTextOf(object, {"id", "public_id"}).value_or(QString());
    session._deviceName = jsonTextOr(object, "device_name", session._deviceName);
    session._platform = jsonTextOr(object, "platform", session._platform);
    // "is_current" counts only when "current" is missing or null; a "current"
    // of another type is simply not true.
    const Json& current = jsonFirstPresent(object, {"current", "is_current"});
    // The type is tested first because nlohmann's get<bool>() throws on a value that is not a
    // boolean. {"current": 1, "is_current": true} gives false.
    session._isCurrent = current.is_boolean() && current.get<bool>();
    return session;
}
