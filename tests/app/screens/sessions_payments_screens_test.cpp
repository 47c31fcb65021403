// The sessions screen and the access and payments screen, drawn offscreen
// over the real session controller against the demo service: the web-mode
// notice, the mobile sessions with their confirmations, the tariffs on sale,
// the purchase with its consents and idempotency keys, the provider page
// through the recording URL launcher, and the payment history.
#include "support/screen_rig.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace quorix::testing;
using nlohmann::json;

namespace {

const QString kWindowsNotice = QStringLiteral(
    "Управление сессиями Windows пока недоступно: сервер предоставляет приложению только методы для мобильных "
    "сессий.");

bool showHome(ScreenRig& rig) {
    rig.show();
    if (!rig.initialize()) return false;
    if (!rig.waitShown(QStringLiteral("login-screen"))) return false;
    if (!rig.root.session->signIn()) return false;
    return rig.waitShown(QStringLiteral("home-0"));
}

// Signs the paid account in on the service's mobile route, as a phone would.
json mobileSignIn(ScreenRig& rig, const std::string& installationId, const std::string& deviceName) {
    const json body = {{"email", DemoService::kPaidEmail}, {"password", DemoService::kPassword},
                       {"installation_id", installationId}, {"device_name", deviceName},
                       {"platform", "android"},           {"os_version", "Android 14"},
                       {"app_version", "1.0+1"}};
    auto result = rig.root.service.service->client()->Post("/api/v1/mobile/auth/login", body.dump(), "application/json");
    if (!result || result->status != 200) throw std::runtime_error("mobile sign-in failed");
    return json::parse(result->body);
}

// The program starts with a stored mobile-mode session of the paid account;
// two other phones are signed in as well.
bool showMobileHome(ScreenRig& rig) {
    const json tokens = mobileSignIn(rig, "0f8fad5b-d9cb-469f-a165-70867728950e", "Этот телефон");
    mobileSignIn(rig, "7c9e6679-7425-40de-944b-e07fc1f90ae7", "Pixel 8");
    mobileSignIn(rig, "16fd2706-8baf-433b-82eb-8c7fada847da", "Galaxy S24");
    const nlohmann::ordered_json record = {{"vizidu_token", tokens["vizidu_token"]},
                                           {"refresh_token", tokens["refresh_token"]},
                                           {"expires_in", 900},
                                           {"mode", "mobile"}};
    rig.root.session->storage.values[VezuziSessionStore::kSessionKey] = record.dump();
    rig.show();
    if (!rig.initialize() || !rig.session().supportsMobileSessions()) return false;
    return rig.waitShown(QStringLiteral("home-0"));
}

bool openSessions(ScreenRig& rig) {
    return rig.click(QStringLiteral("nav-cabinet")) && rig.click(QStringLiteral("sessions-card")) &&
           rig.waitShown(QStringLiteral("sessions-list"));
}

bool openPayments(ScreenRig& rig) {
    return rig.click(QStringLiteral("nav-payments")) && rig.click(QStringLiteral("payments-open-card")) &&
           rig.waitShown(QStringLiteral("payments-list"));
}

// A dialog is ready for input once its opening animation has finished.
bool waitDialog(ScreenRig& rig, const QString& key) {
    return rig.waitShown(key) && waitFor([&] {
               QQuickItem* content = rig.find(key);
               QQuickItem* popup = content ? content->parentItem() : nullptr;
               return popup && qFuzzyCompare(popup->opacity(), 1.0) && qFuzzyCompare(popup->scale(), 1.0);
           });
}

// Whether any item shown in the window, dialogs included, has a text that
// contains `needle`.
bool showsTextContaining(QQuickItem* item, const QString& needle) {
    if (!item->isVisible()) return false;
    if (item->property("text").toString().contains(needle)) return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&](QQuickItem* child) { return showsTextContaining(child, needle); });
}

int requests(ScreenRig& rig, const std::string& path) { return rig.root.service.service->requestCount(path); }

}  // namespace

class SessionsPaymentsScreensTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { registerScreenTypes(); }

    // A web-mode session has nothing to manage: only the notice, no cards,
    // no buttons, and no request for mobile sessions; refreshing still works.
    void webModeShowsOnlyTheNotice() {
        ScreenRig rig;
        QVERIFY(showHome(rig));
        QVERIFY(openSessions(rig));
        QVERIFY(rig.waitShown(QStringLiteral("sessions-notice")));
        QCOMPARE(rig.text(QStringLiteral("sessions-notice-text")), kWindowsNotice);
        QVERIFY(!rig.isShown(QStringLiteral("sessions-error")));
        QVERIFY(!rig.isShown(QStringLiteral("logout-other-sessions")));
        QVERIFY(!rig.isShown(QStringLiteral("logout-all-sessions")));
        QVERIFY(rig.isEnabled(QStringLiteral("sessions-refresh")));
        QVERIFY(rig.click(QStringLiteral("sessions-refresh")));
        QVERIFY(waitFor([&] { return !rig.session().isLoadingSessions(); }));
        QVERIFY(rig.session().mobileSessions().isEmpty());
        QCOMPARE(rig.text(QStringLiteral("sessions-notice-text")), kWindowsNotice);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions"), 0);
    }

    // The current session has no end button; every confirmation closed
    // without its confirm button sends nothing; a confirmed one ends the
    // session, and ending all of them signs this computer out.
    void mobileSessionsAndTheirConfirmations() {
        ScreenRig rig;
        QVERIFY(showMobileHome(rig));
        QVERIFY(openSessions(rig));
        QVERIFY(waitFor([&] { return rig.session().mobileSessions().size() == 3 && !rig.session().isLoadingSessions(); }));
        QString current;
        QStringList others;
        for (const MobileSessionSummary& session : rig.session().mobileSessions()) {
            if (session.isCurrent()) {
                current = session.id();
            } else {
                others << session.id();
            }
        }
        QVERIFY(!current.isEmpty());
        QCOMPARE(others.size(), 2);
        QVERIFY(rig.waitShown(QStringLiteral("session-") + current));
        QCOMPARE(rig.text(QStringLiteral("session-%1-name").arg(current)), QStringLiteral("Этот телефон"));
        QCOMPARE(rig.text(QStringLiteral("session-%1-subtitle").arg(current)), QStringLiteral("Android · Текущая сессия"));
        QVERIFY(!rig.isShown(QStringLiteral("end-session-") + current));
        for (const QString& id : others) {
            QVERIFY(rig.isShown(QStringLiteral("session-") + id));
            QCOMPARE(rig.text(QStringLiteral("session-%1-subtitle").arg(id)), QStringLiteral("Android"));
            QVERIFY(rig.isShown(QStringLiteral("end-session-") + id));
        }
        QVERIFY(!rig.isShown(QStringLiteral("sessions-notice")));

        const QString dialog = QStringLiteral("session-confirm-dialog");
        const std::string revokePath = "/api/v1/mobile/sessions/" + others.first().toStdString();
        // Escape, a press outside and Cancel each close without a request.
        QVERIFY(rig.click(QStringLiteral("end-session-") + others.first()));
        QVERIFY(waitDialog(rig, dialog));
        QCOMPARE(rig.text(QStringLiteral("session-confirm-dialog-title")), QStringLiteral("Завершить сессию?"));
        const QString deviceName = rig.text(QStringLiteral("session-%1-name").arg(others.first()));
        QCOMPARE(rig.text(QStringLiteral("session-confirm-text")),
                 QStringLiteral("Устройство «%1» потребуется авторизовать снова.").arg(deviceName));
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.waitGone(dialog));
        QVERIFY(rig.isShown(QStringLiteral("sessions-list")));

        QVERIFY(rig.click(QStringLiteral("logout-other-sessions")));
        QVERIFY(waitDialog(rig, dialog));
        QCOMPARE(rig.text(QStringLiteral("confirm-session-action")), QStringLiteral("Завершить"));
        QTest::mouseClick(rig.view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(6, rig.view->height() - 6));
        QVERIFY(rig.waitGone(dialog));

        QVERIFY(rig.click(QStringLiteral("logout-all-sessions")));
        QVERIFY(waitDialog(rig, dialog));
        QCOMPARE(rig.text(QStringLiteral("session-confirm-dialog-title")),
                 QStringLiteral("Выйти везде, включая это устройство?"));
        QCOMPARE(rig.text(QStringLiteral("confirm-session-action")), QStringLiteral("Выйти везде"));
        QVERIFY(rig.click(QStringLiteral("cancel-session-action")));
        QVERIFY(rig.waitGone(dialog));

        QCOMPARE(requests(rig, revokePath), 0);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions/logout-others"), 0);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions/logout-all"), 0);
        QCOMPARE(rig.session().mobileSessions().size(), 3);

        // The confirmed end is the marker: anything the dismissed dialogs
        // wrongly started was sent before it, so once the service has
        // answered it the only action request seen is this one.
        QVERIFY(rig.click(QStringLiteral("end-session-") + others.first()));
        QVERIFY(waitDialog(rig, dialog));
        QVERIFY(rig.click(QStringLiteral("confirm-session-action")));
        QVERIFY(rig.waitGone(dialog));
        QVERIFY(rig.waitGone(QStringLiteral("session-") + others.first()));
        QVERIFY(waitFor([&] { return rig.text(QStringLiteral("snack-bar-text")) == QStringLiteral("Сессия завершена."); }));
        QCOMPARE(requests(rig, revokePath), 1);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions/" + others.last().toStdString()), 0);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions/logout-others"), 0);
        QCOMPARE(requests(rig, "/api/v1/mobile/sessions/logout-all"), 0);
        QVERIFY(rig.isShown(QStringLiteral("session-") + others.last()));

        QVERIFY(rig.click(QStringLiteral("logout-all-sessions")));
        QVERIFY(waitDialog(rig, dialog));
        QVERIFY(rig.click(QStringLiteral("confirm-session-action")));
        QVERIFY(waitFor([&] { return requests(rig, "/api/v1/mobile/sessions/logout-all") == 1; }));
        QVERIFY(rig.waitShown(QStringLiteral("login-screen")));
        QVERIFY(!rig.session().user());
    }

    // The trial is not on sale; the history rounds amounts to whole roubles
    // and a payment's details come from the service.
    void tariffsWithoutTrialAndRoundedAmounts() {
        ScreenRig rig;
        QVERIFY(showHome(rig));
        const json items = json::array(
            {{{"id", "p149"}, {"status", "paid"}, {"amount_minor", 149}, {"currency", "RUB"}, {"tariff_name", "Месяц"}},
             {{"id", "p151"}, {"status", "pending"}, {"amount_minor", 151}, {"currency", "RUB"}},
             {{"id", "p1999"}, {"status", "failed"}, {"amount_minor", 1999}, {"currency", "EUR"}}});
        rig.root.service.fault("GET", "/api/v1/payments", {{"kind", "json"}, {"body", {{"items", items}}}});
        rig.root.service.fault("GET", "/api/v1/payments/p149",
                               {{"kind", "json"},
                                {"body",
                                 {{"id", "p149"}, {"status", "PAID"}, {"amount_minor", 149}, {"currency", "RUB"},
                                  {"tariff_name", "Месяц"}, {"created_at", "2025-03-05T12:00:00Z"}}}});
        QVERIFY(openPayments(rig));
        QVERIFY(rig.waitShown(QStringLiteral("payment-p149")));

        QVERIFY(rig.isShown(QStringLiteral("choose-tariff-month")));
        QVERIFY(rig.isShown(QStringLiteral("choose-tariff-year")));
        QVERIFY(!rig.find(QStringLiteral("choose-tariff-trial")));
        QVERIFY(!rig.find(QStringLiteral("tariff-trial")));
        QCOMPARE(rig.text(QStringLiteral("tariff-month-subtitle")), QStringLiteral("299 ₽ · до 3 устройств"));

        struct Row {
            const char* id;
            const char* title;
            const char* status;
            const char* amount;
        };
        for (const Row& row : {Row{"p149", "Месяц", "Оплачен", "1 ₽"}, Row{"p151", "Платёж", "Ожидает оплаты", "2 ₽"},
                               Row{"p1999", "Платёж", "Не выполнен", "20 EUR"}}) {
            const QString key = QStringLiteral("payment-") + QString::fromLatin1(row.id);
            QCOMPARE(rig.text(key + QStringLiteral("-title")), QString::fromUtf8(row.title));
            QCOMPARE(rig.text(key + QStringLiteral("-status")), QString::fromUtf8(row.status));
            QCOMPARE(rig.text(key + QStringLiteral("-amount")), QString::fromUtf8(row.amount));
        }
        QVERIFY(!rig.isShown(QStringLiteral("payments-empty")));
        QCOMPARE(rig.text(QStringLiteral("paid-access-line-0")), QStringLiteral("Оплаченный доступ активен."));

        QVERIFY(rig.click(QStringLiteral("payment-p149")));
        QVERIFY(waitDialog(rig, QStringLiteral("payment-detail-dialog")));
        QCOMPARE(rig.text(QStringLiteral("payment-detail-line-0")), QStringLiteral("Месяц"));
        QCOMPARE(rig.text(QStringLiteral("payment-detail-line-1")), QStringLiteral("Сумма: 1 ₽"));
        QCOMPARE(rig.text(QStringLiteral("payment-detail-line-2")), QStringLiteral("Состояние: Оплачен"));
        QVERIFY(rig.text(QStringLiteral("payment-detail-line-3")).startsWith(QStringLiteral("Создан: ")));
        QVERIFY(rig.click(QStringLiteral("close-payment-detail")));
        QVERIFY(rig.waitGone(QStringLiteral("payment-detail-dialog")));

        // A detail that cannot be had opens nothing and says why at the top.
        QVERIFY(rig.click(QStringLiteral("payment-p151")));
        QVERIFY(rig.waitShown(QStringLiteral("payments-error")));
        QVERIFY(!rig.isShown(QStringLiteral("payment-detail-dialog")));

        QVERIFY(rig.click(QStringLiteral("payment-p149")));
        QVERIFY(waitDialog(rig, QStringLiteral("payment-detail-dialog")));
        QVERIFY(rig.click(QStringLiteral("close-payment-detail")));
        QVERIFY(rig.waitGone(QStringLiteral("payment-detail-dialog")));
        QVERIFY(rig.click(QStringLiteral("page-back")));
        QVERIFY(rig.waitGone(QStringLiteral("payments-list")));
        QVERIFY(rig.waitShown(QStringLiteral("payments-page")));
    }

    // The consents gate the purchase; a dismissed dialog sends nothing; a
    // failed attempt's key is sent again, a created payment's never; only an
    // https provider page is opened.
    void checkoutKeysConsentsAndProviderPage() {
        ScreenRig rig;
        rig.root.session = rig.root.service.proxiedRig();
        QVERIFY(showHome(rig));
        QVERIFY(openPayments(rig));
        QVERIFY(rig.waitShown(QStringLiteral("choose-tariff-month")));
        const QString dialog = QStringLiteral("checkout-dialog");
        const auto posts = [&] { return rig.root.service.proxy->matching("POST", "/api/v1/payments"); };

        QVERIFY(rig.click(QStringLiteral("choose-tariff-month")));
        QVERIFY(waitDialog(rig, dialog));
        QCOMPARE(rig.text(QStringLiteral("checkout-summary")), QStringLiteral("Месяц — 299 ₽"));
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.waitGone(dialog));
        QVERIFY(posts().empty());
        // The first purchase below is the marker for this: the proxy must
        // have seen exactly that one POST, none from the dismissed dialog.

        // Opens unticked; continuing needs all three boxes.
        const auto consentAndContinue = [&] {
            if (!rig.click(QStringLiteral("choose-tariff-month")) || !waitDialog(rig, dialog)) return false;
            for (const char* box : {"accept-offer", "accept-privacy", "accept-legal"}) {
                if (rig.property(QString::fromLatin1(box), "checked").toBool()) return false;
            }
            if (rig.isEnabled(QStringLiteral("create-payment"))) return false;
            if (!rig.click(QStringLiteral("accept-offer")) || !rig.click(QStringLiteral("accept-legal"))) return false;
            if (rig.isEnabled(QStringLiteral("create-payment"))) return false;
            if (!rig.click(QStringLiteral("accept-privacy")) || !rig.isEnabled(QStringLiteral("create-payment"))) {
                return false;
            }
            return rig.click(QStringLiteral("create-payment")) && rig.waitGone(dialog);
        };

        rig.root.service.fault("POST", "/api/v1/payments", {{"kind", "status"}, {"status", 503}, {"count", 1}});
        QVERIFY(consentAndContinue());
        QVERIFY(rig.waitShown(QStringLiteral("payments-error")));
        QVERIFY(waitFor([&] { return !rig.session().isCreatingPayment(); }));
        QCOMPARE(posts().size(), size_t(1));
        const std::string failedKey = posts().back().header("Idempotency-Key");
        QVERIFY(!failedKey.empty());
        QVERIFY(rig.root.launcher.opened.empty());

        // The retry carries the same key; its answer holds a plain http page,
        // which is not opened.
        const json insecure = {{"payment", {{"id", "pay_http"}, {"status", "pending"}, {"amount_minor", 29900}}},
                               {"provider", {{"payment_url", "http://localhost/pay/pay_http"}}}};
        rig.root.service.fault("POST", "/api/v1/payments",
                               {{"kind", "json"}, {"status", 201}, {"body", insecure}, {"count", 1}});
        QVERIFY(consentAndContinue());
        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("snack-bar-text")) ==
                   QStringLiteral("Платёж создан, но ссылка провайдера недоступна.");
        }));
        QCOMPARE(posts().size(), size_t(2));
        QCOMPARE(posts().back().header("Idempotency-Key"), failedKey);
        QVERIFY(rig.root.launcher.opened.empty());

        // A payment was created, so the next choice gets a new key; the real
        // provider page is https and opens in the browser.
        QVERIFY(consentAndContinue());
        QVERIFY(waitFor([&] { return rig.root.launcher.opened.size() == 1; }));
        QCOMPARE(posts().size(), size_t(3));
        const std::string newKey = posts().back().header("Idempotency-Key");
        QVERIFY(newKey != failedKey);
        const QUrl opened(QString::fromStdString(rig.root.launcher.opened.front()));
        QCOMPARE(opened.scheme(), QStringLiteral("https"));
        QVERIFY(opened.path().startsWith(QStringLiteral("/pay/")));
        // The created payment joins the history.
        QVERIFY(waitFor([&] { return !rig.session().payments().isEmpty(); }));
        QVERIFY(rig.waitShown(QStringLiteral("payment-") + rig.session().payments().first().id()));
        QVERIFY(!rig.isShown(QStringLiteral("payments-empty")));

        // No browser takes the next page: the user is told and may copy
        // the address, which the screen never shows.
        rig.root.launcher.opens = false;
        QGuiApplication::clipboard()->clear();
        QVERIFY(consentAndContinue());
        QVERIFY(waitDialog(rig, QStringLiteral("payment-page-not-opened")));
        QCOMPARE(rig.root.launcher.opened.size(), size_t(2));
        const QString page = QString::fromStdString(rig.root.launcher.opened.back());
        QCOMPARE(rig.text(QStringLiteral("payment-page-not-opened-title")),
                 QStringLiteral("Не удалось открыть страницу оплаты."));
        QVERIFY(!showsTextContaining(rig.view->contentItem(), page));
        QVERIFY(rig.click(QStringLiteral("payment-page-copy")));
        QVERIFY(rig.waitGone(QStringLiteral("payment-page-not-opened")));
        QCOMPARE(QGuiApplication::clipboard()->text(), page);
        QVERIFY(waitFor([&] {
            return rig.text(QStringLiteral("snack-bar-text")) == QStringLiteral("Ссылка на оплату скопирована.");
        }));
    }
};

QTEST_MAIN(SessionsPaymentsScreensTest)
#include "sessions_payments_screens_test.moc"
