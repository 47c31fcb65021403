// The sessions screen's and the access and payments screen's rules as
// tables: notices, subtitles and confirmations of the sessions; money,
// dates, payment states, the tariffs on sale, the paid access lines, the
// payment page that may be opened, and the purchase keys.
#include "sessions_screen.h"
#include "vizidu_payments_screen.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

namespace vps = vizidu_payments_screen;

QString utf8(const char* text) { return QString::fromUtf8(text); }

// These helpers go through the same fromJson parsing as the models, so a case can leave a field
// out and see how the rule treats its absence.
TariffSummary tariff(const char* json) { return TariffSummary::fromJson(Json::parse(json)); }
PaymentSummary payment(const char* json) { return PaymentSummary::fromJson(Json::parse(json)); }
VpnDevicesOverview overview(const char* json) { return VpnDevicesOverview::fromJson(Json::parse(json)); }

TEST(SessionsScreenRules, NoticesAndSessionTexts) {
    struct Case {
        bool mobile;
        bool loading;
        int count;
        const char* notice;
    };
    const char* windows =
        "Управление сессиями Windows пока недоступно: сервер предоставляет приложению только методы для мобильных "
        "сессий.";
    // With mobile false the Windows notice wins whatever the loading flag and the count say. With
    // mobile true the notice needs an empty list that has finished loading; while loading, the
    // text stays empty so that it does not claim too early that nothing was found.
    for (const Case& c : {Case{true, false, 0, "Других мобильных сессий не найдено."}, Case{true, true, 0, ""},
                          Case{true, false, 2, ""}, Case{false, false, 0, windows}, Case{false, true, 0, windows},
                          Case{false, false, 3, windows}}) {
        EXPECT_EQ(sessions_screen::listNotice(c.mobile, c.loading, c.count), utf8(c.notice))
            << c.mobile << c.loading << c.count;
    }

    // The platform name is matched without regard to case or outer spaces, so " IOS " reads as
    // iOS, and an empty name gets a general label. The flag adds the current session suffix.
    EXPECT_EQ(sessions_screen::sessionSubtitle(QStringLiteral("android"), true), utf8("Android · Текущая сессия"));
    EXPECT_EQ(sessions_screen::sessionSubtitle(QStringLiteral(" IOS "), false), utf8("iOS"));
    EXPECT_EQ(sessions_screen::sessionSubtitle(QString(), false), utf8("Другая платформа"));
    EXPECT_FALSE(sessions_screen::canEnd(true));
    EXPECT_TRUE(sessions_screen::canEnd(false));
    // Just the difference between the two icons is checked, so either can be replaced without
    // touching this test.
    EXPECT_NE(sessions_screen::sessionIcon(true), sessions_screen::sessionIcon(false));
}

TEST(SessionsScreenRules, ConfirmationsAndMessages) {
    const auto revoke = sessions_screen::revokeConfirmation(utf8("Pixel 8"));
    EXPECT_EQ(revoke.title, utf8("Завершить сессию?"));
    EXPECT_EQ(revoke.text, utf8("Устройство «Pixel 8» потребуется авторизовать снова."));
    EXPECT_EQ(revoke.confirmLabel, utf8("Завершить"));
    EXPECT_FALSE(revoke.destructive);
    EXPECT_EQ(revoke.successMessage, utf8("Сессия завершена."));
    const auto others = sessions_screen::logoutOthersConfirmation();
    EXPECT_EQ(others.title, utf8("Завершить остальные сессии?"));
    EXPECT_FALSE(others.destructive);
    EXPECT_EQ(others.successMessage, utf8("Остальные сессии завершены."));
    // Of the three confirmations this is the one marked destructive, and the one without a success
    // message.
    const auto all = sessions_screen::logoutAllConfirmation();
    EXPECT_EQ(all.confirmLabel, utf8("Выйти везде"));
    EXPECT_TRUE(all.destructive);
    EXPECT_TRUE(all.successMessage.isEmpty());

    struct Case {
        std::optional<QString> text;
        std::optional<QString> error;
        const char* message;
    };
    const QString failure = utf8("Не удалось выполнить запрос.");
    // The first non-empty value wins, in the order text, error, fixed fallback. An empty string
    // counts as absent: an empty text gives way to the error, and an empty error gives way to the
    // fallback.
    for (const Case& c : {Case{utf8("Сессия завершена."), failure, "Сессия завершена."},
                          Case{std::nullopt, failure, "Не удалось выполнить запрос."},
                          Case{QString(), failure, "Не удалось выполнить запрос."},
                          Case{std::nullopt, std::nullopt, "Операция не выполнена."},
                          Case{std::nullopt, QString(), "Операция не выполнена."}}) {
        EXPECT_EQ(sessions_screen::resultMessage(c.text, c.error), utf8(c.message)) << c.message;
    }
    // An unknown action gives no dialog texts at all.
    EXPECT_TRUE(SessionsScreenModel::confirmation(QStringLiteral("everything")).isEmpty());
}

TEST(PaymentsScreenRules, MoneyRoundsToWholeUnits) {
    struct Case {
        qint64 minor;
        const char* currency;
        const char* text;
    };
    // Minor units are hundredths, and halves round away from zero: 150 is 1.5 and gives 2, while
    // -151 is -1.51 and gives -2, and -149 gives -1. The sign ₽ replaces exactly "RUB"; any other
    // code, even "rub", is printed as given.
    for (const Case& c : {Case{149, "RUB", "1 ₽"}, Case{150, "RUB", "2 ₽"}, Case{151, "RUB", "2 ₽"},
                          Case{1999, "RUB", "20 ₽"}, Case{1999, "EUR", "20 EUR"}, Case{0, "RUB", "0 ₽"},
                          Case{29900, "rub", "299 rub"}, Case{-151, "RUB", "-2 ₽"}, Case{-149, "RUB", "-1 ₽"}}) {
        EXPECT_EQ(vps::money(c.minor, QString::fromLatin1(c.currency)), utf8(c.text)) << c.minor << c.currency;
    }
    // The checkout shows roubles whatever the currency.
    EXPECT_EQ(vps::checkoutSummary(tariff(R"({"code":"m","name":"Месяц","price_minor":151,"currency":"EUR"})")),
              utf8("Месяц — 2 ₽"));
    // 299000 minor units make 2990, written without a thousands separator. The tariff here has no
    // currency field and still shows roubles.
    EXPECT_EQ(vps::tariffSubtitle(tariff(R"({"code":"y","name":"Год","price_minor":299000,"device_limit":1})")),
              utf8("2990 ₽ · до 1 устройств"));
}

TEST(PaymentsScreenRules, StatesAndDates) {
    struct Case {
        const char* status;
        const char* text;
    };
    // Case is ignored but spaces are not trimmed, so "SUCCEEDED" is recognised and " paid" is not.
    // Both spellings of cancelled are accepted. A status outside the known set, including
    // "refunded" and an empty one, gets the text saying that the state is being clarified.
    for (const Case& c : {Case{"paid", "Оплачен"}, Case{"SUCCEEDED", "Оплачен"}, Case{"Success", "Оплачен"},
                          Case{"pending", "Ожидает оплаты"}, Case{"created", "Ожидает оплаты"},
                          Case{"canceled", "Отменён"}, Case{"Cancelled", "Отменён"}, Case{"failed", "Не выполнен"},
                          Case{"refunded", "Состояние уточняется"}, Case{"", "Состояние уточняется"},
                          Case{" paid", "Состояние уточняется"}}) {
        EXPECT_EQ(vps::paymentStatus(QString::fromLatin1(c.status)), utf8(c.text)) << c.status;
    }
    // A minute before midnight local time must stay on the same day, which would fail in many
    // zones if the date were taken in UTC.
    EXPECT_EQ(vps::date(QDateTime(QDate(2025, 3, 5), QTime(23, 59), Qt::LocalTime)), utf8("05.03.2025"));
    const QDateTime utc(QDate(2025, 12, 31), QTime(12, 0), Qt::UTC);
    // The expected text is computed through local time because the day depends on the machine's
    // zone: noon UTC on 31 December is already 1 January at UTC+12.
    EXPECT_EQ(vps::date(utc), utc.toLocalTime().toString(QStringLiteral("dd.MM.yyyy")));
}

TEST(PaymentsScreenRules, TrialIsNotOnSale) {
    const QList<TariffSummary> tariffs{tariff(R"({"code":"trial","name":"Пробный","is_trial":true})"),
                                       tariff(R"({"code":"month","name":"Месяц","price_minor":29900})"),
                                       tariff(R"({"code":"year","name":"Год","price_minor":299000})")};
    QStringList codes;
    // The trial is dropped and the remaining tariffs keep their order. A list holding nothing but
    // the trial gives an empty result.
    for (const TariffSummary& t : vps::purchasableTariffs(tariffs)) codes << t.code();
    EXPECT_EQ(codes, (QStringList{QStringLiteral("month"), QStringLiteral("year")}));
    EXPECT_TRUE(vps::purchasableTariffs({tariffs.first()}).isEmpty());
}

TEST(PaymentsScreenRules, PaidAccessLines) {
    struct Case {
        const char* name;
        std::optional<VpnDevicesOverview> overview;
        QStringList lines;
    };
    const QString notFound = utf8("Оплаченный доступ не найден.");
    const QString active = utf8("Оплаченный доступ активен.");
    // The moment is chosen as local noon, sent as UTC in the JSON and shown in local time again,
    // so the expected 01.06.2031 holds in any time zone.
    const QDateTime until(QDate(2031, 6, 1), QTime(12, 0), Qt::LocalTime);
    const std::string full = R"({"has_paid_vizidu":true,"active_count":2,"paid_vizidu":{"tariff_name":"Месяц",)"
                             R"("valid_until":")" +
                             until.toUTC().toString(Qt::ISODate).toStdString() +
                             R"(","device_limit":3,"used_devices":1,"free_devices":2}})";
    // The first line follows has_paid_vizidu and the detail lines follow paid_vizidu,
    // independently of each other, as the last case shows. A detail that is absent loses its line,
    // but a zero is a value and is printed. The number in use comes from used_devices when
    // present, so "everything" shows 1 although active_count is 2; without it active_count steps
    // in, giving 2 of 5.
    const std::vector<Case> cases{
        {"no overview", std::nullopt, {notFound}},
        {"none paid", overview(R"({"has_paid_vizidu":false})"), {notFound}},
        {"paid without details",
         overview(R"({"has_paid_vizidu":true})"),
         {active, utf8("Срок и лимит не переданы текущим ответом API.")}},
        {"everything",
         overview(full.c_str()),
         {active, utf8("Тариф: Месяц"), utf8("Действует до: 01.06.2031"), utf8("Устройства: 1 из 3."), utf8("Свободно: 2.")}},
        {"used from the active count",
         overview(R"({"has_paid_vizidu":true,"active_count":2,"paid_vizidu":{"device_limit":5}})"),
         {active, utf8("Устройства: 2 из 5.")}},
        {"details though not active",
         overview(R"({"has_paid_vizidu":false,"paid_vizidu":{"free_devices":0}})"),
         {notFound, utf8("Свободно: 0.")}},
    };
    for (const Case& c : cases) EXPECT_EQ(vps::paidAccessLines(c.overview), c.lines) << c.name;
}

TEST(PaymentsScreenRules, PaymentTitleAndDetails) {
    const QDateTime created(QDate(2025, 3, 5), QTime(10, 0), Qt::LocalTime);
    // The creation time makes the same trip from local time to UTC and back, so the expected date
    // does not depend on the zone.
    const std::string withAll = R"({"id":"p1","status":"paid","amount_minor":29900,"currency":"RUB",)"
                                R"("tariff_name":"Месяц","created_at":")" +
                                created.toUTC().toString(Qt::ISODate).toStdString() + R"("})";
    const PaymentSummary full = payment(withAll.c_str());
    EXPECT_EQ(vps::paymentTitle(full), utf8("Месяц"));
    EXPECT_EQ(vps::paymentDetailLines(full),
              (QStringList{utf8("Месяц"), utf8("Сумма: 299 ₽"), utf8("Состояние: Оплачен"), utf8("Создан: 05.03.2025")}));

    // With no tariff name the title and the first detail line use different fallbacks. With no
    // created_at the date line is left out, so three lines remain instead of four.
    const PaymentSummary bare = payment(R"({"id":"p2","status":"weird","amount_minor":151,"currency":"EUR"})");
    EXPECT_EQ(vps::paymentTitle(bare), utf8("Платёж"));
    EXPECT_EQ(vps::paymentDetailLines(bare),
              (QStringList{utf8("Тариф не указан"), utf8("Сумма: 2 EUR"), utf8("Состояние: Состояние уточняется")}));
}

TEST(PaymentsScreenRules, OnlyHttpsPaymentPagesOpen) {
    struct Case {
        std::optional<QString> url;
        bool opens;
    };
    // A page opens only if it parses as a valid address with the https scheme, whose case does not
    // matter. An address without a scheme, one with a space in the host, an empty string and an
    // absent value are all refused.
    for (const Case& c : {Case{QStringLiteral("https://pay.example/pay/1?token=a"), true},
                          Case{QStringLiteral("HTTPS://pay.example/x"), true},
                          Case{QStringLiteral("http://pay.example/pay/1"), false},
                          Case{QStringLiteral("javascript:alert(1)"), false},
                          Case{QStringLiteral("file:///etc/passwd"), false},
                          Case{QStringLiteral("//pay.example/x"), false},
                          Case{QStringLiteral("https://pay example/x"), false}, Case{QString(), false},
                          Case{std::nullopt, false}}) {
        EXPECT_EQ(vps::providerPage(c.url).has_value(), c.opens) << c.url.value_or(QStringLiteral("(absent)")).toStdString();
    }
    // The model's version returns a plain string instead of an optional, so a refused page arrives
    // as an empty string, and an accepted address comes back unchanged, query included.
    EXPECT_EQ(ViziduPaymentsScreenModel::providerPage(QVariant()), QString());
    EXPECT_EQ(ViziduPaymentsScreenModel::providerPage(QStringLiteral("https://pay.example/p?a=1")),
              QStringLiteral("https://pay.example/p?a=1"));
}

TEST(PaymentsScreenRules, CheckoutKeysLastUntilAPaymentIsCreated) {
    CheckoutKeys keys;
    const QString month = keys.keyFor(QStringLiteral("month"));
    // This also proves that the key is a well-formed UUID, since text that does not parse gives a
    // null QUuid, whose version is not Random.
    EXPECT_EQ(QUuid::fromString(month).version(), QUuid::Random);
    // Asking again for the same tariff returns the same key, so a repeated checkout can send the
    // same idempotency key as the first attempt.
    EXPECT_EQ(keys.keyFor(QStringLiteral("month")), month);
    const QString year = keys.keyFor(QStringLiteral("year"));
    EXPECT_NE(year, month);
    // Forgetting drops the key of one tariff: the next request for "month" creates a new key,
    // while the key for "year" stays as it was.
    keys.forget(QStringLiteral("month"));
    const QString next = keys.keyFor(QStringLiteral("month"));
    EXPECT_NE(next, month);
    EXPECT_EQ(keys.keyFor(QStringLiteral("year")), year);
}

}  // namespace
