// Feeds arbitrary bytes as a service answer, the way the service client reads
// one (api_http's decodeJsonObject / decodeJsonTree, plain and under a
// labelled character set), to every top-level model reader. Only ApiException
// "invalid_server_response" may escape the decoding; the readers themselves
// never throw. Checked: the documented filters of the readers (no node
// without a code, no candidate without an id, clean direct-domain suffixes),
// and that the devices overview reads the same from both document types.
#include "api_exception.h"
#include "api_http.h"
#include "models_account.h"
#include "models_current_device.h"
#include "models_devices.h"
#include "models_payments.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

// What the service client does with a record list.
template <typename Record>
void readRecords(const Json& list) {
    for (const Json& item : jsonMapList(list)) (void)Record::fromJson(item);
}

void checkCurrentDevice(const CurrentVpnDeviceState& state) {
    if (state.device()) {
        for (const CurrentVpnNode& node : state.device()->nodes()) {
            if (node.code().isEmpty()) std::abort();
            (void)node.canConnect();
        }
        (void)state.device()->nodesVariant();
    }
    for (const CurrentVpnDeviceCandidate& candidate : state.candidates()) {
        if (candidate.id().isEmpty()) std::abort();
    }
    (void)state.candidatesVariant();
    const QStringList& suffixes = state.directDomainSuffixes();
    if (suffixes.size() > 256) std::abort();
    for (const QString& suffix : suffixes) {
        if (suffix.isEmpty() || suffix.size() > 253 || suffix != suffix.trimmed() || suffix != suffix.toLower()) {
            std::abort();
        }
    }
}

bool sameDevices(const VpnDevicesOverview& a, const VpnDevicesOverview& b) {
    if (a.devices().size() != b.devices().size()) return false;
    for (qsizetype i = 0; i < a.devices().size(); ++i) {
        const VpnDeviceSummary& x = a.devices()[i];
        const VpnDeviceSummary& y = b.devices()[i];
        if (x.id() != y.id() || x.label() != y.label() || x.platform() != y.platform() || x.state() != y.state() ||
            x.usable() != y.usable() || x.nodeNames() != y.nodeNames() || x.subscriptionUrl() != y.subscriptionUrl() ||
            x.hiddifyUrl() != y.hiddifyUrl() || x.externalClientUrl() != y.externalClientUrl()) {
            return false;
        }
    }
    return true;
}

bool sameOverview(const VpnDevicesOverview& a, const VpnDevicesOverview& b) {
    if (!sameDevices(a, b) || a.activeCount() != b.activeCount() || a.trialUsed() != b.trialUsed() ||
        a.hasPaidVizidu() != b.hasPaidVizidu() || a.trialAvailable() != b.trialAvailable()) {
        return false;
    }
    if (a.trial().has_value() != b.trial().has_value()) return false;
    if (a.trial() && (a.trial()->expiresAt() != b.trial()->expiresAt() ||
                      a.trial()->remainingSeconds() != b.trial()->remainingSeconds())) {
        return false;
    }
    if (a.paidVizidu().has_value() != b.paidVizidu().has_value()) return false;
    if (a.paidVizidu()) {
        const PaidViziduSummary& x = *a.paidVizidu();
        const PaidViziduSummary& y = *b.paidVizidu();
        if (x.validUntil() != y.validUntil() || x.deviceLimit() != y.deviceLimit() ||
            x.usedDevices() != y.usedDevices() || x.freeDevices() != y.freeDevices() ||
            x.tariffName() != y.tariffName()) {
            return false;
        }
    }
    return true;
}

// Every reader the service client applies to a whole answer, in the shape
// it applies it (api_client_operations.cpp, api_client_current_device.cpp).
VpnDevicesOverview readAll(const Json& answer) {
    (void)AccountUser::fromJson(answer);
    (void)AccountUser::fromJson(jsonMap(jsonMember(answer, "user")));
    (void)ServiceStatus::fromJson(answer);
    readRecords<TariffSummary>(jsonMember(answer, "items"));
    readRecords<VpnProfileSummary>(jsonMember(answer, "items"));
    readRecords<PaymentSummary>(jsonFirstPresent(answer, {"items", "payments"}));
    readRecords<MobileSessionSummary>(jsonFirstPresent(answer, {"items", "sessions"}));
    const Json payment = jsonMap(jsonMember(answer, "payment"));
    (void)PaymentSummary::fromJson(payment.empty() ? answer : payment);
    (void)PaymentCheckout::fromJson(answer);
    checkCurrentDevice(CurrentVpnDeviceState::fromJson(answer));
    return VpnDevicesOverview::fromJson(answer);
}

// Only the documented refusal may escape the decoding.
template <typename Decode>
auto decodeOrNone(Decode decode) -> std::optional<decltype(decode())> {
    try {
        return decode();
    } catch (const ApiException& error) {
        if (error.code() != QStringLiteral("invalid_server_response")) std::abort();
        return std::nullopt;
    }
}

// Decodes and reads one answer both ways; both must refuse the same bodies.
void readAnswer(const HttpResponse& response) {
    const std::optional<Json> ordered = decodeOrNone([&] { return decodeJsonObject(response); });
    const std::optional<JsonTree> tree = decodeOrNone([&] { return decodeJsonTree(response); });
    if (ordered.has_value() != tree.has_value()) std::abort();
    if (!ordered) return;
    if (!ordered->is_object() || !tree->is_object()) std::abort();
    if (!sameOverview(readAll(*ordered), VpnDevicesOverview::fromJson(*tree))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HttpResponse response;
    response.status = 200;
    response.body = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // As UTF-8, the service's usual answer.
    response.contentType = "application/json";
    readAnswer(response);

    // And under a label the client must decode first; which one follows the
    // input, so every label meets every kind of body.
    static const QByteArray kLabelled[] = {
        "application/json; charset=UTF-8",     "application/json; charset=\"windows-1251\"",
        "application/json;charset=utf-16",     "text/json; charset=ISO-8859-1",
        "application/json; charset=us-ascii",  "application/json; charset=no-such-set",
        "application/json; charset=System",    "application/json; charset=utf-32be",
    };
    std::uint32_t mix = 0;
    for (std::size_t i = 0; i < size; ++i) mix = mix * 31 + data[i];
    response.contentType = kLabelled[mix % std::size(kLabelled)];
    readAnswer(response);
    return 0;
}
