/*
 * Turns the service's JSON answer about the device binding into plain value objects.
 * CurrentVpnDeviceState::fromJson drives the work: it hands the nested objects to the device, node
 * and candidate readers and passes the routing list through cleanDirectDomainSuffixes. A missing
 * or mistyped field becomes a default or an empty optional instead of failing the whole read. The
 * variant functions repackage the finished lists for QML.
 */
#include "models_current_device.h"

namespace {

// A domain name is at most 253 characters long.
constexpr qsizetype kMaxSuffixLength = 253;
// Enough for any sensible list, and a bound on the size of the routing rules.
constexpr qsizetype kMaxSuffixCount = 256;

// The first key holding a string wins, so {"id": 42, "public_id": "a"} gives "a". No match gives
// an empty id, which the caller has to check.
QString deviceId(const Json& object) {
    return jsonTextOf(object, {"id", "vpn_device_id", "public_id"}).value_or(QString());
}

template <typename T>
QVariantList toVariantList(const QList<T>& items) {
    QVariantList list;
    list.reserve(items.size());
    for (const T& item : items) list.append(QVariant::fromValue(item));
    return list;
}

}  // namespace

bool CurrentVpnNode::canConnect() const {
    // The trimming is for this test alone; uri() still returns the link as received, with any
    // surrounding blanks.
    return _eligible && _uri && !_uri->trimmed().isEmpty();
}

CurrentVpnNode CurrentVpnNode::fromJson(const Json& object) {
    CurrentVpnNode node;
    node._name = jsonTextOf(object, {"name", "code"}).value_or(QString());
    node._code = jsonTextOr(object, "code", QString());
    node._eligible = jsonBool(object, "eligible");
    node._priority = jsonInt(jsonMember(object, "priority"));
    node._uri = jsonText(jsonMember(object, "connection"), "uri");
    return node;
}

CurrentVpnDevice CurrentVpnDevice::fromJson(const Json& object) {
    CurrentVpnDevice device;
    device._id = deviceId(object);
    // The field's initial value doubles as the fallback, so the default label is written once, in
    // the class.
    device._label = jsonTextOr(object, "label", device._label);
    device._platform = jsonTextOr(object, "platform", device._platform);
    forEachJsonMap(jsonMember(object, "nodes"), [&device](const Json& item) {
        CurrentVpnNode node = CurrentVpnNode::fromJson(item);
        // The code is tested before the move, because the node must not be read afterwards.
        if (!node.code().isEmpty()) device._nodes.append(std::move(node));
    });
    return device;
}

QVariantList CurrentVpnDevice::nodesVariant() const { return toVariantList(_nodes); }

CurrentVpnDeviceCandidate CurrentVpnDeviceCandidate::fromJson(const Json& object) {
    CurrentVpnDeviceCandidate candidate;
    candidate._id = deviceId(object);
    candidate._label = jsonTextOr(object, "label", candidate._label);
    candidate._platform = jsonTextOr(object, "platform", candidate._platform);
    return candidate;
}

QStringList cleanDirectDomainSuffixes(const Json& value) {
    QStringList suffixes;
    if (!value.is_array()) return suffixes;
    for (const Json& element : value) {
        if (!element.is_string()) continue;
        // Trimming comes before the length test, so surrounding blanks do not count towards the
        // 253 characters.
        const QString suffix = QString::fromStdString(element.get_ref<const std::string&>()).trimmed().toLower();
        if (suffix.isEmpty() || suffix.size() > kMaxSuffixLength) continue;
        suffixes.append(suffix);
        // Counts accepted entries, not elements seen: skipped ones use up none of the 256 places.
        // Duplicates are kept and do take a place.
        if (suffixes.size() == kMaxSuffixCount) break;
    }
    return suffixes;
}

CurrentVpnDeviceState CurrentVpnDeviceState::fromJson(const Json& object) {
    CurrentVpnDeviceState state;
    state._bindingRequired = jsonBool(object, "binding_required");
    const Json& device = jsonMember(object, "device");
    // Without this test a missing device would appear as a bound one with the default label. A
    // device that lacks an id is still kept, unlike a candidate.
    if (isNonEmptyObject(device)) state._device = CurrentVpnDevice::fromJson(device);
    forEachJsonMap(jsonMember(object, "candidates"), [&state](const Json& item) {
        CurrentVpnDeviceCandidate candidate = CurrentVpnDeviceCandidate::fromJson(item);
        if (!candidate.id().isEmpty()) state._candidates.append(std::move(candidate));
    });
    state._revision = jsonTextOf(object, {"revision", "profile_revision"});
    // A text field: "refreshed_at" is looked at when "updated_at" is not a string.
    state._updatedAt = jsonDateTimeOf(object, {"updated_at", "refreshed_at"});
    // A list of another JSON type is read as no list at all, like every
    // other mistyped field.
    state._directDomainSuffixes =
        cleanDirectDomainSuffixes(jsonMember(jsonMember(object, "routing"), "direct_domain_suffixes"));
    return state;
}

CurrentVpnDeviceState CurrentVpnDeviceState::withCandidates(QList<CurrentVpnDeviceCandidate> candidates) const {
    // The receiver stays untouched; everything but the candidates carries over, including the
    // revision.
    CurrentVpnDeviceState copy = *this;
    copy._candidates = std::move(candidates);
    return copy;
}

QVariantList CurrentVpnDeviceState::candidatesVariant() const { return toVariantList(_candidates); }

