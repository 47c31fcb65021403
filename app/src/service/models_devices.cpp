/*
 * Reads the devices overview and the profile list entries from JSON into value objects.
 * VpnDevicesOverview::fromJson reads the items one by one, then lets selectTrialVizidu decide
 * which part of the same document describes the trial, and finally reads the paid access if there
 * is any. The readers are tolerant: a field that cannot be read keeps its default or stays unset.
 * Most are templates over the document type, and the instantiations at the end provide them for
 * both types in use.
 */
#include "models_devices.h"

std::optional<QString> VpnDeviceSummary::externalClientUrl() const {
    // The order of this list is the preference. A blank subscription address, such as "  ", counts
    // as missing and lets the second address through.
    for (const auto* candidate : {&_subscriptionUrl, &_hiddifyUrl}) {
        if (!*candidate) continue;
        const QString trimmed = (*candidate)->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return std::nullopt;
}

template <JsonDocument J>
VpnDeviceSummary VpnDeviceSummary::fromJson(const J& object) {
    VpnDeviceSummary device;
    device._id = jsonTextOr(object, "id", device._id);
    device._label = jsonTextOr(object, "label", device._label);
    device._platform = jsonTextOr(object, "platform", device._platform);
    device._state = jsonTextOr(object, "state", device._state);
    device._usable = jsonBool(object, "usable");
    forEachJsonMap(jsonMember(object, "nodes"), [&device](const J& node) {
        // An empty "name" is still a string and so wins over "code"; such a node is then left out
        // of the names.
        const QString name = jsonTextOf(node, {"name", "code"}).value_or(QString());
        if (!name.isEmpty()) device._nodeNames.append(name);
    });
    device._subscriptionUrl = jsonText(object, "subscription_url");
    device._hiddifyUrl = jsonText(object, "hiddify_url");
    return device;
}

VpnProfileSummary VpnProfileSummary::fromJson(const Json& object) {
    VpnProfileSummary profile;
    // The helpers read a non-object as having no members.
    const Json& device = jsonMember(object, "device");
    // Both references point into the document or at a shared null value, so nothing is copied and
    // a missing device or node needs no separate branch.
    const Json& node = jsonMember(object, "node");
    profile._id = jsonTextOr(object, "id", profile._id);
    profile._status = jsonTextOr(object, "status", profile._status);
    profile._usable = jsonBool(object, "usable");
    profile._deviceLabel = jsonTextOr(device, "label", profile._deviceLabel);
    profile._nodeName = jsonTextOf(node, {"name", "code"}).value_or(profile._nodeName);
    profile._deviceId = jsonTextOf(device, {"id", "public_id"}).value_or(QString());
    profile._devicePlatform = jsonTextOr(device, "platform", QString());
    return profile;
}

template <JsonDocument J>
PaidViziduSummary PaidViziduSummary::fromJson(const J& object) {
    PaidViziduSummary paid;
    // The first key holding a string decides. If that string is not a date, the result is unset
    // and the later keys are not tried.
    paid._validUntil = jsonDateTimeOf(object, {"valid_until", "expires_at", "ends_at"});
    paid._deviceLimit = nullableJsonInt(jsonMember(object, "device_limit"));
    // Here a present but unreadable first value also ends the search; only a missing or null one
    // passes on to the second key.
    paid._usedDevices = nullableJsonInt(jsonFirstPresent(object, {"used_devices", "devices_used"}));
    paid._freeDevices = nullableJsonInt(jsonFirstPresent(object, {"free_devices", "devices_available"}));
    paid._tariffName = jsonTextOf(object, {"tariff_name", "name"});
    return paid;
}

template <JsonDocument J>
TrialViziduSummary TrialViziduSummary::fromJson(const J& object) {
    TrialViziduSummary trial;
    trial._expiresAt = jsonDateTimeOf(object, {"expires_at", "valid_until", "ends_at"});
    trial._remainingSeconds = nullableJsonInt(jsonMember(object, "remaining_seconds"));
    return trial;
}

namespace {

template <JsonDocument J>
bool isTrialTariff(const J& tariff) {
    // Either sign is enough: a tariff with the code "trial" counts even when its flag is missing
    // or false.
    return jsonBool(tariff, "is_trial") || jsonText(tariff, "code") == QStringLiteral("trial");
}

// The subscription of the first trial item, with its tariff's keys laid over
// it and marked as a trial; empty when no item is a trial.
template <JsonDocument J>
J trialFromItems(const J& overview) {
    // Only an array is searched, in the order received, and the search ends at the first trial
    // tariff.
    const J& items = jsonMember(overview, "items");
    if (!items.is_array()) return J::object();
    for (const J& item : items) {
        const J& tariff = jsonMember(item, "tariff");
        if (!isTrialTariff(tariff)) continue;
        // This must be a copy, since the tariff's keys are written into it and the overview is
        // const. On a shared key the tariff's value replaces the subscription's.
        J merged = jsonMap(jsonMember(item, "subscription"));
        // A trial tariff is always an object (isTrialTariff saw its members).
        for (const auto& [key, value] : tariff.items()) merged[key] = value;
        // Set after the tariff's keys so that it overrides an "is_trial" of false.
        // selectTrialVizidu looks for this flag or "tariff_code", and a tariff known only by its
        // "code" would otherwise go unrecognized there.
        merged["is_trial"] = true;
        return merged;
    }
    return J::object();
}

}  // namespace

template <JsonDocument J>
std::optional<TrialViziduSummary> selectTrialVizidu(const J& overview) {
    const J& explicitTrial = jsonMember(overview, "trial_vizidu");
    const J& subscription = jsonMember(overview, "subscription");
    const bool hasExplicitTrial = isNonEmptyObject(explicitTrial);
    // Held in a named local because the reference chosen below may point at it until the end of
    // the function. The items are searched only when neither of the preferred objects has content.
    const J fromItems = hasExplicitTrial || isNonEmptyObject(subscription) ? J::object() : trialFromItems(overview);
    const J& chosen = hasExplicitTrial                    ? explicitTrial
                         : isNonEmptyObject(subscription) ? subscription
                                                          : fromItems;
    const bool looksLikeTrial =
        jsonBool(chosen, "is_trial") || jsonText(chosen, "tariff_code") == QStringLiteral("trial");
    // An explicit trial object needs no further proof. Otherwise the chosen object must be marked
    // as a trial, or the overview must set "trial_active".
    if (!hasExplicitTrial && !looksLikeTrial && !jsonBool(overview, "trial_active")) return std::nullopt;
    // The chosen object is empty here when "trial_active" is the only evidence; the expiry and
    // remaining seconds are then looked for at the top level of the overview.
    return TrialViziduSummary::fromJson(chosen.empty() ? overview : chosen);
}

QVariantList VpnDevicesOverview::devicesVariant() const {
    QVariantList list;
    list.reserve(_devices.size());
    for (const VpnDeviceSummary& device : _devices) list.append(QVariant::fromValue(device));
    return list;
}

template <JsonDocument J>
VpnDevicesOverview VpnDevicesOverview::fromJson(const J& object) {
    VpnDevicesOverview overview;
    forEachJsonMap(jsonMember(object, "items"), [&overview](const J& item) {
        overview._devices.append(VpnDeviceSummary::fromJson(item));
    });
    overview._activeCount = jsonInt(jsonMember(object, "active_count"));
    overview._trialUsed = jsonBool(object, "trial_used");
    overview._hasPaidVizidu = jsonBool(object, "has_paid_vizidu");
    overview._trialAvailable = jsonBool(object, "trial_available");
    overview._trial = selectTrialVizidu(object);
    const J& paid = jsonMember(object, "paid_vizidu");
    if (isNonEmptyObject(paid)) overview._paidVizidu = PaidViziduSummary::fromJson(paid);
    return overview;
}

// Both document types are read the same way: the service client's answers
// and the large answers parsed node by node.
#define QUORIX_DEVICES_READERS(J)                                                  \
    template VpnDeviceSummary VpnDeviceSummary::fromJson(const J&);                \
    template PaidViziduSummary PaidViziduSummary::fromJson(const J&);              \
    template TrialViziduSummary TrialViziduSummary::fromJson(const J&);            \
    template VpnDevicesOverview VpnDevicesOverview::fromJson(const J&);            \
    template std::optional<TrialViziduSummary> selectTrialVizidu(const J&);
// The template bodies are in this .cpp, so other source files can link only against the types
// instantiated here. A new public template reader has to be added to the macro as well.
QUORIX_DEVICES_READERS(Json)
QUORIX_DEVICES_READERS(JsonTree)
#undef QUORIX_DEVICES_READERS
