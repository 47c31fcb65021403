// Lenient readers of the service's records: alternative keys, wrong types,
// the trial selection, the direct-domain suffix cleaning and the key order
// of the payment request.
#include "models.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

namespace {

// Builds the Json documents used below. The tests that also cover the node-based type call
// JsonTree::parse on the same text, so both readers start from identical input.
Json parse(const char* text) { return Json::parse(text); }

// The fallback 5 differs from every value a successful read gives here, so a row expecting 5
// proves the fallback was taken. Fractions of JSON numbers are cut toward zero (42.9 gives 42,
// -42.9 gives -42), while a fraction inside a text, "4.5", is refused. Spaces around a text number
// are ignored. 1e30 is beyond the 64-bit range of about 9.2e18, so it must give the fallback and
// not a converted value.
TEST(JsonIntTest, AcceptsIntegersNumbersAndDecimalTexts) {
    struct Case {
        const char* json;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"42", 42},     {"-7", -7},      {"42.0", 42},   {"42.9", 42},    {"-42.9", -42}, {"\"42\"", 42},
        {"\" 13 \"", 13}, {"\"abc\"", 5}, {"\"4.5\"", 5}, {"true", 5},     {"null", 5},    {"[1]", 5},
        {"{}", 5},      {"1e30", 5},     {"\"\"", 5},
    };
    for (const Case& c : cases) EXPECT_EQ(jsonInt(parse(c.json), 5), c.expected) << c.json;
    // A default-built Json holds null, so this is the missing-key case.
    EXPECT_EQ(jsonInt(Json()), 0) << "missing gives the default fallback";
    // The nullable reader keeps "no usable number" apart from a real 0, which jsonInt with its
    // default fallback cannot do.
    EXPECT_EQ(nullableJsonInt(Json()), std::nullopt);
    EXPECT_EQ(nullableJsonInt(parse("\"x\"")), std::nullopt);
    EXPECT_EQ(nullableJsonInt(parse("\"12\"")), 12);
}

// Readers built on these two helpers can look up keys without checking the type first, because a
// value of the wrong type turns into an empty object.
TEST(JsonMapTest, NonObjectsBecomeEmptyObjectsAndListsKeepTheirLength) {
    EXPECT_TRUE(jsonMap(parse("[1,2]")).empty());
    EXPECT_TRUE(jsonMap(parse("\"x\"")).is_object());
    const QList<Json> list = jsonMapList(parse(R"([{"a":1}, 3, null])"));
    // Stops the test here if the length is wrong, as the next lines index into the list.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]["a"], 1);
    // The 3 becomes an empty object at its own index instead of being dropped, so positions still
    // match the source array.
    EXPECT_TRUE(list[1].empty());
    // A lone object is not taken as a list with one entry.
    EXPECT_TRUE(jsonMapList(parse(R"({"a":1})")).isEmpty());
}

// Text from outside is scanned before it is parsed: the JSON types copy
// nested values by recursion, and a service answer nested 200 000 deep once
// overflowed the stack in the first reader that copied a record (found with
// models_fuzz).
TEST(JsonNestingTest, CountsBracketsOutsideStringsOnly) {
    // nested(3) gives "[[[]]]", which is exactly 3 levels deep.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Empty text is no valid JSON but has depth 0 and passes: the scan judges nesting only and
    // leaves syntax to the parser.
    EXPECT_TRUE(isJsonNestingWithin(""));
    // The depth is 4: the outer object, the array in "a", the object inside it and the array in
    // "b". Objects and arrays count alike, and a limit equal to the depth still passes.
    EXPECT_TRUE(isJsonNestingWithin(R"({"a":[1,{"b":[]}]})", 4));
    EXPECT_FALSE(isJsonNestingWithin(R"({"a":[1,{"b":[]}]})", 3));
    // The default limit is kMaxJsonNesting and is inclusive, so one level more is the first depth
    // refused.
    EXPECT_TRUE(isJsonNestingWithin(nested(kMaxJsonNesting)));
    EXPECT_FALSE(isJsonNestingWithin(nested(kMaxJsonNesting + 1)));
    // The scan has to survive this input itself: one that went a call deeper for each bracket,
    // without stopping at the limit, would run out of stack here.
    EXPECT_FALSE(isJsonNestingWithin(nested(1'000'000)));
    // Brackets inside strings, escaped quotes included, do not count.
    EXPECT_TRUE(isJsonNestingWithin(R"({"a":"[[[[{{{{"})", 1));
    // The value begins with an escaped quote and ends with an escaped backslash. A scan that took
    // the first \" for the end of the string would count the four brackets after it and reach
    // depth 5 against a limit of 1.
    EXPECT_TRUE(isJsonNestingWithin(R"({"a":"\"[[[[\\"})", 1));
    // An escaped backslash ends in a real quote: the brackets after it count.
    EXPECT_FALSE(isJsonNestingWithin(R"({"a":"\\"[[[)", 2));
}

// A date needs no time part to be accepted, but it must exist in the calendar: 30 February is
// refused and does not roll over into March.
TEST(JsonDateTimeTest, ParsesIsoFormsAndRejectsTheRest) {
    const struct {
        const char* text;
        bool valid;
        // Zero switches off the check of the instant. The date-only row uses it, so that row pins
        // just that the text is accepted.
        qint64 utcSecondsOrZero;
    } cases[] = {
        {"2024-03-01T10:00:00Z", true, 1709287200},
        {"2024-03-01T13:00:00+03:00", true, 1709287200},
        {"2024-03-01T10:00:00.123456Z", true, 1709287200},
        {"2024-03-01", true, 0},
        {"2024-02-30T10:00:00Z", false, 0},
        {"not a date", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseJsonDateTime(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        // The earlier expectation does not stop the test, so the optional is tested again before
        // it is dereferenced.
        if (parsed && c.utcSecondsOrZero != 0) {
            // 13:00 at +03:00 and 10:00 in UTC are the same instant, so both rows expect
            // 1709287200. The row with microseconds expects it too, as a fraction does not change
            // the whole seconds.
            EXPECT_EQ(parsed->toSecsSinceEpoch(), c.utcSecondsOrZero) << c.text;
        }
    }
    // The fraction of .250 seconds has to survive as 250 ms and not be dropped.
    EXPECT_EQ(parseJsonDateTime(QStringLiteral("2024-03-01T10:00:00.250Z"))->time().msec(), 250);
}

TEST(AccountRecordsTest, DefaultsAndAlternatives) {
    // The price goes through the lenient number rules, so the text "29900" is accepted. Flags are
    // strict: the text "yes" does not count as true.
    const TariffSummary numeric = TariffSummary::fromJson(parse(R"({"price_minor": "29900", "is_trial": "yes"})"));
    EXPECT_EQ(numeric.priceMinor(), 29900);
    EXPECT_EQ(numeric.currency(), QStringLiteral("RUB"));
    EXPECT_FALSE(numeric.isTrial()) << "only the JSON literal true counts";
    EXPECT_EQ(TariffSummary::fromJson(parse(R"({"price_minor": 29900.0})")).priceMinor(), 29900);
    // An unreadable price gives 0 and no error, so a caller cannot tell it from a price of 0.
    EXPECT_EQ(TariffSummary::fromJson(parse(R"({"price_minor": "abc"})")).priceMinor(), 0);

    // The number 5 is not converted to text; a status of the wrong type reads like a missing one.
    const ServiceStatus status = ServiceStatus::fromJson(parse(R"({"status": 5})"));
    EXPECT_EQ(status.status(), QStringLiteral("unavailable"));

    const MobileSessionSummary stringCurrent =
        MobileSessionSummary::fromJson(parse(R"({"public_id": "s1", "current": "yes", "is_current": true})"));
    EXPECT_EQ(stringCurrent.id(), QStringLiteral("s1"));
    EXPECT_FALSE(stringCurrent.isCurrent()) << "\"current\" present: \"is_current\" is not looked at";
    // A null "current" counts as absent, unlike the text "yes" above, so here "is_current"
    // decides.
    EXPECT_TRUE(MobileSessionSummary::fromJson(parse(R"({"current": null, "is_current": true})")).isCurrent());
    EXPECT_EQ(MobileSessionSummary::fromJson(Json::object()).deviceName(), QStringLiteral("Мобильное устройство"));
    EXPECT_EQ(MobileSessionSummary::fromJson(parse(R"({"id": 5, "public_id": "p"})")).id(), QStringLiteral("p"))
        << "a text field falls back when the first key is not a string";
}

// Each field falls back by itself: one missing or mistyped key does not discard the rest of the
// record.
TEST(DeviceRecordsTest, DevicesAndProfilesFallBackPerField) {
    const VpnDeviceSummary device = VpnDeviceSummary::fromJson(parse(
        R"({"id": "d1", "nodes": [{"name": "Амстердам"}, {"code": "fra"}, {"name": ""}, 7],
            "subscription_url": "  ", "hiddify_url": " https://h/x "})"));
    EXPECT_EQ(device.label(), QStringLiteral("Устройство"));
    EXPECT_EQ(device.platform(), QStringLiteral("other"));
    EXPECT_EQ(device.state(), QStringLiteral("unavailable"));
    // A node is shown by its name, or by its code when it has no name. The entry with an empty
    // name and no code and the bare 7 give nothing to show and are left out, so 4 entries become 2
    // names.
    EXPECT_EQ(device.nodeNames(), (QStringList{QStringLiteral("Амстердам"), QStringLiteral("fra")}));
    // The blank subscription_url counts as absent, so hiddify_url is used, with the spaces around
    // it removed.
    EXPECT_EQ(device.externalClientUrl(), QStringLiteral("https://h/x"));
    EXPECT_EQ(VpnDeviceSummary::fromJson(Json::object()).externalClientUrl(), std::nullopt);

    // Both the node and the device are nested objects here; without a node name the code is shown,
    // and the device's public_id serves as its id.
    const VpnProfileSummary codeOnly =
        VpnProfileSummary::fromJson(parse(R"({"node": {"code": "ams"}, "device": {"public_id": "p1"}})"));
    EXPECT_EQ(codeOnly.nodeName(), QStringLiteral("ams"));
    EXPECT_EQ(codeOnly.deviceId(), QStringLiteral("p1"));
    // The text "ams" in place of the node object is not taken for a code, so the generic label
    // appears.
    const VpnProfileSummary bare = VpnProfileSummary::fromJson(parse(R"({"node": "ams"})"));
    EXPECT_EQ(bare.nodeName(), QStringLiteral("Узел"));
    EXPECT_EQ(bare.deviceLabel(), QStringLiteral("Устройство"));
    EXPECT_EQ(bare.status(), QStringLiteral("unknown"));
}

TEST(DeviceRecordsTest, PaidAccessDatesAndCounts) {
    const PaidViziduSummary badFirstDate = PaidViziduSummary::fromJson(
        parse(R"({"valid_until": "soon", "expires_at": "2024-03-01T10:00:00Z", "devices_used": "2",
                  "used_devices": null, "free_devices": 1, "devices_available": 9, "name": "Месяц"})"));
    EXPECT_EQ(badFirstDate.validUntil(), std::nullopt) << "the first string decides, even when it does not parse";
    // The count comes from "devices_used" as text; the null in "used_devices" does not hide it.
    EXPECT_EQ(badFirstDate.usedDevices(), 2);
    // When both keys hold a number, "free_devices" wins over "devices_available", so 1 is read and
    // not 9.
    EXPECT_EQ(badFirstDate.freeDevices(), 1);
    // With no limit in the record the result stays empty, which differs from a limit of 0.
    EXPECT_EQ(badFirstDate.deviceLimit(), std::nullopt);
    EXPECT_EQ(badFirstDate.tariffName(), QStringLiteral("Месяц"));

    // The number 5 is passed over and the search goes on to "ends_at". Only a string ends the
    // search, as the unreadable "soon" did above.
    const PaidViziduSummary skipsNonStrings =
        PaidViziduSummary::fromJson(parse(R"({"valid_until": 5, "ends_at": "2024-03-01T10:00:00Z"})"));
    ASSERT_TRUE(skipsNonStrings.validUntil());
    EXPECT_EQ(skipsNonStrings.validUntil()->toSecsSinceEpoch(), 1709287200);
}

// An empty object means no paid access. One key is enough to make it present, even one like "x"
// that sets no field tested here.
TEST(DeviceRecordsTest, OverviewPaidAccessNeedsANonEmptyObject) {
    EXPECT_FALSE(VpnDevicesOverview::fromJson(parse(R"({"paid_vizidu": {}})")).paidVizidu());
    EXPECT_TRUE(VpnDevicesOverview::fromJson(parse(R"({"paid_vizidu": {"x": 1}})")).paidVizidu());
    const VpnDevicesOverview overview =
        VpnDevicesOverview::fromJson(parse(R"({"items": [{"id": "a"}, 5], "active_count": "3", "trial_used": true})"));
    // The 5 still counts as a device, read as an empty record with default fields. Node names and
    // device candidates are stricter and drop entries they cannot use.
    EXPECT_EQ(overview.devices().size(), 2);
    EXPECT_EQ(overview.activeCount(), 3);
    EXPECT_TRUE(overview.trialUsed());
}

TEST(DeviceRecordsTest, NodeBasedDocumentReadsTheSameOverview) {
    // Keys out of order and repeated, mistyped fields, a non-object item.
    const char* text = R"({"paid_vizidu": {"used_devices": "2", "valid_until": "2030-01-01T00:00:00+03:00"},
        "items": [{"state": "active", "id": "b", "nodes": [{"code": "fra"}, {"name": "Амстердам", "code": "ams"}],
                   "usable": true, "subscription_url": 5, "hiddify_url": " h "},
                  7, {"id": "a", "id": "a2", "label": null}],
        "active_count": 2.9, "trial_used": "yes", "has_paid_vizidu": true,
        "subscription": {"tariff_code": "trial", "remaining_seconds": 30}})";
    // The same text goes through both document types. Readers must look fields up by key and not
    // rely on the order of keys, or the two results would differ.
    const VpnDevicesOverview ordered = VpnDevicesOverview::fromJson(parse(text));
    const VpnDevicesOverview tree = VpnDevicesOverview::fromJson(JsonTree::parse(text));
    // Fixes the length for one side and then requires the other to match, so the loop below cannot
    // index past the end of either list.
    ASSERT_EQ(tree.devices().size(), 3);
    ASSERT_EQ(ordered.devices().size(), tree.devices().size());
    for (qsizetype i = 0; i < tree.devices().size(); ++i) {
        const VpnDeviceSummary& a = ordered.devices()[i];
        const VpnDeviceSummary& b = tree.devices()[i];
        // Seven fields are compared in one go; the index printed on failure tells which device
        // differs.
        EXPECT_EQ(std::tuple(a.id(), a.label(), a.platform(), a.state(), a.usable(), a.nodeNames(),
                             a.externalClientUrl()),
                  std::tuple(b.id(), b.label(), b.platform(), b.state(), b.usable(), b.nodeNames(),
                             b.externalClientUrl()))
            << i;
    }
    // The first node has only a code, so the code is shown. The second has both, and the name wins
    // over "ams".
    EXPECT_EQ(tree.devices()[0].nodeNames(), (QStringList{QStringLiteral("fra"), QStringLiteral("Амстердам")}));
    EXPECT_EQ(tree.devices()[2].id(), QStringLiteral("a2")) << "a repeated key keeps its last value";
    EXPECT_EQ(std::tuple(ordered.activeCount(), ordered.trialUsed(), ordered.hasPaidVizidu()),
              std::tuple(tree.activeCount(), tree.trialUsed(), tree.hasPaidVizidu()));
    // Both are dereferenced below. The trial comes from the subscription, whose tariff_code is
    // "trial".
    ASSERT_TRUE(tree.trial() && tree.paidVizidu());
    EXPECT_EQ(tree.trial()->remainingSeconds(), 30);
    EXPECT_EQ(tree.paidVizidu()->usedDevices(), ordered.paidVizidu()->usedDevices());
    EXPECT_EQ(tree.paidVizidu()->validUntil(), ordered.paidVizidu()->validUntil());
}

TEST(TrialSelectionTest, ChoosesTheTrialObjectInOrderOfPreference) {
    // An empty remainingSeconds next to hasTrial true means a trial was found but does not say how
    // long it lasts.
    struct Case {
        const char* name;
        const char* overview;
        bool hasTrial;
        std::optional<qint64> remainingSeconds;
    };
    // The order the rows fix: trial_vizidu comes first, then a subscription marked as a trial or
    // backed by trial_active. A paid subscription without trial_active ends the search, so trial
    // items are not reached. Without a subscription, a trial item is used, and last the overview
    // itself if trial_active is set. For an item, the tariff's own remaining_seconds wins over its
    // subscription's (8 and not 2), which is used only when the tariff has none (6).
    const Case cases[] = {
        {"explicit trial always counts", R"({"trial_vizidu": {"unparsed": true}})", true, std::nullopt},
        {"explicit trial wins over subscription",
         R"({"trial_vizidu": {"remaining_seconds": 5}, "subscription": {"remaining_seconds": 9, "is_trial": true}})",
         true, 5},
        {"trial subscription", R"({"subscription": {"tariff_code": "trial", "remaining_seconds": 7}})", true, 7},
        {"paid subscription hides a trial item",
         R"({"subscription": {"tariff_code": "month"},
             "items": [{"tariff": {"code": "trial"}, "subscription": {"remaining_seconds": 3}}]})",
         false, std::nullopt},
        {"paid subscription with trial_active",
         R"({"subscription": {"tariff_code": "month", "remaining_seconds": 4}, "trial_active": true})", true, 4},
        {"trial item by code",
         R"({"items": [{"tariff": {"code": "month"}, "subscription": {"remaining_seconds": 1}},
                       {"tariff": {"code": "trial", "remaining_seconds": 8}, "subscription": {"remaining_seconds": 2}}]})",
         true, 8},
        {"trial item by flag", R"({"items": [{"tariff": {"is_trial": true}, "subscription": {"remaining_seconds": 6}}]})",
         true, 6},
        {"nothing at all", R"({"items": []})", false, std::nullopt},
        {"trial_active alone reads the overview itself", R"({"trial_active": true, "remaining_seconds": 11})", true,
         11},
    };
    for (const Case& c : cases) {
        // Either document type: the choice does not depend on key order.
        for (const std::optional<TrialViziduSummary>& trial :
             {selectTrialVizidu(parse(c.overview)), selectTrialVizidu(JsonTree::parse(c.overview))}) {
            EXPECT_EQ(trial.has_value(), c.hasTrial) << c.name;
            // Rows without a trial have nothing more to compare, and a wrong has_value above does
            // not stop the test.
            if (trial) {
                // Two optionals are compared, so an empty expectation also requires the reader to
                // leave the time empty and not report 0.
                EXPECT_EQ(trial->remainingSeconds(), c.remainingSeconds) << c.name;
            }
        }
    }
}

// A node needs a code and a candidate needs an id to be kept. A node with a code but a blank link
// stays in the list and only reports that it cannot connect.
TEST(CurrentDeviceRecordsTest, DropsUncodedNodesAndUnnamedCandidates) {
    const CurrentVpnDeviceState state = CurrentVpnDeviceState::fromJson(parse(R"({
        "binding_required": true,
        "device": {"vpn_device_id": "d1", "nodes": [
            {"code": "ams", "eligible": true, "connection": {"uri": "vless://x"}, "priority": "2"},
            {"name": "без кода", "eligible": true, "connection": {"uri": "vless://y"}},
            {"code": "fra", "eligible": true, "connection": {"uri": "   "}}]},
        "candidates": [{"public_id": "c1", "platform": "linux"}, {"label": "без id"}],
        "profile_revision": "r7",
        "updated_at": 5, "refreshed_at": "2024-03-01T10:00:00Z"})"));
    EXPECT_TRUE(state.bindingRequired());
    ASSERT_TRUE(state.device());
    EXPECT_EQ(state.device()->id(), QStringLiteral("d1"));
    EXPECT_EQ(state.device()->platform(), QStringLiteral("other"));
    // Of three nodes, the one without a code is dropped, though it is eligible and has a link.
    ASSERT_EQ(state.device()->nodes().size(), 2);
    // The first node has no name, so its code stands in for it.
    EXPECT_EQ(state.device()->nodes()[0].name(), QStringLiteral("ams"));
    EXPECT_EQ(state.device()->nodes()[0].priority(), 2);
    EXPECT_TRUE(state.device()->nodes()[0].canConnect());
    EXPECT_FALSE(state.device()->nodes()[1].canConnect()) << "a blank share link cannot connect";
    ASSERT_EQ(state.candidates().size(), 1);
    EXPECT_EQ(state.candidates()[0].id(), QStringLiteral("c1"));
    EXPECT_EQ(state.revision(), QStringLiteral("r7"));
    // The number in "updated_at" is skipped and "refreshed_at" supplies the date.
    EXPECT_TRUE(state.updatedAt());
    // An empty device object means no device, not a device with default fields.
    EXPECT_FALSE(CurrentVpnDeviceState::fromJson(parse(R"({"device": {}})")).device());
}

TEST(CurrentDeviceRecordsTest, CleansDirectDomainSuffixes) {
    // Only the first entry survives, trimmed and in lower case. The empty text, the number, the
    // 300-character text and the null are dropped without an error.
    Json suffixes = Json::array({"  Example.RU ", "", 42, std::string(300, 'a'), nullptr});
    EXPECT_EQ(cleanDirectDomainSuffixes(suffixes), QStringList{QStringLiteral("example.ru")});

    // The first 256 suffixes are kept in their order, so d0.ru to d255.ru remain of the 300 and
    // the last 44 are cut off.
    Json many = Json::array();
    for (int i = 0; i < 300; ++i) many.push_back("d" + std::to_string(i) + ".ru");
    const QStringList kept = cleanDirectDomainSuffixes(many);
    ASSERT_EQ(kept.size(), 256);
    EXPECT_EQ(kept.last(), QStringLiteral("d255.ru"));
    EXPECT_EQ(cleanDirectDomainSuffixes(Json(std::string(253, 'b'))), QStringList()) << "not an array";
    // A suffix of 253 characters is still accepted. The line above passes a text of the same
    // length, so there it is the missing array that leaves the result empty.
    EXPECT_EQ(cleanDirectDomainSuffixes(Json::array({std::string(253, 'b')})).size(), 1);

    // The same rule through the whole record: a bare "ru" does not become a list of one.
    const CurrentVpnDeviceState mistyped =
        CurrentVpnDeviceState::fromJson(parse(R"({"routing": {"direct_domain_suffixes": "ru"}})"));
    EXPECT_TRUE(mistyped.directDomainSuffixes().isEmpty());
}

TEST(PaymentRecordsTest, AmountAlternativesAndTariffName) {
    // A null "amount_minor" counts as absent, so "amount" is read in its place.
    EXPECT_EQ(PaymentSummary::fromJson(parse(R"({"amount_minor": null, "amount": 500})")).amountMinor(), 500);
    EXPECT_EQ(PaymentSummary::fromJson(Json::object()).amountMinor(), 0);
    const PaymentSummary nested = PaymentSummary::fromJson(parse(R"({"public_id": "p", "tariff": {"name": "Год"}})"));
    EXPECT_EQ(nested.id(), QStringLiteral("p"));
    EXPECT_EQ(nested.tariffName(), QStringLiteral("Год"));
    EXPECT_EQ(nested.status(), QStringLiteral("unknown"));
    // The payment link is read from inside "provider". The same key at the top level is ignored,
    // as the next check shows.
    EXPECT_EQ(PaymentCheckout::fromJson(parse(R"({"provider": {"payment_url": "https://pay/1"}})")).paymentUrl(),
              QStringLiteral("https://pay/1"));
    EXPECT_EQ(PaymentCheckout::fromJson(parse(R"({"payment_url": "https://pay/1"})")).paymentUrl(), std::nullopt);
}

TEST(PaymentRecordsTest, RequestWritesKeysInServiceOrderWithNulls) {
    // The promo code and the legal-use confirmation are left unset on purpose, to see how their
    // defaults are written.
    PaymentCreateRequest request;
    request.tariffCode = QStringLiteral("month");
    request.idempotencyKey = QStringLiteral("k-1");
    request.offerAccepted = true;
    request.privacyAccepted = true;
    request.returnUrl = QStringLiteral("quorix://paid");
    // Comparing the whole text fixes the order of the keys as well as their values. An unset promo
    // code is written as null and an unset confirmation as false; neither key is left out.
    EXPECT_EQ(request.toJson().dump(),
              R"({"tariff_code":"month","promo_code":null,"idempotency_key":"k-1","return_url":"quorix://paid",)"
              R"("offer_accepted":true,"privacy_accepted":true,"legal_use_confirmed":false})");
}

}  // namespace
